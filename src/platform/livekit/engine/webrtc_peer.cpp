#include "platform/livekit/engine/webrtc_peer.h"

#include "platform/livekit/engine/peer_bridge.h"
#include "platform/livekit/engine/receiver_reports.h"
#include "platform/livekit/engine/sctp_input_gate.h"
#include "platform/livekit/engine/sdp_directions.h"
#include "platform/livekit/engine/sdp_dtls_role.h"
#include "platform/livekit/engine/sdp_msids.h"
#include "platform/livekit/livekit_log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QUrl>
#include <cstring>
#include <gst/sdp/sdp.h>

namespace kv::room::lk {

// Handlers webrtcbin calls on its own threads; each only posts to the GUI thread.
struct PeerSignals {
    using Ref = PeerBridge::Ref;
    // The user data of a handler is a pointer to a Ref of its own, so the bridge outlives the peer
    // for as long as a callback can still come.
    static gpointer hold(const Ref &bridge) { return PeerBridge::hold(bridge); }
    static void release(gpointer data, GClosure *closure) { PeerBridge::release(data, closure); }
    // Promises and the bus handler take a destroy notify with one argument, signal closures one
    // with two; hence the two forms of release.
    static void releasePlain(gpointer data) { PeerBridge::releasePlain(data); }
    static PeerBridge &of(gpointer data) { return PeerBridge::of(data); }

    static QString channelLabel(GstWebRTCDataChannel *channel)
    {
        gchar *label = nullptr;
        g_object_get(channel, "label", &label, nullptr);
        QString result = QString::fromUtf8(label);
        g_free(label);
        return result;
    }

    static void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
    {
        // The text belongs to the signal emission, so it is copied before the call is queued.
        const QString text = QString::fromUtf8(candidate);
        of(data).post([mline, text](WebrtcPeer *p) { p->onCandidate(mline, text); });
    }

    static void onNewJitterBuffer(GstElement *, GstElement *jitterBuffer, guint, guint, gpointer packets)
    {
        g_object_set(jitterBuffer, "faststart-min-packets", GPOINTER_TO_UINT(packets), nullptr);
        // A new stream's first packet is queued behind its stream-start, caps and segment,
        // so the fast start misses it and it waits for the next packet (a one-packet key
        // frame: for the next frame). It goes on at once without latency; the latency is
        // back once it has gone.
        guint latency = 0;
        g_object_get(jitterBuffer, "latency", &latency, nullptr);
        if (latency == 0)
            return;
        g_object_set(jitterBuffer, "latency", 0u, nullptr);
        GstPad *src = gst_element_get_static_pad(jitterBuffer, "src");
        gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *pad, GstPadProbeInfo *, gpointer ms) {
            if (GstElement *buffer = gst_pad_get_parent_element(pad)) {
                g_object_set(buffer, "latency", GPOINTER_TO_UINT(ms), nullptr);
                gst_object_unref(buffer);
            }
            return GST_PAD_PROBE_REMOVE;
        }, GUINT_TO_POINTER(latency), nullptr);
        gst_object_unref(src);
    }

    // The RTP sessions rtpbin makes as streams are negotiated.
    static void onRtpbinElement(GstBin *, GstElement *element, gpointer probation)
    {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "probation"))
            g_object_set(element, "probation", GPOINTER_TO_UINT(probation), nullptr);
    }

    static void onNegotiationNeeded(GstElement *, gpointer data)
    {
        of(data).post([](WebrtcPeer *p) { emit p->negotiationNeeded(); });
    }

    static void onConnectionState(GObject *webrtc, GParamSpec *, gpointer data)
    {
        // The state is read here and travels by value, so the peer sees each change as it was when
        // notified, not whatever holds once the GUI thread gets to it.
        GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "connection-state", &state, nullptr);
        of(data).post([state](WebrtcPeer *p) { p->onConnectionState(int(state)); });
    }

    static void onDataChannel(GstElement *, GstWebRTCDataChannel *channel, gpointer data)
    {
        attachChannel(*static_cast<Ref *>(data), channel);
        // The queued call needs the channel alive until it runs. The reference then passes to
        // m_theirs, which the destructor empties; if the call could not be posted, it is given
        // back at once.
        gst_object_ref(channel);
        if (!of(data).post([channel](WebrtcPeer *p) { p->m_theirs.append(channel); }))
            gst_object_unref(channel);
    }

    // Used for our own channels and for those the server opens. Open, close and error reports have
    // an effect only for channels in m_ours, since onChannelOpen() and onChannelClosed() search
    // there; messages are delivered from both kinds.
    static void attachChannel(const Ref &bridge, GstWebRTCDataChannel *channel)
    {
        g_signal_connect_data(channel, "on-open", G_CALLBACK(onChannelOpen), hold(bridge), release, GConnectFlags(0));
        g_signal_connect_data(channel, "on-close", G_CALLBACK(onChannelClose), hold(bridge), release, GConnectFlags(0));
        g_signal_connect_data(channel, "on-error", G_CALLBACK(onChannelError), hold(bridge), release, GConnectFlags(0));
        g_signal_connect_data(channel, "on-message-data", G_CALLBACK(onMessageData), hold(bridge), release,
                              GConnectFlags(0));
        g_signal_connect_data(channel, "on-message-string", G_CALLBACK(onMessageString), hold(bridge), release,
                              GConnectFlags(0));
        // The channel may have opened before the handler was in place.
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
        // If the handler fires as well, the peer gets two reports of one opening; onChannelOpen()
        // ignores the second because the entry is already marked open.
        g_object_get(channel, "ready-state", &state, nullptr);
        if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
            bridge->post([channel](WebrtcPeer *p) { p->onChannelOpen(channel); });
    }

    static void onChannelOpen(GstWebRTCDataChannel *channel, gpointer data)
    {
        of(data).post([channel](WebrtcPeer *p) { p->onChannelOpen(channel); });
    }

    static void onChannelClose(GstWebRTCDataChannel *channel, gpointer data)
    {
        of(data).post([channel](WebrtcPeer *p) { p->onChannelClosed(channel); });
    }

    static void onChannelError(GstWebRTCDataChannel *channel, GError *error, gpointer data)
    {
        // The GError is not ours to keep, so its text is copied. An error also counts as a close;
        // an on-close that follows finds the channel no longer open and does nothing.
        const QString what = error ? QString::fromUtf8(error->message) : QStringLiteral("data channel error");
        of(data).post([channel, what](WebrtcPeer *p) {
            emit p->errorOccurred(what);
            p->onChannelClosed(channel);
        });
    }

    // Incoming messages are copied once and queued for the GUI thread; beyond the bridge's
    // limits they are dropped here, on webrtcbin's thread, before they cost anything.
    static void deliver(PeerBridge &bridge, GstWebRTCDataChannel *channel, const char *raw, gsize size)
    {
        if (qsizetype(size) > PeerBridge::kMaxMessageBytes ||
            bridge.queuedMessages.load() >= PeerBridge::kMaxQueuedMessages ||
            bridge.queuedBytes.load() + qint64(size) > PeerBridge::kMaxQueuedBytes) {
            bridge.droppedMessages.fetch_add(1);
            return;
        }
        // The bytes belong to webrtcbin only for the length of this call, hence a deep copy; the
        // lambda then shares it without copying again.
        QByteArray copy(raw, qsizetype(size));
        const QString label = channelLabel(channel);
        // Counted before posting, because the GUI thread may run the call, and subtract, before
        // post() even returns.
        bridge.queuedMessages.fetch_add(1);
        bridge.queuedBytes.fetch_add(qint64(size));
        // A weak reference, so that a message waiting in the queue does not itself keep the bridge
        // alive.
        std::weak_ptr<PeerBridge> weak = bridge.weak_from_this();
        const bool posted = bridge.post([label, copy, weak](WebrtcPeer *p) {
            if (auto b = weak.lock()) {
                b->queuedMessages.fetch_sub(1);
                b->queuedBytes.fetch_sub(copy.size());
            }
            emit p->messageReceived(label, copy);
        });
        // The lambda that would have subtracted these will not run, so they are taken off here;
        // otherwise the limits would shrink with every message refused.
        if (!posted) {
            bridge.queuedMessages.fetch_sub(1);
            bridge.queuedBytes.fetch_sub(qint64(size));
        }
    }

    static void onMessageData(GstWebRTCDataChannel *channel, GBytes *bytes, gpointer data)
    {
        gsize size = 0;
        // Null bytes leave size at 0 and arrive as an empty message, not as an error.
        const auto *raw = static_cast<const char *>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
        deliver(of(data), channel, raw, size);
    }

    static void onMessageString(GstWebRTCDataChannel *channel, gchar *text, gpointer data)
    {
        // Text goes out as its UTF-8 bytes through the same path, so a receiver of messageReceived
        // cannot tell it from a binary message.
        deliver(of(data), channel, text ? text : "", text ? strlen(text) : 0);
    }

    // Empty means success. That is why an error without a message becomes "error": an empty text
    // would be taken for a good reply.
    static QString replyError(GstPromise *promise)
    {
        // The promise has already changed state when its change function runs, so this returns at
        // once; anything but a reply, such as an interrupted or expired promise, counts as
        // failure.
        if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
            return QStringLiteral("interrupted");
        const GstStructure *reply = gst_promise_get_reply(promise);
        GError *error = nullptr;
        if (reply && gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr) && error) {
            QString text = QString::fromUtf8(error->message);
            g_error_free(error);
            return text.isEmpty() ? QStringLiteral("error") : text;
        }
        return {};
    }

    static QString textOf(const GstSDPMessage *message)
    {
        gchar *text = gst_sdp_message_as_text(message);
        QString result = QString::fromUtf8(text);
        g_free(text);
        return result;
    }

    // Our offer takes the DTLS client's part (see sdp_dtls_role.h).
    static GstWebRTCSessionDescription *takeDtlsClientPart(GstWebRTCSessionDescription *offer, QString *sdp)
    {
        // Takes over the offer and returns the one to use: the same one if nothing changed or the
        // new text does not parse, else a replacement, with the old one freed. *sdp changes only
        // together with the offer, so the text sent and the description applied stay equal.
        const QString changed = offerAsDtlsClient(*sdp);
        GstSDPMessage *message = nullptr;
        if (changed == *sdp || gst_sdp_message_new_from_text(changed.toUtf8().constData(), &message) != GST_SDP_OK)
            return offer;
        gst_webrtc_session_description_free(offer);
        *sdp = changed;
        return gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
    }

    // create-offer / create-answer done: apply it locally and hand the text to the peer.
    static void onDescriptionCreated(GstPromise *promise, gpointer data)
    {
        describe(promise, of(data), nullptr);
    }

    static void onOfferToHold(GstPromise *promise, gpointer data)
    {
        describe(promise, of(data), nullptr, true);
    }

    static void onLocalSet(GstPromise *promise, gpointer data)
    {
        const QString error = replyError(promise);
        gst_promise_unref(promise);
        if (!error.isEmpty())
            of(data).post([error](WebrtcPeer *p) { emit p->errorOccurred(error); });
    }

    // An answer whose text also goes straight to the far end, from this thread.
    struct AnswerStep {
        Ref bridge;
        WebrtcPeer::AnswerSender sent;
    };
    static void onAnswerCreated(GstPromise *promise, gpointer data)
    {
        auto *step = static_cast<AnswerStep *>(data);
        describe(promise, *step->bridge, &step->sent);
    }

    static void describe(GstPromise *promise, PeerBridge &bridge, const WebrtcPeer::AnswerSender *sent,
                         bool hold = false)
    {
        const QString error = replyError(promise);
        GstWebRTCSessionDescription *desc = nullptr;
        const GstStructure *reply = error.isEmpty() ? gst_promise_get_reply(promise) : nullptr;
        if (reply) {
            if (!gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr))
                gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
        }
        gst_promise_unref(promise);
        if (!desc) {
            const QString what = error.isEmpty() ? QStringLiteral("no session description") : error;
            bridge.post([what](WebrtcPeer *p) { emit p->errorOccurred(what); });
            return;
        }
        QString sdp = textOf(desc->sdp);
        if (desc->type == GST_WEBRTC_SDP_TYPE_OFFER)
            desc = takeDtlsClientPart(desc, &sdp);
        const QString type = desc->type == GST_WEBRTC_SDP_TYPE_OFFER ? QStringLiteral("offer") : QStringLiteral("answer");
        if (hold) {
            gst_webrtc_session_description_free(desc);
            bridge.post([sdp](WebrtcPeer *p) {
                p->m_heldOffer = sdp;
                emit p->offerHeld(sdp);
            });
            return;
        }
        {
            // Applied locally before anybody can see it, so that the answer to it
            // always finds webrtcbin in have-local-offer.
            std::lock_guard lock(bridge.mutex);
            if (bridge.peer) {
                g_signal_emit_by_name(bridge.webrtc, "set-local-description", desc, nullptr);
                if (sent && *sent)
                    (*sent)(sdp);
                if (sent)
                    addHeldCandidates(bridge); // our answer to their offer is in place
                QMetaObject::invokeMethod(
                    bridge.peer, [p = bridge.peer, type, sdp] { p->onLocalDescription(type, sdp); },
                    Qt::QueuedConnection);
            }
        }
        gst_webrtc_session_description_free(desc);
    }

    struct RemoteStep {
        Ref bridge;
        bool answerAfter;
        WebrtcPeer::AnswerSender sent;
    };

    static void onRemoteSet(GstPromise *promise, gpointer data)
    {
        auto *step = static_cast<RemoteStep *>(data);
        PeerBridge &bridge = *step->bridge;
        const QString error = replyError(promise);
        gst_promise_unref(promise);
        if (!error.isEmpty()) {
            bridge.post([error](WebrtcPeer *p) { emit p->errorOccurred(error); });
            return;
        }
        bridge.post([](WebrtcPeer *p) { p->onRemoteDescriptionSet(); });
        std::lock_guard lock(bridge.mutex);
        if (!bridge.peer)
            return;
        if (step->answerAfter) {
            // The far end's candidates follow once our answer is applied (describe()).
            GstPromise *next = gst_promise_new_with_change_func(
                onAnswerCreated, new AnswerStep{step->bridge, std::move(step->sent)},
                [](gpointer d) { delete static_cast<AnswerStep *>(d); });
            g_signal_emit_by_name(bridge.webrtc, "create-answer", nullptr, next);
        } else {
            addHeldCandidates(bridge);
        }
    }

    // With the bridge locked, on webrtcbin's thread.
    static void addHeldCandidates(PeerBridge &bridge)
    {
        bridge.remoteSet = true;
        for (const auto &[mline, candidate] : std::exchange(bridge.heldCandidates, {}))
            g_signal_emit_by_name(bridge.webrtc, "add-ice-candidate", mline, candidate.constData());
    }
};

namespace {

// Limits for each channel on what send() holds while the channel is not open; reaching either one
// makes send() refuse.
constexpr int kMaxPendingMessages = 256;
constexpr qsizetype kMaxPendingBytes = 1024 * 1024;

void ensureGstreamer()
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

// Returns null for text that does not parse. The description takes over the parsed message, and
// the caller frees the description.
GstWebRTCSessionDescription *parseDescription(GstWebRTCSDPType type, const QString &sdp)
{
    GstSDPMessage *message = nullptr;
    const QByteArray text = sdp.toUtf8();
    if (gst_sdp_message_new_from_text(text.constData(), &message) != GST_SDP_OK)
        return nullptr;
    return gst_webrtc_session_description_new(type, message);
}

// One entry for each m-section, in order, so that the index equals webrtcbin's mline number. A
// section without a=mid keeps its index as name: two sections, the second with a=mid:audio, give
// "0" and "audio".
QStringList midsOf(const QString &sdp)
{
    QStringList mids;
    bool inMedia = false;
    for (const QString &raw : sdp.split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            mids.append(QString::number(mids.size()));
            inMedia = true;
        } else if (inMedia && line.startsWith(QLatin1String("a=mid:"))) {
            mids.last() = line.mid(6);
        }
    }
    return mids;
}

GObject *iceAgentOf(GstElement *webrtc)
{
    GObject *ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    return ice;
}

// libnice sends its connectivity checks 20 ms apart, in order of priority: the pairs of other
// interfaces (a second network, IPv6, a container bridge) that lead nowhere come first and
// hold up the one that works. 5 ms is the least RFC 8445 allows.
constexpr guint kIceCheckPacingMs = 5;

// libnice's agent as a client of a media server wants it. Without UPnP: libnice asks the local
// router to forward a port for every candidate it gathers, each agent from a thread of its own
// with an HTTP client and SSDP sockets; a client of a media server (which has a public address,
// or a TURN server) gains nothing from it, and browsers do not do it. Checks paced as above.
void tuneAgent(GObject *ice)
{
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        return;
    GObject *agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (!agent)
        return;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
        g_object_set(agent, "upnp", FALSE, nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "stun-pacing-timer"))
        g_object_set(agent, "stun-pacing-timer", kIceCheckPacingMs, nullptr);
    g_object_unref(agent);
}

} // namespace

WebrtcPeer::WebrtcPeer(const QString &name, const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_bridge(std::make_shared<PeerBridge>())
{
    ensureGstreamer();
    GstElement *webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!webrtc)
        return;
    m_pipeline = gst_pipeline_new(name.toUtf8().constData());
    m_webrtc = webrtc;
    gst_bin_add(GST_BIN(m_pipeline), webrtc);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
                 guint(settings.receiveLatencyMs), nullptr);

    setIceServers(settings.iceServers);
    if (GObject *ice = iceAgentOf(webrtc)) {
        if (settings.addLoopback) {
            gboolean ok = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &ok);
        }
        tuneAgent(ice);
        g_object_unref(ice);
    }

    if (GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin")) {
        if (settings.receiveFastStartPackets > 0)
            g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(PeerSignals::onNewJitterBuffer),
                             GUINT_TO_POINTER(settings.receiveFastStartPackets));
        // Every packet is SRTP-authenticated, so a new sender needs no probation against
        // stray packets: its first one (often a whole key frame) goes on at once.
        if (settings.receiveProbation != 2)
            g_signal_connect(rtpbin, "element-added", G_CALLBACK(PeerSignals::onRtpbinElement),
                             GUINT_TO_POINTER(settings.receiveProbation));
        watchReceiverReports(rtpbin, m_bridge);
        gst_object_unref(rtpbin);
    }

    m_bridge->peer = this;
    m_bridge->webrtc = webrtc;
    g_signal_connect_data(webrtc, "on-ice-candidate", G_CALLBACK(PeerSignals::onIceCandidate),
                          PeerBridge::hold(m_bridge), PeerBridge::release, GConnectFlags(0));
    g_signal_connect_data(webrtc, "notify::connection-state", G_CALLBACK(PeerSignals::onConnectionState),
                          PeerBridge::hold(m_bridge), PeerBridge::release, GConnectFlags(0));
    g_signal_connect_data(webrtc, "on-negotiation-needed", G_CALLBACK(PeerSignals::onNegotiationNeeded),
                          PeerBridge::hold(m_bridge), PeerBridge::release, GConnectFlags(0));
    g_signal_connect_data(webrtc, "on-data-channel", G_CALLBACK(PeerSignals::onDataChannel),
                          PeerBridge::hold(m_bridge), PeerBridge::release, GConnectFlags(0));
    // Every incoming media pad is linked at once: an unlinked one stops the bundled
    // transport's source with "not-linked", and the data channels with it.
    g_signal_connect_data(webrtc, "pad-added", G_CALLBACK(PeerBridge::onPadAdded), PeerBridge::hold(m_bridge),
                          PeerBridge::release, GConnectFlags(0));
    // Errors (DTLS, ICE, SCTP, media elements) reach us through the bridge; everything else
    // is drained every second so that nothing piles up on a bus nobody reads.
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    gst_bus_set_sync_handler(bus, PeerBridge::onBusMessage, PeerBridge::hold(m_bridge), PeerBridge::releasePlain);
    gst_object_unref(bus);
    m_busDrain.callOnTimeout(this, &WebrtcPeer::drainBus);
    m_busDrain.start(std::chrono::seconds(1));

    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        {
            std::lock_guard lock(m_bridge->mutex);
            m_bridge->peer = nullptr;
        }
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
        m_webrtc = nullptr;
    }
}

WebrtcPeer::~WebrtcPeer()
{
    {
        std::lock_guard lock(m_bridge->mutex);
        m_bridge->peer = nullptr;
    }
    if (!m_pipeline)
        return;
    closeSctpInput(m_pipeline);
    // Stopping the pipeline joins webrtcbin's, libnice's and the SCTP threads.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    for (Channel &channel : m_ours) {
        if (channel.channel)
            gst_object_unref(channel.channel);
    }
    for (GstWebRTCDataChannel *channel : std::as_const(m_theirs))
        gst_object_unref(channel);
    gst_object_unref(m_pipeline);
}

void WebrtcPeer::createDataChannel(const QString &label, bool ordered, int maxRetransmits)
{
    if (!m_webrtc)
        return;
    // A negative maxRetransmits leaves the option out, which by the WebRTC standard means
    // resending until delivered; 0 means one try and no repeat.
    GstStructure *options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, gboolean(ordered), nullptr);
    if (maxRetransmits >= 0)
        gst_structure_set(options, "max-retransmits", G_TYPE_INT, maxRetransmits, nullptr);
    GstWebRTCDataChannel *channel = nullptr;
    g_signal_emit_by_name(m_webrtc, "create-data-channel", label.toUtf8().constData(), options, &channel);
    gst_structure_free(options);
    if (!channel) {
        emit errorOccurred(QStringLiteral("cannot create data channel %1").arg(label));
        return;
    }
    // onChannelOpen() and onChannelClosed() recognise the channel by this pointer. The reference
    // from create-data-channel is ours and is dropped in the destructor.
    m_ours[label].channel = channel;
    PeerSignals::attachChannel(m_bridge, channel);
}

// True means sent or held for later, not received. False means an unknown label, a full queue or a
// failed send; only the last of these also emits errorOccurred.
bool WebrtcPeer::send(const QString &label, const QByteArray &bytes)
{
    auto it = m_ours.find(label);
    if (it == m_ours.end() || !it->channel)
        return false;
    if (!it->open) {
        // Held until the channel opens, within bounds: beyond them the caller hears so.
        if (it->pending.size() >= kMaxPendingMessages || it->pendingBytes + bytes.size() > kMaxPendingBytes)
            return false;
        it->pending.append(bytes);
        it->pendingBytes += bytes.size();
        return true;
    }
    return sendNow(*it, bytes);
}

bool WebrtcPeer::isChannelOpen(const QString &label) const
{
    auto it = m_ours.constFind(label);
    return it != m_ours.cend() && it->open;
}

bool WebrtcPeer::sendNow(Channel &channel, const QByteArray &bytes)
{
    GBytes *data = g_bytes_new(bytes.constData(), gsize(bytes.size()));
    GError *error = nullptr;
    const bool sent = gst_webrtc_data_channel_send_data_full(channel.channel, data, &error);
    g_bytes_unref(data);
    if (!sent) {
        const QString what = error ? QString::fromUtf8(error->message) : QStringLiteral("send failed");
        g_clear_error(&error);
        emit errorOccurred(what);
    }
    return sent;
}

// Returns at once; the result comes later as localDescription, or as errorOccurred.
void WebrtcPeer::createOffer()
{
    if (!m_webrtc)
        return;
    GstPromise *promise = gst_promise_new_with_change_func(PeerSignals::onDescriptionCreated,
                                                           PeerBridge::hold(m_bridge), PeerBridge::releasePlain);
    g_signal_emit_by_name(m_webrtc, "create-offer", nullptr, promise);
}

void WebrtcPeer::createHeldOffer()
{
    if (!m_webrtc)
        return;
    GstPromise *promise = gst_promise_new_with_change_func(PeerSignals::onOfferToHold, PeerBridge::hold(m_bridge),
                                                           PeerBridge::releasePlain);
    g_signal_emit_by_name(m_webrtc, "create-offer", nullptr, promise);
}

void WebrtcPeer::applyHeldOffer()
{
    if (!m_webrtc || m_heldOffer.isEmpty())
        return;
    const QString sdp = std::exchange(m_heldOffer, {});
    GstWebRTCSessionDescription *desc = parseDescription(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    if (!desc) {
        emit errorOccurred(QStringLiteral("unreadable offer"));
        return;
    }
    // Before webrtcbin can gather a candidate: each follows the description (onCandidate).
    onLocalDescription(QStringLiteral("offer"), sdp, false);
    GstPromise *promise =
        gst_promise_new_with_change_func(PeerSignals::onLocalSet, PeerBridge::hold(m_bridge), PeerBridge::releasePlain);
    g_signal_emit_by_name(m_webrtc, "set-local-description", desc, promise);
    gst_webrtc_session_description_free(desc);
}

void WebrtcPeer::setIceServers(const QList<IceServer> &servers)
{
    if (!m_webrtc)
        return;
    const GstIceUrls ice = gstIceUrls(servers);
    if (!ice.stun.isEmpty())
        g_object_set(m_webrtc, "stun-server", ice.stun.toUtf8().constData(), nullptr);
    for (const QString &turn : ice.turn) {
        gboolean ok = FALSE;
        g_signal_emit_by_name(m_webrtc, "add-turn-server", turn.toUtf8().constData(), &ok);
    }
}

void WebrtcPeer::applyRemoteOffer(const QString &sdp, AnswerSender sent)
{
    if (!m_webrtc)
        return;
    GstWebRTCSessionDescription *desc = parseDescription(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    if (!desc) {
        emit errorOccurred(QStringLiteral("unreadable offer"));
        return;
    }
    {
        std::lock_guard lock(m_bridge->mutex);
        m_bridge->remoteSet = false;
    }
    m_remoteMsids = sdpMsids(sdp);
    m_remoteSsrcMids = sdpSsrcMids(sdp);
    auto *step = new PeerSignals::RemoteStep{m_bridge, true, std::move(sent)};
    GstPromise *promise = gst_promise_new_with_change_func(
        PeerSignals::onRemoteSet, step, [](gpointer d) { delete static_cast<PeerSignals::RemoteStep *>(d); });
    g_signal_emit_by_name(m_webrtc, "set-remote-description", desc, promise);
    gst_webrtc_session_description_free(desc);
}

void WebrtcPeer::applyRemoteAnswer(const QString &sdp)
{
    if (!m_webrtc)
        return;
    // Our receiving m-lines stay receiving while the server has nothing on them (see
    // sdp_directions.h): it puts its next track there.
    const QString kept = answerKeepingOurReceivers(sdp, m_localOffer);
    if (kept != sdp)
        qCDebug(lcLkEngine) << m_name << "answer: idle receiving m-lines kept receiving";
    GstWebRTCSessionDescription *desc = parseDescription(GST_WEBRTC_SDP_TYPE_ANSWER, kept);
    if (!desc) {
        emit errorOccurred(QStringLiteral("unreadable answer"));
        return;
    }
    // On the single peer connection the server's tracks are named in its answers.
    m_remoteMsids = sdpMsids(sdp);
    m_remoteSsrcMids = sdpSsrcMids(sdp);
    auto *step = new PeerSignals::RemoteStep{m_bridge, false, {}};
    GstPromise *promise = gst_promise_new_with_change_func(
        PeerSignals::onRemoteSet, step, [](gpointer d) { delete static_cast<PeerSignals::RemoteStep *>(d); });
    g_signal_emit_by_name(m_webrtc, "set-remote-description", desc, promise);
    gst_webrtc_session_description_free(desc);
}

void WebrtcPeer::addRemoteCandidate(const QString &candidateInit)
{
    if (!m_webrtc)
        return;
    const QJsonObject init = QJsonDocument::fromJson(candidateInit.toUtf8()).object();
    const QByteArray candidate = init.value(QLatin1String("candidate")).toString().toUtf8();
    if (candidate.isEmpty())
        return; // end of candidates
    const unsigned mline = unsigned(init.value(QLatin1String("sdpMLineIndex")).toInt(0));
    {
        // Not handed over under the lock: webrtcbin's thread takes it inside its own calls.
        std::lock_guard lock(m_bridge->mutex);
        if (!m_bridge->remoteSet) {
            m_bridge->heldCandidates.append({mline, candidate});
            return;
        }
    }
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", mline, candidate.constData());
}

void WebrtcPeer::onChannelOpen(GstWebRTCDataChannel *gstChannel)
{
    for (auto it = m_ours.begin(); it != m_ours.end(); ++it) {
        if (it->channel != gstChannel || it->open)
            continue;
        // Marked open before the held messages go out, and announced after them, so that what a
        // listener sends on channelOpened follows everything that was waiting.
        it->open = true;
        const QList<QByteArray> pending = std::exchange(it->pending, {});
        it->pendingBytes = 0;
        for (const QByteArray &bytes : pending)
            sendNow(*it, bytes);
        emit channelOpened(it.key());
        return;
    }
}

// Reports a close once, and only for a channel that had been open; one that fails before opening
// emits no channelClosed.
void WebrtcPeer::onChannelClosed(GstWebRTCDataChannel *gstChannel)
{
    for (auto it = m_ours.begin(); it != m_ours.end(); ++it) {
        if (it->channel != gstChannel || !it->open)
            continue;
        it->open = false;
        emit channelClosed(it.key());
        return;
    }
}

void WebrtcPeer::onLocalDescription(const QString &type, const QString &sdp, bool announce)
{
    m_localMids = midsOf(sdp);
    if (type == QLatin1String("offer"))
        m_localOffer = sdp;
    m_described = true;
    if (announce)
        emit localDescription(type, sdp);
    // Candidates gathered before the description reached us follow it.
    const QList<QPair<unsigned, QString>> early = std::exchange(m_earlyCandidates, {});
    for (const auto &[mline, candidate] : early)
        onCandidate(mline, candidate);
}

void WebrtcPeer::onRemoteDescriptionSet()
{
    emit remoteDescriptionApplied();
}

void WebrtcPeer::onCandidate(unsigned mline, const QString &candidate)
{
    if (candidate.isEmpty())
        return;
    if (!m_described) {
        m_earlyCandidates.append({mline, candidate});
        return;
    }
    // For mline 1 and mids "0" and "1" this gives sdpMLineIndex 1 and sdpMid "1". An index beyond
    // the known sections goes out without sdpMid.
    QJsonObject init{{QStringLiteral("candidate"), candidate}, {QStringLiteral("sdpMLineIndex"), int(mline)}};
    if (int(mline) < m_localMids.size())
        init.insert(QStringLiteral("sdpMid"), m_localMids.at(int(mline)));
    emit localCandidate(QString::fromUtf8(QJsonDocument(init).toJson(QJsonDocument::Compact)));
}

void WebrtcPeer::restartRunningTime()
{
    if (!m_pipeline)
        return;
    // Paused and played again from a start time of 0: the pipeline takes the clock's now as
    // its base time.
    gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    gst_element_set_start_time(m_pipeline, 0);
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
}

void WebrtcPeer::onConnectionState(int gstState)
{
    // Starts from the current state, so a value not listed below changes nothing.
    State next = m_state;
    switch (GstWebRTCPeerConnectionState(gstState)) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: next = State::New; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: next = State::Connecting; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: next = State::Connected; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: next = State::Connecting; break; // may recover
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: next = State::Failed; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: next = State::Closed; break;
    }
    // Two GStreamer states map to Connecting, so a move between them is not reported; listeners
    // hear real changes only.
    if (next == m_state)
        return;
    m_state = next;
    qCDebug(lcLkEngine) << m_name << "connection" << int(next);
    emit stateChanged(next);
}

} // namespace kv::room::lk
