// The call screen's QML on our real room client, against livekit-server with the Node SDK peer
// sending its moving test pattern: the peer is featured and its picture drawn, our own camera
// (colour bars) shows in the strip as in a mirror. Runs on an Xvfb of its own; with
// KV_SCREENSHOT_DIR set it saves the window there.
#include "../call/call_gui.h" // finding items by objectName
#include "livekit_fixture.h"
#include "platform/livekit/livekit_room.h"
#include "screens/livekit_call_state.h"
#include "test_media_devices.h"
#include "test_services.h"
#include "xvfb_process.h"

#include <QGuiApplication>

#include <QImage>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSet>
#include <QVideoSink>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kessmar_VergaderenPlugin)

using namespace kv;
using kv::test::LivekitServer;
using kv::test::NodePeer;

namespace {

QQuickItem *visibleIn(QQuickItem *root, const QString &name)
{
    return kv::test::visibleNamed(root, name).value(0);
}

// How many different colours a grid of samples over the item finds: a tile showing video
// has many, an empty one its background only.
int coloursIn(const QImage &shot, QQuickItem *item)
{
    const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const qreal dpr = shot.devicePixelRatio();
    QSet<QRgb> colours;
    for (int i = 1; i < 20; ++i) {
        for (int j = 1; j < 20; ++j)
            colours.insert(shot.pixel(int((area.left() + area.width() * i / 20) * dpr),
                                      int((area.top() + area.height() * j / 20) * dpr)));
    }
    return int(colours.size());
}

} // namespace

class TestLivekitCallScreenGui : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (const QString missing = kv::test::missingLivekitParts(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    void peerFeaturedAndOwnPreviewMirrored()
    {
        QString error;
        auto server = kv::test::startLivekitServer(&error);
        QVERIFY2(server, qPrintable(error));
        const QString roomName = LivekitServer::uniqueName(QStringLiteral("screen"));

        kv::test::TestServices env;
        // The remembered camera is the one with colour bars: a picture whose sides differ.
        env.settings.values.insert(deviceSettingsKey(DeviceKind::Camera), QStringLiteral("cam-bars"));
        env.services.roomFactory = [](const room::RoomOptions &options) -> std::unique_ptr<room::RoomClient> {
            kv::test::TestMediaOptions media;
            media.cameras = {{QStringLiteral("cam-bars"), QStringLiteral("Testbeeld")}};
            room::RoomOptions small = options;
            small.camera.width = 640;
            small.camera.height = 360;
            room::lk::LivekitTimings timings;
            timings.connect = std::chrono::seconds(20);
            return std::make_unique<room::lk::LivekitRoom>(small, timings,
                                                           std::make_shared<kv::test::TestMediaDevices>(media));
        };

        NodePeer peer;
        QVERIFY2(peer.start(server->url(), server->token("guest", "Gast", roomName), &error), qPrintable(error));

        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.load(QUrl::fromLocalFile(QStringLiteral(KV_CALL_TEST_DIR "/call_window.qml")));
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        QVERIFY(window);
        const QVariantMap props{{"roomName", roomName},
                                {"title", "Teamoverleg"},
                                {"token", QString::fromLatin1(server->token("kv-me", "Karin", roomName))},
                                {"serverUrl", server->url()},
                                {"e2eeKey", ""},
                                {"joinUrl", ""},
                                {"inviteCode", ""}};
        QVariant pageVar;
        QMetaObject::invokeMethod(window, "openCall", Q_RETURN_ARG(QVariant, pageVar), Q_ARG(QVariant, props));
        auto *page = qvariant_cast<QQuickItem *>(pageVar);
        QVERIFY(page);
        auto *state = page->property("callState").value<LivekitCallState *>();
        QVERIFY(state);
        QVERIFY(QTest::qWaitForWindowExposed(window));

        QTRY_VERIFY_WITH_TIMEOUT(state->room() && state->room()->localParticipant(), 30'000);
        QVERIFY(peer.waitFor([](const QJsonObject &e) { return e.value("ev") == "joined" && e.value("identity") == "kv-me"; }));
        // Our microphone's tone would make us the speaker and so featured after the 3 s hold:
        // silent, we leave the large tile to the guest.
        room::Participant *me = state->room()->localParticipant();
        QTRY_VERIFY_WITH_TIMEOUT(!me->isMuted(), 20'000); // the call has switched it on
        state->toggleMic();
        QTRY_VERIFY_WITH_TIMEOUT(me->isMuted() && !me->speaking(), 20'000);
        QVERIFY(peer.publish(640, 360, 30, true));
        QTRY_VERIFY_WITH_TIMEOUT(state->featured() && state->featured()->identity() == "guest", 30'000);
        QTRY_VERIFY_WITH_TIMEOUT(visibleIn(visibleIn(window->contentItem(), "featuredTile"), "tileVideo"), 20'000);
        QQuickItem *strip = visibleIn(window->contentItem(), "participantStrip");
        QVERIFY(strip);
        QTRY_VERIFY_WITH_TIMEOUT(visibleIn(strip, "tileVideo"), 20'000);
        QTest::qWait(3'000); // frames on both

        // Our bars run white, yellow, cyan, green, magenta, red, blue from the left; mirrored,
        // magenta stands left of the middle and cyan right of it.
        const QImage shot = window->grabWindow();
        if (const QString dir = qEnvironmentVariable("KV_SCREENSHOT_DIR"); !dir.isEmpty())
            shot.save(dir + QStringLiteral("/devices-call-screen.png"));
        QQuickItem *own = visibleIn(strip, "tileVideo");
        const QRectF area = own->mapRectToScene(QRectF(0, 0, own->width(), own->height()));
        const qreal dpr = shot.devicePixelRatio();
        const QColor left = shot.pixelColor((area.left() + area.width() * 0.3) * dpr, area.center().y() * dpr);
        const QColor right = shot.pixelColor((area.left() + area.width() * 0.7) * dpr, area.center().y() * dpr);
        const QString seen = QStringLiteral("left %1, right %2").arg(left.name(), right.name());
        QVERIFY2(left.red() > left.green() + 60 && left.blue() > left.green() + 60, qPrintable(seen)); // magenta
        QVERIFY2(right.green() > right.red() + 60 && right.blue() > right.red() + 60, qPrintable(seen)); // cyan

        // The peer's moving pattern is drawn, not only its tile.
        auto framesOfGuest = [&] { // what reaches a sink of our own meanwhile, for the failure text
            room::Track *track = state->_videoFor(state->featured());
            if (!track)
                return QStringLiteral("no track");
            QVideoSink sink;
            int frames = 0;
            QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [&] { ++frames; });
            track->addVideoSink(&sink);
            QTest::qWait(2'000);
            track->removeVideoSink(&sink);
            return QStringLiteral("%1 frames in 2 s reach a sink of the guest's track (a %2 track)")
                .arg(frames)
                .arg(track->kind() == room::TrackKind::Video ? "video" : "audio");
        };
        qInfo() << framesOfGuest();
        // The featured tile is looked up afresh: its delegate may have been made again since.
        auto featuredVideo = [&]() -> QQuickItem * {
            QQuickItem *tile = visibleIn(window->contentItem(), "featuredTile");
            return tile ? visibleIn(tile, "tileVideo") : nullptr;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(featuredVideo() && coloursIn(window->grabWindow(), featuredVideo()) > 20,
                                  qPrintable(framesOfGuest()), 10'000);
        state->setShown(false);
    }
};

// Video is drawn only on a real display: the test brings its own Xvfb and the xcb platform.
int main(int argc, char *argv[])
{
    kv::test::XvfbProcess xvfb;
    if (xvfb.start()) {
        qputenv("DISPLAY", xvfb.displayName());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qWarning("no Xvfb: the pictures cannot be checked");
    }
    QGuiApplication app(argc, argv);
    TestLivekitCallScreenGui test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_livekit_call_screen_gui.moc"
