// Joining as the user sees it. One meeting on the reference backend, its room on a local
// livekit-server; 20 joins of each kind, medians. The app runs on an Xvfb of its own and beside
// a private PulseAudio.
//   app_join/reference      LiveKit's web client in headless Chromium: its room.connect, timed in
//                           the page (token in hand, no backend).
//   app_join/button         our app on the real QML, with a generated camera and microphone:
//                           "Deelnemen" pressed with the meeting code in the field, until the
//                           first frame that is drawn with the call's status "Verbonden"
//                           (backend token, call page, room connect).
// With a Node SDK guest in the room publishing 640x360 video:
//   first_frame/reference   the web client: kvStart to the first frame of the guest's video it
//                           presents.
//   first_frame/button      our app: "Deelnemen" pressed to the first frame of the guest's video
//                           reaching the sink of its tile.
// A join that fails ends the program with the reason (exit status 1): libbenchmark 1.7.1 aborts
// when one repetition of several reports an error, so SkipWithError is not used here.
#include "backend_process.h"
#include "livekit_fixture.h"
#include "platform/livekit/livekit_room.h"
#include "platform/livekit/livekit_room_factory.h"
#include "qml_test_app.h"
#include "screens/livekit_call_state.h"
#include "screens/meeting_hub_state.h"
#include "test_media_devices.h"
#include "test_services.h"
#include "xvfb_process.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <unistd.h>
#include <vector>

using namespace kv;
using kv::test::NodePeer;

namespace {

constexpr int kTimeoutMs = 30'000;

struct Stack {
    std::unique_ptr<test::LivekitServer> livekit;
    test::BackendProcess backend;
    test::TestServices env;
    QString code;     // the meeting's code, typed into the field
    QString roomName; // the LiveKit room the code leads to
    std::unique_ptr<NodePeer> guest; // publishing video, for first_frame/*
};
Stack *g_stack = nullptr;
int g_counter = 0;

struct BenchFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const QString &why)
{
    throw BenchFailure(why.toStdString());
}

QString startStack(Stack &s)
{
    QString error;
    s.livekit = test::startLivekitServer(&error);
    if (!s.livekit)
        return error;
    test::BackendProcess::Options options;
    options.livekitUrl = s.livekit->url();
    options.livekitApiKey = QString::fromLatin1(test::LivekitServer::kApiKey);
    options.livekitApiSecret = QString::fromLatin1(test::LivekitServer::kApiSecret);
    if (!s.backend.start(options))
        return QStringLiteral("backend: ") + QString::fromUtf8(s.backend.log().right(500));
    s.env.services.config = s.backend.config();
    // Generated camera and microphone, as a user with both has them: without a camera the
    // status turns from "Verbonden" to "Fout: geen camera gevonden" within milliseconds, often
    // before a frame shows it. Sound goes to the private PulseAudio server.
    s.env.services.roomFactory = [](const room::RoomOptions &options) -> std::unique_ptr<room::RoomClient> {
        test::TestMediaOptions media;
        media.cheapSources = true;
        media.pulseServer = qEnvironmentVariable("KV_PULSE_SERVER");
        return std::make_unique<room::lk::LivekitRoom>(options, room::lk::LivekitTimings{},
                                                       std::make_shared<test::TestMediaDevices>(media));
    };
    s.env.services.roomPrepare = room::prepareLivekitJoin;
    s.env.settings.values.insert(QStringLiteral("display_name"), QStringLiteral("Anne"));
    // A meeting without a key (as the web site can make them): its code alone joins, and media
    // flows (the app carries no media in keyed meetings yet).
    QNetworkRequest create(QUrl(s.backend.baseUrl() + QStringLiteral("/api/meet.php?action=create&e2ee=0&title=Meetlat")));
    create.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    create.setRawHeader("X-Host-Secret", options.hostPassword.toUtf8());
    QNetworkReply *reply = s.env.network.post(create, QByteArray());
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, kTimeoutMs))
        return QStringLiteral("no meeting made");
    s.code = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("code")).toString();
    reply->deleteLater();
    if (s.code.isEmpty())
        return QStringLiteral("no meeting made");
    // The room the code leads to, as the hub hands it to the call page.
    MeetingHubState hub;
    QVariantMap params;
    QObject::connect(&hub, &MeetingHubState::openCall, &hub, [&params](const QVariantMap &p) { params = p; });
    QCoro::waitFor(hub._joinByCode(s.code));
    s.roomName = params.value(QStringLiteral("roomName")).toString();
    return s.roomName.isEmpty() ? QStringLiteral("the code led to no room") : QString();
}

// Web client joins of the meeting's room; `event` is "connected" or "first_frame".
void webClient(benchmark::State &state, const QString &event)
{
    if (QString why; !NodePeer::available(test::PeerKind::Web, &why))
        fail(why);
    for (auto _ : state) {
        NodePeer peer;
        QString error;
        const QString identity = QStringLiteral("web-%1").arg(++g_counter);
        test::PeerOptions options;
        options.kind = test::PeerKind::Web;
        if (!peer.start(g_stack->livekit->url(), g_stack->livekit->token(identity, identity, g_stack->roomName), options,
                        &error))
            fail(error);
        const auto seen = peer.waitForEvent(event, kTimeoutMs);
        if (!seen)
            fail(QStringLiteral("web client: no %1").arg(event));
        state.SetIterationTime(seen->value(QStringLiteral("ms")).toDouble() / 1000.0);
        peer.command({{"cmd", "leave"}});
        peer.waitForExit();
    }
}

// The event loop runs for `ms`, as the app's own would (QTest::qWait sleeps between passes).
void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Delegates are items of their view, not QObject children of it: the item tree is walked.
void collectNamed(QQuickItem *item, const QString &name, QList<QQuickItem *> &out)
{
    if (item->objectName() == name)
        out.append(item);
    for (QQuickItem *child : item->childItems())
        collectNamed(child, name, out);
}

// Watches the window for what ends a join: a frame drawn with the status "Verbonden", or a
// remote participant's tile whose sink has its first video frame.
class JoinWatch : public QObject {
public:
    enum class Until { Connected, RemoteFrame };
    JoinWatch(QQuickWindow *window, Until until)
        : m_window(window)
        , m_until(until)
    {
        connect(window, &QQuickWindow::afterAnimating, this, &JoinWatch::look);
        connect(window, &QQuickWindow::frameSwapped, this, [this] {
            if (m_connectedInFrame)
                reached();
        }, Qt::DirectConnection);
    }
    void start() { m_clock.start(); }
    // Nanoseconds from start() to the end, or 0 while not there.
    qint64 end() const { return m_end; }
    // Runs the event loop, as the app's own does, until the end or `timeoutMs`; false at the
    // time-out. (QTest::qWaitFor sleeps 10 ms between its passes, and every step of the join
    // on this thread waited behind those sleeps.)
    bool waitForEnd(int timeoutMs)
    {
        if (m_end != 0)
            return true;
        QEventLoop loop;
        m_loop = &loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        m_loop = nullptr;
        return m_end != 0;
    }

private:
    // From the GUI thread or the render thread (frameSwapped).
    void reached()
    {
        qint64 none = 0;
        if (m_end.compare_exchange_strong(none, m_clock.nsecsElapsed()))
            QMetaObject::invokeMethod(this, [this] {
                if (m_loop)
                    m_loop->quit();
            }, Qt::QueuedConnection);
    }

    void look()
    {
        if (m_end != 0)
            return;
        if (m_until == Until::Connected) {
            auto *call = m_window->findChild<LivekitCallState *>();
            // Our tile may hide the status text, and then its change alone draws nothing: the
            // frame is asked for, so that the first one after the change is what is timed.
            if (call && !m_statusWatched) {
                m_statusWatched = true;
                connect(call, &LivekitCallState::statusChanged, m_window, &QQuickWindow::update);
            }
            m_connectedInFrame = call && call->status() == QLatin1String("Verbonden");
            return;
        }
        // Each sink is watched from the frame its tile is drawn in; a frame counts when its
        // tile shows a track that is not one of ours. (Whether a tile is mirrored does not
        // tell: the own tile is mirrored only once the camera is on, and its first preview
        // frame would end the wait.)
        QList<QQuickItem *> videos;
        collectNamed(m_window->contentItem(), QStringLiteral("tileVideo"), videos);
        for (QQuickItem *video : videos) {
            QQuickItem *tile = video->parentItem(); // the tile, or what holds the video in it
            while (tile && !tile->property("videoTrack").isValid())
                tile = tile->parentItem();
            auto *sink = video->property("videoSink").value<QVideoSink *>();
            if (!tile || !sink || m_watched.contains(sink))
                continue;
            m_watched.append(sink);
            const QPointer<QQuickItem> watchedTile = tile;
            // (Frames may still come while the app goes, after the end.)
            auto isGuests = [this, watchedTile](const QVideoFrame &frame) {
                return m_end == 0 && frame.isValid() && watchedTile
                       && guestTrack(watchedTile->property("videoTrack").value<QObject *>());
            };
            if (isGuests(sink->videoFrame())) {
                reached();
                return;
            }
            connect(sink, &QVideoSink::videoFrameChanged, this, [this, isGuests](const QVideoFrame &frame) {
                if (isGuests(frame))
                    reached();
            }, Qt::DirectConnection);
        }
    }

    // A track of a participant other than us.
    bool guestTrack(QObject *track) const
    {
        const auto *call = m_window ? m_window->findChild<LivekitCallState *>() : nullptr;
        const room::Participant *me = call && call->room() ? call->room()->localParticipant() : nullptr;
        if (!track || !me)
            return false;
        for (const room::Publication *pub : me->publications()) {
            if (pub->track() == track)
                return false;
        }
        return true;
    }

    QPointer<QQuickWindow> m_window;
    Until m_until;
    QElapsedTimer m_clock;
    QEventLoop *m_loop = nullptr;
    std::atomic<qint64> m_end{0};
    std::atomic<bool> m_connectedInFrame{false};
    QList<QVideoSink *> m_watched;
    bool m_statusWatched = false;
};

void appJoins(benchmark::State &state, JoinWatch::Until until)
{
    for (auto _ : state) {
        auto app = std::make_unique<test::QmlApp>();
        QObject *hubPage = nullptr;
        if (!app->window || !QTest::qWaitFor([&] { return (hubPage = app->find(QStringLiteral("meetingHubScreen"))); }))
            fail(QStringLiteral("the hub did not show"));
        auto *hub = hubPage->property("hubState").value<MeetingHubState *>();
        auto *button = qobject_cast<QQuickItem *>(app->find(QStringLiteral("joinButton")));
        if (!hub || !button)
            fail(QStringLiteral("no join field or button"));
        hub->setProperty("_codeField", g_stack->code);
        runEventLoop(500); // as a user looks at the hub before pressing: what it does after its first frame is done
        JoinWatch watch(app->window, until);
        watch.start();
        QTest::mouseClick(app->window, Qt::LeftButton, {}, button->mapToScene(button->boundingRect().center()).toPoint());
        if (!watch.waitForEnd(kTimeoutMs)) {
            // What the call said by then tells a join that failed from one that was not drawn.
            const auto *call = app->window->findChild<LivekitCallState *>();
            const QString status = call ? call->status() : QStringLiteral("(no call page)");
            const QString what = until == JoinWatch::Until::Connected ? QStringLiteral("no \"Verbonden\" drawn")
                                                                     : QStringLiteral("no remote video frame");
            fail(what + QStringLiteral(", status \"") + status + QStringLiteral("\""));
        }
        state.SetIterationTime(double(watch.end()) / 1e9);
        app.reset(); // leaves the call
        runEventLoop(300);
    }
}

void joinWeb(benchmark::State &state) { webClient(state, QStringLiteral("connected")); }
void joinApp(benchmark::State &state) { appJoins(state, JoinWatch::Until::Connected); }

void guestPublishing()
{
    if (g_stack->guest)
        return;
    auto guest = std::make_unique<NodePeer>();
    QString error;
    if (!guest->start(g_stack->livekit->url(), g_stack->livekit->token("guest", "Gast", g_stack->roomName), &error) ||
        !guest->publish(640, 360, 30, false))
        fail(QStringLiteral("guest: ") + error + guest->lastError());
    g_stack->guest = std::move(guest);
}
void firstFrameWeb(benchmark::State &state)
{
    guestPublishing();
    webClient(state, QStringLiteral("first_frame"));
}
void firstFrameApp(benchmark::State &state)
{
    guestPublishing();
    appJoins(state, JoinWatch::Until::RemoteFrame);
}

} // namespace

BENCHMARK(joinWeb)->Name("app_join/reference")->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);
BENCHMARK(joinApp)->Name("app_join/button")->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);
BENCHMARK(firstFrameWeb)->Name("first_frame/reference")->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);
BENCHMARK(firstFrameApp)->Name("first_frame/button")->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The call plays sound: without an output its pipeline never starts, so the bench runs
    // beside a private PulseAudio as the interop tests do (once; the script runs the command
    // as it is where pulseaudio is missing).
    if (!qEnvironmentVariableIsSet("KV_PULSE_SERVER") && !qEnvironmentVariableIsSet("KV_BENCH_PULSE_TRIED")) {
        qputenv("KV_BENCH_PULSE_TRIED", "1");
        std::vector<char *> args{const_cast<char *>(KV_BENCH_SOURCE_DIR "/scripts/with-pulseaudio")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execv(args[0], args.data());
        perror("with-pulseaudio");
    }
    qputenv("KV_SOURCE_DIR", KV_BENCH_SOURCE_DIR);
    // Video reaches the tiles only on a real display: an Xvfb of its own, as the call screen's
    // interop test has.
    test::XvfbProcess xvfb;
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        // as asked (offscreen: no video reaches the tiles)
    } else if (xvfb.start()) {
        qputenv("DISPLAY", xvfb.displayName());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        fprintf(stderr, "bench_app_join: no Xvfb, offscreen (no video reaches the tiles there)\n");
    }
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    if (const QString missing = test::missingLivekitParts(); !missing.isEmpty()) {
        fprintf(stderr, "bench_app_join: %s\n", qPrintable(missing));
        return 1;
    }
    Stack stack;
    if (const QString error = startStack(stack); !error.isEmpty()) {
        fprintf(stderr, "bench_app_join: %s\n", qPrintable(error));
        return 1;
    }
    g_stack = &stack;
    benchmark::Initialize(&argc, argv);
    int status = 0;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const BenchFailure &failure) {
        fprintf(stderr, "bench_app_join: %s\n", failure.what());
        status = 1;
    }
    benchmark::Shutdown();
    if (stack.guest) {
        stack.guest->command({{"cmd", "leave"}});
        stack.guest->waitForExit();
    }
    return status;
}
