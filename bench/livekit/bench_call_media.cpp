// A call of one minute on a real livekit-server: two guests (official Node SDK peers) each send
// a 1280x720 30-fps camera and a tone; the measured side joins, publishes its own 720p30
// camera and microphone and receives and decodes both guests' video and audio. Measured over
// the minute, for every process of the side (its process and all it started):
//   time per run        CPU seconds (ratio: against the web client)
//   peak_rss_MB         sum of the processes' peak resident sizes (VmHWM)
//   rss_ratio           that against the web client's
//   video_in_frames_per_s  frames the side decoded from both guests together (60 = all)
// Sides, one after the other against the same two guests:
//   call_media/reference  LiveKit's web client (livekit-client) in Debian's headless Chromium
//                         with fake camera and microphone (tools/webpeer), decoding without
//                         painting (no video element)
//   call_media/ours       our room client (LivekitRoom, generated camera and tone, as cheap to
//                         make as the guests': a bar crossing a still background, 48 kHz mono), each remote
//                         camera handed to a QVideoSink as a tile gets it, sound to a fakesink;
//                         a child process of this program, so that it is measured alone
//   call_media/node_sdk   the official Node SDK peer (tools/peer) doing the same
//   call_media/app_memory the whole application (call_app_side.h) in the same call after
//                         idling in its hub with the media framework readied, as the app
//                         readies it once the hub shows: idle_rss_MB (resident in the hub),
//                         call_peak_rss_MB (its peak by the end of the call) and call_adds_MB
//                         (the difference), of its own process
//   call_media/app_republish the whole application in the call while both guests stop and
//                         start their cameras KV_BENCH_REPUBLISH_ROUNDS times (4), 8 s apart:
//                         rss_before_MB, rss_after_MB and adds_per_round_MB (what one round
//                         leaves in its resident size), threads_before, threads_after and
//                         threads_per_round (what one round leaves of its threads); the time
//                         is the rounds' wall time
// KV_BENCH_CALL_SECONDS shortens the minute (for trying the bench out); KV_BENCH_SIDE_WRAPPER
// runs our sides under a profiler; KV_BENCH_SINGLE_PC_PATH= (set, empty) has our sides join on
// /rtc with two peer connections instead of one on /rtc/v1.
#include "call_app_side.h"
#include "livekit_fixture.h"
#include "platform/livekit/livekit_room.h"
#include "process_tree.h"
#include "test_media_devices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QVideoSink>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

using namespace kv::room;
using kv::test::LivekitServer;
using kv::test::NodePeer;
using kv::test::PeerKind;

namespace {

// How a side of ours, started as a child process, gets its token.
constexpr char kSideTokenEnv[] = "KV_BENCH_SIDE_TOKEN";

const QStringList kGuests{QStringLiteral("guest-a"), QStringLiteral("guest-b")};

int callSeconds()
{
    const int s = qEnvironmentVariableIntValue("KV_BENCH_CALL_SECONDS");
    return s > 0 ? s : 60;
}

// ---- the measured side of our own client, run as a child process -----------------------

struct FrameCounter {
    QVideoSink sink;
    qint64 frames = 0;
    FrameCounter()
    {
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [this] { ++frames; });
    }
};

// Joins, publishes camera and microphone and shows every remote camera in a sink; writes
// "frames <identity>=<n> …" every second; leaves when its input closes.
int ourSide(const QString &url, const QString &token)
{
    const lk::LivekitTimings timings = benchSideTimings();
    kv::test::TestMediaOptions media;
    media.cheapSources = true; // like the guests' sources: making the picture and tone costs next to nothing
    lk::LivekitRoom room(RoomOptions{}, timings, std::make_shared<kv::test::TestMediaDevices>(media));
    try {
        kv::test::runTask(room.connect(url, token));
        kv::test::runTask(room.setMicrophoneEnabled(true));
        kv::test::runTask(room.setCameraEnabled(true));
    } catch (const std::exception &e) {
        std::printf("error %s\n", e.what());
        std::fflush(stdout);
        return 2;
    }
    // One sink per camera track, as a tile follows its publication's track: a guest that
    // publishes again, or whose stream moves to a new decoder, gets a new one.
    struct Shown {
        QString identity;
        QPointer<Track> track;
        std::unique_ptr<FrameCounter> counter;
    };
    std::map<const Track *, Shown> shown;
    QMap<QString, qint64> retired; // frames of tracks that are gone, by identity
    auto attach = [&] {
        for (auto it = shown.begin(); it != shown.end();) {
            if (it->second.track) {
                ++it;
                continue;
            }
            retired[it->second.identity] += it->second.counter->frames; // its address may come again
            it = shown.erase(it);
        }
        for (Participant *p : room.remoteParticipants()) {
            for (Publication *pub : p->publications()) {
                if (pub->source() != TrackSource::Camera || !pub->track() || shown.count(pub->track()))
                    continue;
                Shown s{p->identity(), pub->track(), std::make_unique<FrameCounter>()};
                pub->track()->addVideoSink(&s.counter->sink);
                shown[pub->track()] = std::move(s);
            }
        }
    };
    QObject::connect(&room, &RoomClient::changed, &room, attach);
    attach();
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, &room, [&] {
        attach(); // a track can arrive on its publication without a change of the room
        QMap<QString, qint64> frames = retired;
        for (const auto &[track, s] : shown)
            frames[s.identity] += s.counter->frames;
        QByteArray line = "frames";
        for (auto it = frames.cbegin(); it != frames.cend(); ++it)
            line += ' ' + it.key().toUtf8() + '=' + QByteArray::number(it.value());
        std::printf("%s\n", line.constData());
        std::fflush(stdout);
    });
    report.start(1000);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &room, [&] {
        char buffer[256];
        if (::read(0, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    QCoreApplication::exec();
    try {
        kv::test::runTask(room.disconnect());
    } catch (...) {
    }
    return 0;
}

// ---- the parent: server, guests, and the sides as seen from outside ---------------------

struct Call {
    std::unique_ptr<LivekitServer> server;
    QString room;
    std::vector<std::unique_ptr<NodePeer>> guests;
    QString error;
};

std::unique_ptr<Call> g_call; // ended before the application, so its server and guests stop

Call *call()
{
    static Call *c = [] {
        g_call = std::make_unique<Call>();
        Call *c = g_call.get();
        c->error = kv::test::missingLivekitParts();
        if (!c->error.isEmpty())
            return c;
        c->server = kv::test::startLivekitServer(&c->error);
        if (!c->server)
            return c;
        c->room = LivekitServer::uniqueName(QStringLiteral("bench-call"));
        for (const QString &identity : kGuests) {
            auto peer = std::make_unique<NodePeer>();
            if (!peer->start(c->server->url(), c->server->token(identity, identity, c->room), &c->error)) {
                c->error = QStringLiteral("guest %1 did not start: %2").arg(identity, c->error + peer->log());
                c->server.reset();
                return c;
            }
            c->guests.push_back(std::move(peer));
        }
        return c;
    }();
    return c;
}

// Frames decoded so far from each guest's camera, or nothing when the side cannot say.
using FrameReader = std::function<std::optional<QHash<QString, qint64>>()>;

double g_referenceRss = 0;

// The guests publish camera and microphone once, before the first side joins: every side
// joins a call whose guests are already sending, as a user mostly does, and asks for the key
// frame it needs (a restart for each side made every side but the first also see both guests
// publish anew in its call, which call_media/app_republish measures on its own).
bool publishGuests()
{
    static const bool published = [] {
        for (const auto &guest : call()->guests) {
            if (!guest->publish(1280, 720, 30, true))
                return false;
        }
        return true;
    }();
    return published;
}

void measure(benchmark::State &state, qint64 pid, const FrameReader &frames, bool isReference)
{
    if (!publishGuests()) {
        state.SkipWithError("the guests did not publish");
        return;
    }
    // Both guests' pictures arrive before the minute starts.
    std::optional<QHash<QString, qint64>> first;
    const bool flowing = QTest::qWaitFor([&] {
        first = frames();
        return first && first->value(kGuests[0]) > 0 && first->value(kGuests[1]) > 0;
    }, 60'000);
    if (!flowing) {
        state.SkipWithError("the side received no video from both guests");
        return;
    }
    const QHash<int, double> before = kv::bench::cpuSecondsOf(kv::bench::processTree(int(pid)));
    QTest::qWait(callSeconds() * 1000);
    const QList<int> tree = kv::bench::processTree(int(pid));
    const double cpu = kv::bench::cpuSpent(before, kv::bench::cpuSecondsOf(tree));
    const double rss = kv::bench::peakRssMB(tree);
    const std::optional<QHash<QString, qint64>> last = frames();
    if (!last) {
        state.SkipWithError("the side stopped answering");
        return;
    }
    qint64 decoded = 0;
    for (const QString &g : kGuests)
        decoded += last->value(g) - first->value(g);
    state.SetIterationTime(cpu);
    state.counters["peak_rss_MB"] = rss;
    state.counters["processes"] = double(tree.size());
    state.counters["video_in_frames_per_s"] = double(decoded) / callSeconds();
    if (isReference)
        g_referenceRss = rss;
    if (g_referenceRss > 0)
        state.counters["rss_ratio"] = rss / g_referenceRss;
}

void peerSide(benchmark::State &state, PeerKind kind)
{
    Call *c = call();
    if (!c->server) {
        state.SkipWithError(qPrintable(c->error));
        return;
    }
    if (QString why; !NodePeer::available(kind, &why)) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    for (auto _ : state) {
        const QString identity = kind == PeerKind::Web ? QStringLiteral("side-web") : QStringLiteral("side-node");
        NodePeer peer;
        QString error;
        kv::test::PeerOptions options;
        options.kind = kind;
        if (!peer.start(c->server->url(), c->server->token(identity, identity, c->room), options, &error) ||
            !peer.publish(1280, 720, 30, true)) {
            state.SkipWithError(qPrintable(error + peer.log()));
            return;
        }
        measure(state, peer.processId(), [&]() -> std::optional<QHash<QString, qint64>> {
            const auto counts = peer.counts();
            if (!counts)
                return std::nullopt;
            QHash<QString, qint64> frames;
            for (const QString &g : kGuests)
                frames.insert(g, counts->track(g, QStringLiteral("camera")).frames);
            return frames;
        }, kind == PeerKind::Web);
        peer.command({{"cmd", "leave"}});
        peer.waitForExit(15'000);
    }
}

// A side of ours as a child process, read line by line: "frames …" reports, other words
// as they come.
struct SideProcess {
    QProcess process;
    QHash<QString, qint64> latest;
    bool reported = false; // a "frames" line came
    QSet<QByteArray> said; // the other lines' first words

    // The token goes through the environment: on the command line, ps would show it.
    SideProcess(const QStringList &arguments, const QByteArray &token)
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (!line.startsWith("frames")) {
                    said.insert(line.split(' ').value(0));
                    std::fprintf(stderr, "our side: %s\n", line.constData());
                    continue;
                }
                reported = true;
                for (const QByteArray &pair : line.split(' ').mid(1)) {
                    const QList<QByteArray> kv = pair.split('=');
                    if (kv.size() == 2)
                        latest.insert(QString::fromUtf8(kv[0]), kv[1].toLongLong());
                }
            }
        });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kSideTokenEnv), QString::fromLatin1(token));
        process.setProcessEnvironment(env);
        // For profiling: KV_BENCH_SIDE_WRAPPER="heaptrack" or "perf record -g -o …" runs the
        // side under it (the figures then include the tool).
        QStringList command = qEnvironmentVariable("KV_BENCH_SIDE_WRAPPER").split(' ', Qt::SkipEmptyParts);
        command << QCoreApplication::applicationFilePath() << arguments;
        process.start(command.takeFirst(), command);
    }
    ~SideProcess()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(15'000))
            process.kill();
    }

    FrameReader frames()
    {
        return [this]() -> std::optional<QHash<QString, qint64>> {
            if (process.state() != QProcess::Running || !reported)
                return std::nullopt;
            return latest;
        };
    }
};

void ours(benchmark::State &state)
{
    Call *c = call();
    if (!c->server) {
        state.SkipWithError(qPrintable(c->error));
        return;
    }
    for (auto _ : state) {
        SideProcess side({QStringLiteral("--our-side"), c->server->url()},
                         c->server->token(QStringLiteral("side-ours"), QStringLiteral("side-ours"), c->room));
        // In the call with camera and microphone on once it reports.
        if (!side.process.waitForStarted(10'000) || !QTest::qWaitFor([&] { return side.reported; }, 60'000)) {
            state.SkipWithError("our side did not start");
            return;
        }
        measure(state, side.process.processId(), side.frames(), false);
    }
}

// The whole application: its resident size idle in the hub, then its peak in the same call.
void appMemory(benchmark::State &state)
{
    Call *c = call();
    if (!c->server) {
        state.SkipWithError(qPrintable(c->error));
        return;
    }
    for (auto _ : state) {
        SideProcess side({QStringLiteral("--app-side"), c->server->url(), c->room},
                         c->server->token(QStringLiteral("side-app"), QStringLiteral("side-app"), c->room));
        if (!side.process.waitForStarted(10'000) || !QTest::qWaitFor([&] { return side.said.contains("hub"); }, 60'000)) {
            state.SkipWithError("the app did not show its hub");
            return;
        }
        QTest::qWait(10'000); // the hub settles: its version check answered, its frames drawn
        const qint64 pid = side.process.processId();
        const double idle = kv::bench::statusMB(int(pid), "VmRSS");
        side.process.write("call\n");
        if (!QTest::qWaitFor([&] { return side.reported; }, 60'000)) {
            state.SkipWithError("the app did not open the call");
            return;
        }
        measure(state, pid, side.frames(), false);
        // Its own process only: the reference backend it started is no part of the app.
        const double peak = kv::bench::statusMB(int(pid), "VmHWM");
        state.counters["idle_rss_MB"] = idle;
        state.counters["call_peak_rss_MB"] = peak;
        state.counters["call_adds_MB"] = peak - idle;
    }
}

// The whole application in the call while both guests stop and start their cameras a few
// times (as a guest does who switches a screen share or rejoins): what each round leaves in
// the app's resident size once the new streams are shown.
void appRepublish(benchmark::State &state)
{
    Call *c = call();
    if (!c->server) {
        state.SkipWithError(qPrintable(c->error));
        return;
    }
    const int rounds = qMax(1, qEnvironmentVariableIntValue("KV_BENCH_REPUBLISH_ROUNDS") ?: 4);
    for (auto _ : state) {
        SideProcess side({QStringLiteral("--app-side"), c->server->url(), c->room},
                         c->server->token(QStringLiteral("side-republish"), QStringLiteral("side-republish"), c->room));
        if (!side.process.waitForStarted(10'000) || !QTest::qWaitFor([&] { return side.said.contains("hub"); }, 60'000)) {
            state.SkipWithError("the app did not show its hub");
            return;
        }
        side.process.write("call\n");
        const qint64 pid = side.process.processId();
        // Frames from both guests, then what they are once a few seconds of them have been shown.
        auto framesFromBoth = [&](const QHash<QString, qint64> &after) {
            return QTest::qWaitFor([&] {
                return side.reported && side.latest.value(kGuests[0]) > after.value(kGuests[0]) &&
                       side.latest.value(kGuests[1]) > after.value(kGuests[1]);
            }, 60'000);
        };
        if (!publishGuests() || !framesFromBoth({})) {
            state.SkipWithError("the app received no video from both guests");
            return;
        }
        QTest::qWait(8'000);
        const double before = kv::bench::statusMB(int(pid), "VmRSS");
        const int threadsBefore = kv::bench::threadCount(int(pid));
        QElapsedTimer elapsed;
        elapsed.start();
        for (int round = 0; round < rounds; ++round) {
            for (const auto &guest : c->guests)
                guest->unpublish();
            QTest::qWait(500); // the last frames of the old tracks come in
            const QHash<QString, qint64> seen = side.latest;
            for (const auto &guest : c->guests) {
                if (!guest->publish(1280, 720, 30, true)) {
                    state.SkipWithError("a guest did not publish again");
                    return;
                }
            }
            if (!framesFromBoth(seen)) {
                state.SkipWithError("the app showed no video of the new tracks");
                return;
            }
            QTest::qWait(8'000);
        }
        const double after = kv::bench::statusMB(int(pid), "VmRSS");
        const int threadsAfter = kv::bench::threadCount(int(pid));
        state.SetIterationTime(double(elapsed.elapsed()) / 1000);
        state.counters["rss_before_MB"] = before;
        state.counters["rss_after_MB"] = after;
        state.counters["adds_per_round_MB"] = (after - before) / rounds;
        state.counters["threads_before"] = threadsBefore;
        state.counters["threads_after"] = threadsAfter;
        state.counters["threads_per_round"] = double(threadsAfter - threadsBefore) / rounds;
        state.counters["rounds"] = rounds;
    }
}

void reference(benchmark::State &state) { peerSide(state, PeerKind::Web); }
void nodeSdk(benchmark::State &state) { peerSide(state, PeerKind::Node); }

} // namespace

BENCHMARK(reference)->Name("call_media/reference")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(ours)->Name("call_media/ours")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(nodeSdk)->Name("call_media/node_sdk")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(appMemory)->Name("call_media/app_memory")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(appRepublish)->Name("call_media/app_republish")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char **argv)
{
    const QString sideToken = qEnvironmentVariable(kSideTokenEnv);
    if (argc == 3 && qstrcmp(argv[1], "--our-side") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return ourSide(QString::fromUtf8(argv[2]), sideToken);
    }
    if (argc == 4 && qstrcmp(argv[1], "--app-side") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return callAppSide(QString::fromUtf8(argv[2]), sideToken, QString::fromUtf8(argv[3]));
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_call.reset();
    return 0;
}
