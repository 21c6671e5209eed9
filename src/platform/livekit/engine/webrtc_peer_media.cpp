// Media m-lines of a peer connection: our sending streams, and incoming pads linked at once.
#include "platform/livekit/engine/peer_bridge.h"
#include "platform/livekit/engine/webrtc_peer.h"
#include "platform/livekit/e2ee/e2ee_elements.h"
#include "platform/livekit/livekit_log.h"

#include <atomic>
#include <cstdio>

namespace kv::room::lk {
namespace {

constexpr const char *kDiscardPrefix = "kv-discard";

QString capsField(GstCaps *caps, const char *field)
{
    if (!caps || gst_caps_is_empty(caps))
        return {};
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const gchar *value = gst_structure_get_string(s, field);
    return value ? QString::fromUtf8(value) : QString();
}

// A sink for a pad nobody wants (yet): takes everything, never blocks, never waits.
void linkToDiscard(GstElement *pipeline, GstPad *pad)
{
    static std::atomic<int> count{0};
    const QByteArray name = QByteArray(kDiscardPrefix) + '-' + QByteArray::number(count.fetch_add(1));
    GstElement *sink = gst_element_factory_make("fakesink", name.constData());
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

GstElement *pipelineOf(GstPad *pad)
{
    GstElement *owner = gst_pad_get_parent_element(pad);
    if (!owner)
        return nullptr;
    auto *pipeline = GST_ELEMENT(gst_element_get_parent(owner));
    gst_object_unref(owner);
    return pipeline;
}

GstPadProbeReturn holdData(GstPad *, GstPadProbeInfo *, gpointer)
{
    return GST_PAD_PROBE_OK; // a blocking probe: the stream waits here
}

// What an m-line's pad can take, asked as webrtcbin makes an offer: the codecs the m-line
// was given. A stream whose SSRC no answer has named yet comes on the first m-line, whatever
// its kind (the room matches it by SSRC later); a video decoder behind an audio m-line's pad
// answers nothing, and every offer after it failed ("Caps negotiation on pad src_0 failed").
// The stream's own queries ask for its own kind and pass.
GstPadProbeReturn answerForTheMLine(GstPad *, GstPadProbeInfo *info, gpointer streamMedia)
{
    GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps *filter = nullptr;
    gst_query_parse_caps(query, &filter);
    const QString asked = capsField(filter, "media");
    if (asked.isEmpty() || g_quark_try_string(asked.toUtf8().constData()) == GPOINTER_TO_UINT(streamMedia))
        return GST_PAD_PROBE_OK;
    gst_query_set_caps_result(query, filter);
    return GST_PAD_PROBE_HANDLED;
}

} // namespace

void WebrtcPeer::relinkIncoming(const Incoming &incoming, GstPad *sinkPad)
{
    GstPad *pad = incoming.pad.get();
    if (!pad)
        return;
    // Held, so nothing is on its way while the link changes.
    if (!sinkPad || gst_pad_link(pad, sinkPad) != GST_PAD_LINK_OK) {
        if (sinkPad)
            qCWarning(lcLkEngine) << "could not link an incoming stream; it is discarded";
        if (GstElement *pipeline = pipelineOf(pad)) {
            linkToDiscard(pipeline, pad);
            gst_object_unref(pipeline);
        }
    }
    if (incoming.hold)
        gst_pad_remove_probe(pad, incoming.hold);
}

unsigned long WebrtcPeer::dropIncoming(GstPad *pad)
{
    // Sticky events are kept on an unlinked pad without harm; data and the rest go here.
    const auto what = GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                      GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM);
    return gst_pad_add_probe(pad, what, [](GstPad *, GstPadProbeInfo *, gpointer) { return GST_PAD_PROBE_DROP; },
                             nullptr, nullptr);
}

void WebrtcPeer::endIncoming(const Incoming &incoming)
{
    if (!m_webrtc || incoming.ssrc == 0)
        return;
    GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(m_webrtc), "rtpbin");
    if (!rtpbin) {
        qCDebug(lcLkEngine) << "no rtpbin in webrtcbin: the jitter buffer of an ended stream stays";
        return;
    }
    g_signal_emit_by_name(rtpbin, "clear-ssrc", guint(incoming.session), guint(incoming.ssrc));
    gst_object_unref(rtpbin);
    qCDebug(lcLkEngine) << m_name << "incoming stream of m-line" << incoming.mid << "ended";
}

bool WebrtcPeer::resumeIncoming(GstPad *pad, unsigned long drop, GstPad *sinkPad)
{
    if (!pad || !sinkPad || gst_pad_link(pad, sinkPad) != GST_PAD_LINK_OK)
        return false;
    if (drop)
        gst_pad_remove_probe(pad, drop);
    return true;
}

void PeerBridge::onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    PeerBridge &bridge = of(data);
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const QString media = capsField(caps, "media");
    const QString encoding = capsField(caps, "encoding-name").toUpper();
    guint ssrc = 0;
    if (caps && !gst_caps_is_empty(caps))
        gst_structure_get_uint(gst_caps_get_structure(caps, 0), "ssrc", &ssrc);
    if (caps)
        gst_caps_unref(caps);

    QString mid;
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        gchar *text = nullptr;
        g_object_get(transceiver, "mid", &text, nullptr);
        mid = QString::fromUtf8(text);
        g_free(text);
        gst_object_unref(transceiver);
    }
    // webrtcbin's pad stands for rtpbin's "recv_rtp_src_<session>_<ssrc>_<pt>".
    quint32 session = 0;
    if (GST_IS_GHOST_PAD(pad)) {
        if (GstPad *target = gst_ghost_pad_get_target(GST_GHOST_PAD(pad))) {
            guint s = 0, ss = 0, pt = 0;
            if (std::sscanf(GST_OBJECT_NAME(target), "recv_rtp_src_%u_%u_%u", &s, &ss, &pt) == 3) {
                session = s;
                if (ssrc == 0)
                    ssrc = ss;
            }
            gst_object_unref(target);
        }
    }
    // Held (not discarded) until the room links it: the first packets of a video stream carry
    // the key frame its decoder needs. Only this stream's jitter buffer waits; the transport
    // and the data channels run on. Stopping the pipeline releases it.
    const gulong hold = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, holdData, nullptr, nullptr);
    if (!media.isEmpty())
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PUSH),
                          answerForTheMLine, GUINT_TO_POINTER(g_quark_from_string(media.toUtf8().constData())),
                          nullptr);
    qCDebug(lcLkEngine) << "incoming" << media << encoding << "mid" << mid << "ssrc" << ssrc;
    std::shared_ptr<GstPad> held(GST_PAD(gst_object_ref(pad)), [](GstPad *p) { gst_object_unref(p); });
    bridge.post([incoming = WebrtcPeer::Incoming{mid, media, encoding, ssrc, held, hold, session}](WebrtcPeer *p) {
        emit p->incomingStream(incoming);
    });
}

GstBusSyncReply PeerBridge::onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING) {
        GError *error = nullptr;
        gchar *debug = nullptr;
        if (type == GST_MESSAGE_ERROR)
            gst_message_parse_error(message, &error, &debug);
        else
            gst_message_parse_warning(message, &error, &debug);
        const QString source = QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
        const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("onbekende fout");
        qCWarning(lcLkEngine) << (type == GST_MESSAGE_ERROR ? "error" : "warning") << "from" << source << ":" << text;
        g_clear_error(&error);
        g_free(debug);
        if (type == GST_MESSAGE_ERROR) {
            PeerBridge &bridge = of(data);
            bool transport = false;
            {
                std::lock_guard lock(bridge.mutex);
                transport = bridge.webrtc &&
                            gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(bridge.webrtc));
            }
            // The connection itself (ICE, DTLS, SCTP, RTP) or one of our media chains.
            bridge.post([what = source + QStringLiteral(": ") + text, transport](WebrtcPeer *p) {
                if (transport)
                    emit p->errorOccurred(what);
                else
                    emit p->mediaError(what);
            });
        }
    }
    if (const std::optional<bool> decrypting = e2ee::frameDecryptStateOf(message)) {
        // Only compared with the decryptors the room holds, never dereferenced.
        const auto element = quintptr(GST_MESSAGE_SRC(message));
        of(data).post([element, ok = *decrypting](WebrtcPeer *p) { emit p->frameDecryptState(element, ok); });
    }
    // The rest is queued and drained on our own thread (drainBus): dropped here, on the
    // posting thread, some of them kept the pipeline from ever being freed.
    return type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING ? GST_BUS_DROP : GST_BUS_PASS;
}

void WebrtcPeer::drainBus()
{
    if (!m_pipeline)
        return;
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    while (GstMessage *message = gst_bus_pop(bus))
        gst_message_unref(message);
    gst_object_unref(bus);
}

WebrtcPeer::SendStream WebrtcPeer::addSendStream(GstElement *bin, const QString &streamId)
{
    SendStream stream;
    if (!m_webrtc || !bin)
        return stream;
    gst_bin_add(GST_BIN(m_pipeline), bin); // takes the floating reference
    GstPad *src = gst_element_get_static_pad(bin, "src");
    GstPad *sink = gst_element_request_pad_simple(m_webrtc, "sink_%u");
    if (!src || !sink) {
        if (src)
            gst_object_unref(src);
        gst_bin_remove(GST_BIN(m_pipeline), bin);
        return stream;
    }
    g_object_set(sink, "msid", streamId.toUtf8().constData(), nullptr);
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
        // Offers can be made before the first buffer has told webrtcbin the format.
        GstCaps *caps = gst_pad_query_caps(src, nullptr);
        if (caps && !gst_caps_is_any(caps) && !gst_caps_is_empty(caps))
            g_object_set(transceiver, "codec-preferences", caps, nullptr);
        if (caps)
            gst_caps_unref(caps);
        stream.trackId = QString::fromUtf8(GST_OBJECT_NAME(transceiver));
        gst_object_unref(transceiver);
    }
    if (gst_pad_link(src, sink) != GST_PAD_LINK_OK)
        stream.trackId.clear();
    gst_object_unref(src);
    gst_element_sync_state_with_parent(bin);
    stream.webrtcPad = sink; // we hold the request pad's reference until removal
    stream.bin = bin;
    qCDebug(lcLkEngine) << m_name << "send stream" << stream.trackId;
    return stream;
}

void WebrtcPeer::removeSendStream(const SendStream &stream)
{
    if (!m_webrtc || !stream.bin)
        return;
    // webrtcbin holds the first buffers of a stream not negotiated yet (a publish that failed
    // while the connection was down): flushing its pad releases that streaming thread, which
    // stopping the bin would otherwise wait for forever.
    if (stream.webrtcPad)
        gst_pad_send_event(stream.webrtcPad, gst_event_new_flush_start());
    // Stopped first (its threads joined), so nothing is pushed into an unlinked pad.
    gst_element_set_locked_state(stream.bin, TRUE);
    gst_element_set_state(stream.bin, GST_STATE_NULL);
    if (stream.webrtcPad) {
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(stream.webrtcPad, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
            gst_object_unref(transceiver);
        }
        GstPad *src = gst_element_get_static_pad(stream.bin, "src");
        if (src) {
            gst_pad_unlink(src, stream.webrtcPad);
            gst_object_unref(src);
        }
        gst_object_unref(stream.webrtcPad);
    }
    gst_bin_remove(GST_BIN(m_pipeline), stream.bin);
}

} // namespace kv::room::lk

namespace kv::room::lk {

void WebrtcPeer::addReceiveSections(int audios, int videos)
{
    if (!m_webrtc)
        return;
    // The payload types our senders use too: in a bundle one number means one codec.
    static constexpr const char *kVideo = "application/x-rtp,media=video,encoding-name=VP8,payload=96,"
                                          "clock-rate=90000,rtcp-fb-nack=(boolean)true,"
                                          "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-ccm-fir=(boolean)true";
    static constexpr const char *kAudio = "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,"
                                          "clock-rate=48000,encoding-params=(string)2,"
                                          "minptime=(string)10,useinbandfec=(string)1";
    for (int i = 0; i < audios + videos; ++i) {
        const bool video = i >= audios;
        GstCaps *caps = gst_caps_from_string(video ? kVideo : kAudio);
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_signal_emit_by_name(m_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                              &transceiver);
        gst_caps_unref(caps);
        if (!transceiver) {
            emit errorOccurred(QStringLiteral("cannot add a receiving m-line"));
            return;
        }
        gst_object_unref(transceiver);
    }
}

} // namespace kv::room::lk
