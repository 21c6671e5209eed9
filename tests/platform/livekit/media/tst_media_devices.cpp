// The desktop's media devices on this machine (no camera), and screen capture from an X
// server of our own.
#include "live_pipeline.h"
#include "platform/livekit/media/camera_source.h"
#include "platform/livekit/media/discard_sink.h"
#include "platform/livekit/media/gst_util.h"
#include "platform/livekit/media/media_devices.h"
#include "platform/livekit/media/video_frame_sink.h"
#include "platform/livekit/media/video_send_chain.h"
#include "platform/livekit/media/x11_capture_source.h"
#include "platform/room_client.h"
#include "xvfb_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <X11/Xlib.h>

using namespace kv::room::lk::media;

namespace {

// Checks camera and screen capture by building real GStreamer pipelines and looking at the frames
// that come out. Data-driven tests feed a source into a VideoSendChain that ends in a discard
// sink, then read frame count and size from the chain's preview. Failure cases call the media
// device factory directly and compare the text of the RoomError it throws. One private X server
// and one connection to it are set up before the first test and shared by the screen tests. Waits
// have a generous upper limit and end as soon as their condition holds.
constexpr int kWaitMs = 20000;

// An empty result means nothing was thrown, so comparing it with an expected message fails the
// test. Exceptions other than RoomError pass through.
QString errorOf(const std::function<void()> &create)
{
    try {
        create();
    } catch (const kv::room::RoomError &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace

class TestSystemMediaDevices : public QObject {
    Q_OBJECT
    kv::test::XvfbProcess m_xvfb;
    Display *m_display = nullptr;

private slots:
    void initTestCase()
    {
        // Has to come before any test creates a GStreamer element.
        gst_init(nullptr, nullptr);
        QVERIFY2(m_xvfb.start(), "Xvfb did not start");
        m_display = XOpenDisplay(m_xvfb.displayName().constData());
        QVERIFY(m_display);
    }
    void cleanupTestCase()
    {
        // Qt Test calls this even when initTestCase failed, so the display can still be null,
        // which XCloseDisplay does not accept.
        if (m_display)
            XCloseDisplay(m_display);
    }

    // The user reads "Fout: geen camera gevonden" on a machine without one.
    void noCameraIsReportedInDutch()
    {
        // Device nodes are listed only with QDir::System; without that filter the list would be
        // empty even on a machine with a camera.
        if (!QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System).isEmpty())
            QSKIP("this machine has a video device");
        const auto devices = systemMediaDevices();
        // The exception carries the bare text, without the "Fout: " prefix.
        QCOMPARE(errorOf([&] { devices->createCamera({}, {}); }), QStringLiteral("geen camera gevonden"));
    }

    // Stand-ins for cameras (no hardware here): one that can deliver any raw size gets the
    // asked one; one that only sends 640 × 480 MJPEG is decoded (and the chain scales it).
    void cameraSourceTakesRawOrMjpeg_data()
    {
        QTest::addColumn<QByteArray>("deviceCaps");
        QTest::addColumn<bool>("mjpeg");
        QTest::newRow("raw, any size") << QByteArray("video/x-raw,format=I420") << false;
        QTest::newRow("MJPEG only") << QByteArray("video/x-raw,format=I420,width=640,height=480,framerate=30/1") << true;
    }
    void cameraSourceTakesRawOrMjpeg()
    {
        QFETCH(QByteArray, deviceCaps);
        QFETCH(bool, mjpeg);
        GstElement *pattern = gst_element_factory_make("videotestsrc", nullptr);
        // Live mode paces the frames by the clock, as a camera does.
        g_object_set(pattern, "is-live", TRUE, nullptr);
        GstElement *device = makeFilteredSource(pattern, deviceCaps.constData());
        if (mjpeg) {
            GstElement *bin = gst_bin_new(nullptr);
            GstElement *encoder = gst_element_factory_make("jpegenc", nullptr);
            gst_bin_add_many(GST_BIN(bin), device, encoder, nullptr);
            QVERIFY(gst_element_link(device, encoder));
            // Elements inside a bin can't be linked from outside it; the ghost pad gives the bin a
            // source pad like that of a single device.
            addGhostPad(bin, encoder, "src", "src");
            device = bin;
        }
        const kv::room::VideoCaptureOptions options{320, 240, 15, 300'000, true};
        kv::test::LivePipeline pipeline;
        VideoSendChain send(makeCameraSource(device, options), options.width, options.height, options.maxFps,
                            options.maxBitrate);
        GstElement *sink = makeDiscardSink();
        gst_bin_add_many(pipeline.bin(), send.bin(), sink, nullptr);
        QVERIFY(gst_element_link(send.bin(), sink));
        QVERIFY(pipeline.play());
        // The frame size is checked only after frames have arrived.
        QTRY_VERIFY_WITH_TIMEOUT(send.preview()->frameCount() >= 3, kWaitMs);
        QCOMPARE(send.preview()->frameSize(), QSize(320, 240));
        // The caps entering the scaler show the width before scaling: 320 here, where the MJPEG
        // row would have 640. The element, pad and caps are each returned with a reference that is
        // released below.
        if (!mjpeg) { // the device itself was asked for the size: nothing was scaled
            GstElement *scale = gst_bin_get_by_name(GST_BIN(send.bin()), "scale");
            GstPad *in = gst_element_get_static_pad(scale, "sink");
            GstCaps *caps = gst_pad_get_current_caps(in);
            int width = 0;
            gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &width);
            QCOMPARE(width, 320);
            gst_caps_unref(caps);
            gst_object_unref(in);
            gst_object_unref(scale);
        }
        QVERIFY2(pipeline.errors().isEmpty(), qPrintable(pipeline.errors().join('\n')));
    }

    void unknownScreensAreReportedInDutch_data()
    {
        QTest::addColumn<QString>("sourceId");
        QTest::addColumn<QString>("error");
        QTest::newRow("no such screen") << QStringLiteral("screen:7") << QStringLiteral("scherm niet gevonden");
        QTest::newRow("not a source id") << QStringLiteral("monitor-1") << QStringLiteral("onbekende schermbron");
    }
    void unknownScreensAreReportedInDutch()
    {
        QFETCH(QString, sourceId);
        QFETCH(QString, error);
        const auto devices = systemMediaDevices();
        QCOMPARE(errorOf([&] { devices->createScreen(sourceId, {}); }), error);
    }

    // Captured through the screen-share send chain (fit inside 1920 × 1080, at most
    // 15 frames/s): a whole screen, part of one (the corners are inclusive), a window.
    void screenCaptureHasTheSourceSizeAtMost15Fps_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("size");
        QTest::newRow("whole screen") << QStringLiteral("screen:0") << QRect(0, 0, 1280, 800) << QSize(1280, 800);
        // With inclusive corners this area runs from (100, 50) to (739, 409), which is 640 × 360.
        QTest::newRow("screen area") << QStringLiteral("screen:1") << QRect(100, 50, 640, 360) << QSize(640, 360);
        QTest::newRow("window") << QStringLiteral("window") << QRect() << QSize(320, 240);
    }
    void screenCaptureHasTheSourceSizeAtMost15Fps()
    {
        QFETCH(QString, source);
        QFETCH(QRect, area);
        QFETCH(QSize, size);
        // The window has no id yet, so "window:1" only gives a value of the right kind; its number
        // is replaced once the window exists.
        kv::CaptureSourceId id = *kv::CaptureSourceId::parse(source == QStringLiteral("window") ? QStringLiteral("window:1")
                                                                                                  : source);
        Window window = 0;
        if (id.kind == kv::CaptureSourceId::Kind::Window) {
            window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 10, 10, unsigned(size.width()),
                                         unsigned(size.height()), 0, 0, 0xffffff);
            XMapWindow(m_display, window);
            // Capture is given the display name, not this connection, so the server must have
            // handled the create and map requests before another client looks for the window.
            XSync(m_display, False);
            id.number = window;
        }
        // The inner scope destroys the chain and pipeline before the window they capture is
        // destroyed.
        const kv::room::ScreenShareCaptureOptions options;
        {
            kv::test::LivePipeline pipeline;
            VideoSendChain send(makeX11CaptureSource(m_xvfb.displayName(), id, area, options.maxFps), options.width,
                                options.height, options.maxFps, options.maxBitrate);
            GstElement *sink = makeDiscardSink();
            gst_bin_add_many(pipeline.bin(), send.bin(), sink, nullptr);
            QVERIFY(gst_element_link(send.bin(), sink));
            QVERIFY(pipeline.play());
            QTRY_VERIFY_WITH_TIMEOUT(send.preview()->frameCount() >= 3, kWaitMs);
            QCOMPARE(send.preview()->frameSize(), size);

            const quint64 before = send.preview()->frameCount();
            QElapsedTimer clock;
            clock.start();
            QTest::qWait(2000);
            // Divides by the measured time, since qWait can overrun: 30 frames in 2000 ms give
            // 15.0.
            const double fps = double(send.preview()->frameCount() - before) * 1000.0 / double(clock.elapsed());
            // The half frame of slack allows one extra frame at the edge of the interval: 31 in
            // 2000 ms is 15.5 and passes, 32 is 16 and fails.
            QVERIFY2(fps <= 15.5, qPrintable(QString::number(fps)));
            QVERIFY2(fps >= 3, qPrintable(QString::number(fps))); // it does capture continuously
            QVERIFY2(pipeline.errors().isEmpty(), qPrintable(pipeline.errors().join('\n')));
        }
        // Stays 0 in the rows that capture a screen.
        if (window)
            XDestroyWindow(m_display, window);
    }
};

QTEST_MAIN(TestSystemMediaDevices)
#include "tst_media_devices.moc"
