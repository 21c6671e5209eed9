// Video send and receive chains in one pipeline, RTP going straight from one to the other.
#include "live_pipeline.h"
#include "platform/livekit/engine/webrtc_peer.h"
#include "platform/livekit/media/qt_frame_memory.h"
#include "platform/livekit/media/running_pipeline.h"
#include "platform/livekit/media/video_frame_sink.h"
#include "platform/livekit/media/video_receive_chain.h"
#include "platform/livekit/media/video_send_chain.h"
#include "platform/livekit/media/vp8_encoder_settings.h"
#include "test_media_devices.h"

#include <QTest>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>

using namespace kv::room::lk::media;

namespace {

constexpr int kWaitMs = 20000; // the machine is shared; a slow run must not fail

GstElement *camera(int width, int height)
{
    kv::test::TestMediaDevices devices;
    return devices.createCamera({width, height, 30, 300'000, true}, {});
}

GstElement *byName(GstElement *bin, const char *name)
{
    GstElement *element = gst_bin_get_by_name(GST_BIN(bin), name);
    gst_object_unref(element); // the bin keeps it alive
    return element;
}

// What a QML VideoOutput's sink sees.
struct WatchedSink : QObject {
    QVideoSink sink;
    int frames = 0;
    QSize lastSize;
    QVideoFrameFormat::PixelFormat lastFormat = QVideoFrameFormat::Format_Invalid;
    bool offGuiThread = false;

    WatchedSink()
    {
        connect(&sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            ++frames;
            lastSize = frame.size();
            lastFormat = frame.pixelFormat();
            offGuiThread = offGuiThread || QThread::currentThread() != qApp->thread();
        });
    }
};

// Sender → receiver, with the sender's encoded frames logged.
struct Loop {
    kv::test::BufferLog encoded;
    kv::test::LivePipeline pipeline;
    VideoSendChain send{camera(320, 240), 320, 240, 30, 300'000};
    VideoReceiveChain receive;

    Loop()
    {
        gst_bin_add_many(pipeline.bin(), send.bin(), receive.bin(), nullptr);
        gst_element_link(send.bin(), receive.bin());
        GstPad *pad = gst_element_get_static_pad(byName(send.bin(), "encoder"), "src");
        encoded.attach(pad);
        gst_object_unref(pad);
    }
};

} // namespace

class TestVideoChains : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    // Frames cross RTP and reach QVideoSinks on the GUI thread at the sent size, as I420
    // (no RGB conversion); the local preview shows them too.
    void framesReachVideoSinksOnTheGuiThread()
    {
        Loop loop;
        WatchedSink remote, local;
        loop.receive.frames()->addVideoSink(&remote.sink);
        loop.send.preview()->addVideoSink(&local.sink);
        QVERIFY(loop.pipeline.play());

        QTRY_VERIFY_WITH_TIMEOUT(remote.frames >= 10 && local.frames >= 10, kWaitMs);
        QCOMPARE(remote.lastSize, QSize(320, 240));
        QCOMPARE(remote.lastFormat, QVideoFrameFormat::Format_YUV420P);
        QCOMPARE(loop.receive.frames()->frameSize(), QSize(320, 240));
        QVERIFY(loop.receive.frames()->frameCount() >= quint64(remote.frames));
        QVERIFY(!remote.offGuiThread);
        QVERIFY(!local.offGuiThread);

        // A sink taken off is left empty (a tile handed another track shows nothing of this
        // one) and gets no frame after; the other sink goes on.
        loop.receive.frames()->removeVideoSink(&remote.sink);
        QVERIFY(!remote.sink.videoFrame().isValid());
        const int remoteSeen = remote.frames, localSeen = local.frames;
        QTRY_VERIFY_WITH_TIMEOUT(local.frames >= localSeen + 5, kWaitMs);
        QCOMPARE(remote.frames, remoteSeen);
        QVERIFY2(loop.pipeline.errors().isEmpty(), qPrintable(loop.pipeline.errors().join('\n')));
    }

    // Pictures reach Qt in the memory they were made in, decoded or from the camera (no copy
    // at the sink), and a frame handed on never changes afterwards, however many pictures
    // come after it.
    void framesReachQtUncopiedAndStayIntact_data()
    {
        QTest::addColumn<bool>("decoded");
        QTest::newRow("decoded") << true;
        QTest::newRow("camera preview") << false;
    }
    void framesReachQtUncopiedAndStayIntact()
    {
        QFETCH(bool, decoded);
        Loop loop;
        VideoFrameSink *frames = decoded ? loop.receive.frames() : loop.send.preview();
        struct Kept {
            QVideoFrame frame;
            QByteArray luma;
        };
        std::vector<Kept> kept;
        const auto lumaOf = [](QVideoFrame frame) {
            if (!frame.map(QVideoFrame::ReadOnly))
                return QByteArray();
            QByteArray bytes(reinterpret_cast<const char *>(frame.bits(0)), frame.mappedBytes(0));
            frame.unmap();
            return bytes;
        };
        QVideoSink sink;
        connect(&sink, &QVideoSink::videoFrameChanged, this, [&](const QVideoFrame &frame) {
            if (kept.size() < 10)
                kept.push_back({frame, lumaOf(frame)});
        });
        frames->addVideoSink(&sink);
        QVERIFY(loop.pipeline.play());
        QTRY_VERIFY_WITH_TIMEOUT(kept.size() == 10 && frames->frameCount() >= 60, kWaitMs);

        QCOMPARE(frames->copiedFrameCount(), quint64(0));
        QVERIFY(!kept.front().luma.isEmpty());
        QVERIFY2(kept.front().luma != kept.back().luma, "the picture did not move; the check below proves nothing");
        for (size_t i = 0; i < kept.size(); ++i)
            QVERIFY2(lumaOf(kept[i].frame) == kept[i].luma, qPrintable(QStringLiteral("frame %1 was overwritten").arg(i)));
        // The encoder read the same pictures: it kept encoding all along.
        QTRY_VERIFY_WITH_TIMEOUT(loop.encoded.size() >= 30, kWaitMs);
        QVERIFY2(loop.pipeline.errors().isEmpty(), qPrintable(loop.pipeline.errors().join('\n')));
    }

    // Pictures are made ahead for the streams that run, and those made ahead are freed once
    // the streams have ended, not kept for a stream that may never come.
    void picturesMadeAheadAreFreedWhenStreamsEnd()
    {
        {
            Loop loop;
            WatchedSink remote;
            loop.receive.frames()->addVideoSink(&remote.sink);
            QVERIFY(loop.pipeline.play());
            QTRY_VERIFY_WITH_TIMEOUT(remote.frames >= 10, kWaitMs);
            QCOMPARE(loop.receive.frames()->copiedFrameCount(), quint64(0));
            QTRY_VERIFY_WITH_TIMEOUT(stockedPictureCount() > 0, kWaitMs);
        }
        QTRY_COMPARE_WITH_TIMEOUT(stockedPictureCount(), 0, kWaitMs);
    }

    void fitsInsideTheBoxKeepingTheAspect_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("sent");
        QTest::newRow("larger, same shape") << QSize(640, 480) << QSize(320, 240) << QSize(320, 240);
        QTest::newRow("wider") << QSize(640, 360) << QSize(320, 240) << QSize(320, 180);
        QTest::newRow("portrait") << QSize(240, 320) << QSize(320, 240) << QSize(180, 240);
        QTest::newRow("smaller is not enlarged") << QSize(160, 120) << QSize(320, 240) << QSize(160, 120);
    }
    void fitsInsideTheBoxKeepingTheAspect()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, box);
        QFETCH(QSize, sent);
        kv::test::LivePipeline pipeline;
        VideoSendChain send(camera(source.width(), source.height()), box.width(), box.height(), 15, 300'000);
        GstElement *discard = gst_element_factory_make("fakesink", nullptr);
        gst_bin_add_many(pipeline.bin(), send.bin(), discard, nullptr);
        QVERIFY(gst_element_link(send.bin(), discard));
        QVERIFY(pipeline.play());
        QTRY_VERIFY_WITH_TIMEOUT(send.preview()->frameCount() > 0, kWaitMs);
        QCOMPARE(send.preview()->frameSize(), sent);
    }

    // Muted (camera off) and paused (nobody receives) both stop encoding while the preview
    // goes on; resuming starts with a key frame, so receivers can decode at once.
    void gateStopsEncodingAndResumesWithKeyFrame_data()
    {
        QTest::addColumn<bool>("mute");
        QTest::newRow("muted") << true;
        QTest::newRow("paused") << false;
    }
    void gateStopsEncodingAndResumesWithKeyFrame()
    {
        QFETCH(bool, mute);
        Loop loop;
        const auto close = [&](bool closed) { mute ? loop.send.setMuted(closed) : loop.send.setPaused(closed); };
        QVERIFY(loop.pipeline.play());
        QTRY_VERIFY_WITH_TIMEOUT(loop.receive.frames()->frameCount() >= 10, kWaitMs);

        close(true);
        QTest::qWait(500); // frames already past the gate drain
        loop.encoded.takeAll();
        const quint64 received = loop.receive.frames()->frameCount();
        const quint64 previewed = loop.send.preview()->frameCount();
        QTest::qWait(1000);
        QCOMPARE(loop.encoded.size(), size_t(0));
        QCOMPARE(loop.receive.frames()->frameCount(), received);
        QVERIFY(loop.send.preview()->frameCount() > previewed);

        close(false);
        QTRY_VERIFY_WITH_TIMEOUT(loop.encoded.size() >= 3, kWaitMs);
        const std::vector<bool> resumed = loop.encoded.takeAll();
        QVERIFY2(resumed.front(), "the first frame after resuming is not a key frame");
        QTRY_VERIFY_WITH_TIMEOUT(loop.receive.frames()->frameCount() > received, kWaitMs);
        QVERIFY2(loop.pipeline.errors().isEmpty(), qPrintable(loop.pipeline.errors().join('\n')));
    }

    // A PLI or FIR reaches webrtcbin's RTP session, which sends this event upstream out of
    // its send pad; it must make the encoder produce a key frame.
    void forceKeyUnitFromDownstreamYieldsKeyFrame()
    {
        Loop loop;
        QVERIFY(loop.pipeline.play());
        QTRY_VERIFY_WITH_TIMEOUT(loop.encoded.size() >= 20, kWaitMs);
        const std::vector<bool> steady = loop.encoded.takeAll();
        QVERIFY2(std::none_of(steady.end() - 10, steady.end(), [](bool key) { return key; }),
                 "key frames without being asked");

        GstPad *sink = gst_element_get_static_pad(loop.receive.bin(), "sink");
        GstStructure *request = gst_structure_new("GstForceKeyUnit", "ssrc", G_TYPE_UINT, 1234u, "all-headers",
                                                  G_TYPE_BOOLEAN, TRUE, nullptr);
        QVERIFY(gst_pad_push_event(sink, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, request)));
        gst_object_unref(sink);

        QTRY_VERIFY_WITH_TIMEOUT(loop.encoded.size() >= 4, kWaitMs);
        const std::vector<bool> after = loop.encoded.takeAll();
        // Frames already in the encoder may come first; the key frame follows right after.
        QVERIFY2(std::any_of(after.begin(), after.begin() + 3, [](bool key) { return key; }),
                 "no key frame after the request");
    }

    // One of two receivers leaves while playing: the other and the sender keep running.
    void removingOneReceiverLeavesTheOthersRunning()
    {
        kv::test::LivePipeline pipeline;
        VideoSendChain send(camera(320, 240), 320, 240, 30, 300'000);
        GstElement *tee = gst_element_factory_make("tee", nullptr);
        g_object_set(tee, "allow-not-linked", TRUE, nullptr);
        VideoReceiveChain leaving, staying;
        gst_bin_add_many(pipeline.bin(), send.bin(), tee, leaving.bin(), staying.bin(), nullptr);
        QVERIFY(gst_element_link(send.bin(), tee));
        QVERIFY(gst_element_link(tee, leaving.bin()));
        QVERIFY(gst_element_link(tee, staying.bin()));
        QVERIFY(pipeline.play());
        QTRY_VERIFY_WITH_TIMEOUT(leaving.frames()->frameCount() >= 5 && staying.frames()->frameCount() >= 5, kWaitMs);

        GstPad *teePad = nullptr;
        removeFromRunning(leaving.bin(), {[&](GstPad *peer) { teePad = GST_PAD(gst_object_ref(peer)); }, {}});
        QVERIFY(teePad);
        gst_element_release_request_pad(tee, teePad);
        gst_object_unref(teePad);
        QVERIFY(!GST_OBJECT_PARENT(leaving.bin()));

        const quint64 left = leaving.frames()->frameCount();
        const quint64 stayed = staying.frames()->frameCount();
        QTRY_VERIFY_WITH_TIMEOUT(staying.frames()->frameCount() >= stayed + 15, kWaitMs);
        QCOMPARE(leaving.frames()->frameCount(), left);
        QVERIFY2(pipeline.errors().isEmpty(), qPrintable(pipeline.errors().join('\n')));

        // And one joins while playing.
        VideoReceiveChain joining;
        QVERIFY(addToRunning(pipeline.bin(), joining.bin(), [&] { return gst_element_link(tee, joining.bin()); }));
        QTRY_VERIFY_WITH_TIMEOUT(joining.frames()->frameCount() >= 5, kWaitMs);
    }

    // The decoder of a stream leaves while frames flow and the stream's pad stays (as webrtcbin
    // keeps it): the source pushing into that pad runs on without an error (in webrtcbin the
    // network source, which stops at an unlinked pad), and a new decoder takes the pad over.
    void streamOutlivesItsDecoder()
    {
        kv::test::LivePipeline pipeline;
        // Its source's own thread pushes right into the pad, as the transport's does.
        GError *error = nullptr;
        GstElement *send = gst_parse_bin_from_description(
            "videotestsrc is-live=true ! video/x-raw,format=I420,width=320,height=240,framerate=30/1 "
            "! vp8enc deadline=1 ! rtpvp8pay",
            TRUE, &error);
        QVERIFY2(send, error ? error->message : "");
        auto first = std::make_unique<VideoReceiveChain>();
        gst_bin_add_many(pipeline.bin(), send, first->bin(), nullptr);
        QVERIFY(gst_element_link(send, first->bin()));
        QVERIFY(pipeline.play());
        QTRY_VERIFY_WITH_TIMEOUT(first->frames()->frameCount() >= 5, kWaitMs);

        GstPad *out = gst_element_get_static_pad(send, "src");
        const unsigned long drop = kv::room::lk::WebrtcPeer::dropIncoming(out);
        removeFromRunning(first->bin());
        QVERIFY(!gst_pad_is_linked(out));
        QTest::qWait(500); // frames keep coming to the pad meanwhile
        QVERIFY2(pipeline.errors().isEmpty(), qPrintable(pipeline.errors().join('\n')));
        first.reset();

        VideoReceiveChain next;
        QVERIFY(addToRunning(pipeline.bin(), next.bin()));
        GstPad *in = gst_element_get_static_pad(next.bin(), "sink");
        QVERIFY(kv::room::lk::WebrtcPeer::resumeIncoming(out, drop, in));
        gst_object_unref(in);
        gst_object_unref(out);
        QTRY_VERIFY_WITH_TIMEOUT(next.frames()->frameCount() >= 5, kWaitMs);
        QVERIFY2(pipeline.errors().isEmpty(), qPrintable(pipeline.errors().join('\n')));
    }

    // A sink or a QVideoSink destroyed while frames flow: nothing reaches the dead object.
    void frameSinkDiesWhileFramesFlow()
    {
        kv::test::LivePipeline pipeline;
        auto frames = std::make_unique<VideoFrameSink>();
        auto watched = std::make_unique<WatchedSink>();
        auto dropped = std::make_unique<QVideoSink>();
        frames->addVideoSink(&watched->sink);
        frames->addVideoSink(dropped.get());
        GstElement *source = camera(320, 240);
        gst_bin_add_many(pipeline.bin(), source, frames->element(), nullptr);
        QVERIFY(gst_element_link(source, frames->element()));
        QVERIFY(pipeline.play());
        QTRY_VERIFY_WITH_TIMEOUT(watched->frames >= 3, kWaitMs);

        dropped.reset(); // never removed
        const int seen = watched->frames;
        QTRY_VERIFY_WITH_TIMEOUT(watched->frames > seen + 3, kWaitMs);

        frames.reset(); // its appsink keeps running in the pipeline
        const int last = watched->frames;
        QTest::qWait(500);
        QCOMPARE(watched->frames, last);
        QVERIFY2(pipeline.errors().isEmpty(), qPrintable(pipeline.errors().join('\n')));
    }

    // On two cores every encoder gets one thread: two each starve the machine; up to 720p
    // one on any machine, more threads only adding CPU.
    void encoderThreadsFollowCoresAndFrameSize_data()
    {
        QTest::addColumn<int>("cores");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("threads");
        QTest::newRow("2 cores, 1080p") << 2 << QSize(1920, 1080) << 1;
        QTest::newRow("4 cores, 720p") << 4 << QSize(1280, 720) << 1;
        QTest::newRow("16 cores, 720p") << 16 << QSize(1280, 720) << 1;
        QTest::newRow("4 cores, 240p") << 4 << QSize(320, 240) << 1;
        QTest::newRow("16 cores, 1080p") << 16 << QSize(1920, 1080) << 8;
    }
    void encoderThreadsFollowCoresAndFrameSize()
    {
        QFETCH(int, cores);
        QFETCH(QSize, size);
        QFETCH(int, threads);
        QCOMPARE(vp8EncoderThreads(cores, size.width(), size.height()), threads);
    }
};

QTEST_MAIN(TestVideoChains)
#include "tst_video_chains.moc"
