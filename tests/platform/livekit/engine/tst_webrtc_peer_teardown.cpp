// Two of our peers joined on loopback, without a server. The answer leaves, and the far end's
// candidates go in, on webrtcbin's threads. A new sender's lone first packet reaches the
// receiver as our subscriber takes it, and one on an m-line of the other kind does not fail the
// receiver's next offer. One peer is torn down while the other is still
// sending to it on several channels. GStreamer's SCTP decoder takes its streams
// away while it stops; data that still arrives for one of them then makes it abort the
// whole process, so a stopping peer must not let data in any more.
#include "platform/livekit/engine/webrtc_peer.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/rtp/rtp.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

using kv::room::lk::WebrtcPeer;

class TestWebrtcPeerTeardown : public QObject {
    Q_OBJECT

    struct Pair {
        std::unique_ptr<WebrtcPeer> offerer;
        std::unique_ptr<WebrtcPeer> answerer;
    };

    static WebrtcPeer::Settings loopback()
    {
        WebrtcPeer::Settings settings;
        settings.addLoopback = true;
        return settings;
    }

    // Offer, answer and candidates passed by hand; returns once the offerer's channel is open.
    // `beforeOffer` may add send streams to the offerer, `offerText` change the offer on its way.
    static bool connectPair(Pair &pair, WebrtcPeer::AnswerSender sent = {},
                            const WebrtcPeer::Settings &answering = loopback(),
                            const std::function<void(WebrtcPeer &)> &beforeOffer = {},
                            const std::function<QString(const QString &)> &offerText = {})
    {
        pair.offerer = std::make_unique<WebrtcPeer>(QStringLiteral("offerer"), loopback());
        pair.answerer = std::make_unique<WebrtcPeer>(QStringLiteral("answerer"), answering);
        if (beforeOffer)
            beforeOffer(*pair.offerer);
        WebrtcPeer *a = pair.offerer.get();
        WebrtcPeer *b = pair.answerer.get();
        connect(a, &WebrtcPeer::localDescription, b, [b, sent, offerText](const QString &type, const QString &sdp) {
            if (type == QLatin1String("offer"))
                b->applyRemoteOffer(offerText ? offerText(sdp) : sdp, sent);
        });
        connect(b, &WebrtcPeer::localDescription, a, [a](const QString &type, const QString &sdp) {
            if (type == QLatin1String("answer"))
                a->applyRemoteAnswer(sdp);
        });
        connect(a, &WebrtcPeer::localCandidate, b, &WebrtcPeer::addRemoteCandidate);
        connect(b, &WebrtcPeer::localCandidate, a, &WebrtcPeer::addRemoteCandidate);
        QSignalSpy opened(a, &WebrtcPeer::channelOpened);
        a->createDataChannel(QStringLiteral("first"), true, -1);
        a->createOffer();
        return opened.wait(20000);
    }

    // The far end's webrtcbin, to write on from a thread of the test's own.
    static GstElement *webrtcbinOf(WebrtcPeer &peer)
    {
        GstElement *found = nullptr;
        GstIterator *it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(peer.pipeline()), "webrtcbin");
        GValue item = G_VALUE_INIT;
        if (gst_iterator_next(it, &item) == GST_ITERATOR_OK)
            found = GST_ELEMENT(g_value_dup_object(&item));
        g_value_unset(&item);
        gst_iterator_free(it);
        return found;
    }

    // A bin around an appsrc of RTP with these caps, for a send stream; the appsrc to push on.
    static std::pair<GstElement *, GstElement *> rtpSource(const char *caps)
    {
        GstElement *bin = gst_bin_new(nullptr);
        GstElement *source = gst_element_factory_make("appsrc", nullptr);
        GstCaps *c = gst_caps_from_string(caps);
        g_object_set(source, "caps", c, "format", GST_FORMAT_TIME, "is-live", TRUE, nullptr);
        gst_caps_unref(c);
        gst_bin_add(GST_BIN(bin), source);
        GstPad *pad = gst_element_get_static_pad(source, "src");
        gst_element_add_pad(bin, gst_ghost_pad_new("src", pad));
        gst_object_unref(pad);
        return {bin, source};
    }

    // One RTP packet of a VP8 key frame (descriptor with the start bit, then a key frame
    // header) from SSRC 4242; the flow the appsrc returned.
    static GstFlowReturn pushKeyFrame(GstElement *source, int n)
    {
        const QByteArray payload = QByteArray::fromHex("10") + QByteArray::fromHex("5003009d012a4000400000") +
                                   QByteArray(100, '\x55');
        GstBuffer *packet = gst_rtp_buffer_new_allocate(guint(payload.size()), 0, 0);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(packet, GST_MAP_WRITE, &rtp)) {
            gst_buffer_unref(packet);
            return GST_FLOW_ERROR;
        }
        gst_rtp_buffer_set_payload_type(&rtp, 96);
        gst_rtp_buffer_set_ssrc(&rtp, 4242);
        gst_rtp_buffer_set_seq(&rtp, guint16(1000 + n));
        gst_rtp_buffer_set_timestamp(&rtp, guint32(90000 + 3000 * n));
        gst_rtp_buffer_set_marker(&rtp, TRUE);
        memcpy(gst_rtp_buffer_get_payload(&rtp), payload.constData(), size_t(payload.size()));
        gst_rtp_buffer_unmap(&rtp);
        GST_BUFFER_PTS(packet) = GstClockTime(n) * 33 * GST_MSECOND;
        GstFlowReturn flow = GST_FLOW_ERROR;
        g_signal_emit_by_name(source, "push-buffer", packet, &flow);
        gst_buffer_unref(packet);
        return flow;
    }

private slots:
    // The answer's text reaches the sender on a webrtcbin thread, once, and it is what the
    // answering side has applied as its local description.
    void answerReachesItsSenderOnWebrtcbinsThread()
    {
        std::mutex mutex;
        QStringList sentAnswers;
        std::atomic<bool> onGuiThread{false};
        QThread *gui = QThread::currentThread();
        Pair pair;
        QVERIFY(connectPair(pair, [&](const QString &sdp) {
            std::lock_guard lock(mutex);
            sentAnswers.append(sdp);
            if (QThread::currentThread() == gui)
                onGuiThread = true;
        }));
        QVERIFY(!onGuiThread);
        GstElement *webrtc = webrtcbinOf(*pair.answerer);
        QVERIFY(webrtc);
        GstWebRTCSessionDescription *local = nullptr;
        g_object_get(webrtc, "current-local-description", &local, nullptr);
        gst_object_unref(webrtc);
        QVERIFY(local);
        gchar *text = gst_sdp_message_as_text(local->sdp);
        const QString applied = QString::fromUtf8(text);
        g_free(text);
        gst_webrtc_session_description_free(local);
        // Applied since, it also lists the gathered candidates: its identity is compared.
        const auto identity = [](const QString &sdp) {
            QStringList lines;
            for (const QString &line : sdp.split(QStringLiteral("\r\n"))) {
                if (line.startsWith(QLatin1String("o=")) || line.startsWith(QLatin1String("a=ice-ufrag:")) ||
                    line.startsWith(QLatin1String("a=ice-pwd:")) || line.startsWith(QLatin1String("a=fingerprint:")))
                    lines.append(line);
            }
            return lines;
        };
        QVERIFY(identity(applied).size() >= 4);
        std::lock_guard lock(mutex);
        QCOMPARE(sentAnswers.size(), 1);
        QCOMPARE(identity(sentAnswers.first()), identity(applied));
    }

    // The offerer's candidates, handed over before the answer exists, reach the answerer's
    // webrtcbin from its own thread once the answer is in place: the connection comes up while
    // the GUI thread is busy (with a call page's first tiles, say). The offerer learns none of
    // the answerer's candidates here, so only the answerer's checks can bring it up.
    void heldCandidatesGoInWithoutTheGuiThread()
    {
        WebrtcPeer offerer(QStringLiteral("offerer"), loopback());
        WebrtcPeer answerer(QStringLiteral("answerer"), loopback());
        QString offer;
        QStringList candidates;
        connect(&offerer, &WebrtcPeer::localDescription, this, [&](const QString &, const QString &sdp) { offer = sdp; });
        connect(&offerer, &WebrtcPeer::localCandidate, this, [&](const QString &c) { candidates.append(c); });
        offerer.createDataChannel(QStringLiteral("first"), true, -1);
        offerer.createOffer();
        QTRY_VERIFY_WITH_TIMEOUT(!offer.isEmpty() && !candidates.isEmpty(), 10000);
        QTest::qWait(100); // the rest of the loopback candidates

        GstElement *near = webrtcbinOf(answerer);
        GstElement *far = webrtcbinOf(offerer);
        QVERIFY(near && far);
        // The answer goes straight into the offerer's webrtcbin, without candidates.
        answerer.applyRemoteOffer(offer, [far](const QString &sdp) {
            QStringList lines = sdp.split(QStringLiteral("\r\n"));
            lines.removeIf([](const QString &line) { return line.startsWith(QLatin1String("a=candidate:")); });
            GstSDPMessage *message = nullptr;
            if (gst_sdp_message_new_from_text(lines.join(QStringLiteral("\r\n")).toUtf8().constData(), &message) !=
                GST_SDP_OK)
                return;
            GstWebRTCSessionDescription *answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
            g_signal_emit_by_name(far, "set-remote-description", answer, nullptr);
            gst_webrtc_session_description_free(answer);
        });
        for (const QString &candidate : std::as_const(candidates))
            answerer.addRemoteCandidate(candidate);

        // From here on the GUI thread handles no events.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        while (state != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            g_object_get(near, "connection-state", &state, nullptr);
        }
        gst_object_unref(near);
        gst_object_unref(far);
        QCOMPARE(state, GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED);
    }

    // One RTP packet of VP8 and nothing after it (a still picture's key frame fits one): the
    // receiving side's pad appears for it. With GStreamer's probation of two packets it
    // waited for a second one, for ever here.
    void loneFirstPacketReachesItsPad()
    {
        WebrtcPeer::Settings receiving = loopback();
        receiving.receiveLatencyMs = 60;
        receiving.receiveFastStartPackets = 1;
        receiving.receiveProbation = 0;
        GstElement *source = nullptr;
        Pair pair;
        QVERIFY(connectPair(pair, {}, receiving, [&source](WebrtcPeer &offerer) {
            const auto [bin, appsrc] =
                rtpSource("application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,ssrc=(uint)4242");
            source = appsrc;
            QVERIFY(!offerer.addSendStream(bin, QStringLiteral("stream track")).trackId.isEmpty());
        }));
        QVERIFY(source);
        QSignalSpy incoming(pair.answerer.get(), &WebrtcPeer::incomingStream);
        QCOMPARE(pushKeyFrame(source, 0), GST_FLOW_OK);
        QVERIFY(incoming.wait(5000));
        const auto stream = incoming.first().first().value<WebrtcPeer::Incoming>();
        QCOMPARE(stream.media, QStringLiteral("video"));
        QCOMPARE(stream.encoding, QStringLiteral("VP8"));
        WebrtcPeer::relinkIncoming(stream, nullptr);
    }

    // A stream whose SSRC the offer does not name lands on the first m-line, here an audio one,
    // as a new guest's first packets do on one peer connection ahead of the answer that names
    // them. With a video depayloader behind that audio m-line's pad, the receiver's next offer
    // failed ("Caps negotiation on pad src_0 failed") and with it the session.
    void offerHoldsWithVideoOnAnAudioMLine()
    {
        WebrtcPeer::Settings receiving = loopback();
        receiving.receiveLatencyMs = 60;
        receiving.receiveFastStartPackets = 1;
        receiving.receiveProbation = 0;
        std::pair<GstElement *, GstElement *> video{};
        QStringList mids;
        Pair pair;
        QVERIFY(connectPair(pair, {}, receiving, [&video](WebrtcPeer &offerer) {
            const auto audio = rtpSource("application/x-rtp,media=audio,encoding-name=OPUS,payload=111,"
                                         "clock-rate=48000,encoding-params=(string)2,ssrc=(uint)1111");
            video = rtpSource("application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,"
                              "ssrc=(uint)4242");
            QVERIFY(!offerer.addSendStream(audio.first, QStringLiteral("stream audio")).trackId.isEmpty());
            QVERIFY(!offerer.addSendStream(video.first, QStringLiteral("stream video")).trackId.isEmpty());
        }, [&mids](const QString &offer) {
            QStringList lines = offer.split(QStringLiteral("\r\n"));
            lines.removeIf([](const QString &line) { return line.startsWith(QLatin1String("a=ssrc:")); });
            for (const QString &line : std::as_const(lines)) {
                if (line.startsWith(QLatin1String("a=mid:")))
                    mids.append(line.mid(6));
            }
            return lines.join(QStringLiteral("\r\n"));
        }));
        QCOMPARE(mids.size(), 3);

        WebrtcPeer &receiver = *pair.answerer;
        QSignalSpy incoming(&receiver, &WebrtcPeer::incomingStream);
        for (int n = 0; n < 3; ++n)
            QCOMPARE(pushKeyFrame(video.second, n), GST_FLOW_OK);
        QVERIFY(incoming.wait(5000));
        const auto stream = incoming.first().first().value<WebrtcPeer::Incoming>();
        QCOMPARE(stream.media, QStringLiteral("video"));
        QCOMPARE(stream.mid, mids.first()); // the audio m-line's

        GstElement *depay = gst_parse_bin_from_description("rtpvp8depay ! fakesink sync=false async=false", TRUE, nullptr);
        QVERIFY(depay);
        gst_bin_add(GST_BIN(receiver.pipeline()), depay);
        gst_element_sync_state_with_parent(depay);
        GstPad *sink = gst_element_get_static_pad(depay, "sink");
        WebrtcPeer::relinkIncoming(stream, sink);
        gst_object_unref(sink);

        QSignalSpy described(&receiver, &WebrtcPeer::localDescription);
        QSignalSpy failed(&receiver, &WebrtcPeer::errorOccurred);
        receiver.createOffer();
        QTRY_VERIFY_WITH_TIMEOUT(!described.isEmpty() || !failed.isEmpty(), 5000);
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
        QCOMPARE(described.first().first().toString(), QStringLiteral("offer"));
    }

    void teardownWhileTheFarEndSends_data()
    {
        QTest::addColumn<bool>("offererStops");
        QTest::newRow("the offerer stops") << true;
        QTest::newRow("the answerer stops") << false;
    }

    void teardownWhileTheFarEndSends()
    {
        QFETCH(bool, offererStops);
        constexpr int kRounds = 10;
        for (int round = 0; round < kRounds; ++round) {
            Pair pair;
            QVERIFY2(connectPair(pair), "the two peers did not connect on loopback");
            std::unique_ptr<WebrtcPeer> &stopping = offererStops ? pair.offerer : pair.answerer;
            std::unique_ptr<WebrtcPeer> &sending = offererStops ? pair.answerer : pair.offerer;
            QSignalSpy received(stopping.get(), &WebrtcPeer::messageReceived);
            GstElement *far = webrtcbinOf(*sending);
            QVERIFY(far);
            // The far end keeps opening channels and writing on them from its own thread, so
            // data for old and new streams is arriving all through the near end's stop.
            std::atomic<bool> stop = false;
            std::thread writer([far, &stop, round] {
                const QByteArray text(600, 'x');
                std::vector<GstWebRTCDataChannel *> channels;
                for (int n = 0; !stop; ++n) {
                    if (n % 50 == 0) {
                        GstWebRTCDataChannel *channel = nullptr;
                        const QByteArray label = "flood-" + QByteArray::number(round) + "-" + QByteArray::number(n);
                        g_signal_emit_by_name(far, "create-data-channel", label.constData(), nullptr, &channel);
                        if (channel)
                            channels.push_back(channel);
                    }
                    for (GstWebRTCDataChannel *channel : channels) {
                        // Only on an open channel: GStreamer's own send is not safe on others.
                        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
                        g_object_get(channel, "ready-state", &state, nullptr);
                        if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
                            continue;
                        GBytes *bytes = g_bytes_new(text.constData(), gsize(text.size()));
                        g_signal_emit_by_name(channel, "send-data", bytes);
                        g_bytes_unref(bytes);
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                for (GstWebRTCDataChannel *channel : channels)
                    gst_object_unref(channel);
            });
            const bool flowing = received.wait(5000);
            QTest::qWait(20);
            stopping.reset();
            stop = true;
            writer.join();
            gst_object_unref(far);
            sending.reset();
            QVERIFY(flowing);
        }
    }
};

QTEST_GUILESS_MAIN(TestWebrtcPeerTeardown)
#include "tst_webrtc_peer_teardown.moc"
