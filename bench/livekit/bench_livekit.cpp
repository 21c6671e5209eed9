// Join time and reliable data round trip: our room client ("ours") against the official
// LiveKit Node SDK ("reference"), both on one livekit-server on loopback.
//   join/*: from connect() to joined with the primary peer connection up (the SDK's
//           room.connect, timed inside the Node process, so process start-up is left out;
//           join/web_client: LiveKit's web client's room.connect, timed in the Chromium page).
//   rtt/*:  a reliable packet to a second client of the same kind, which sends it straight back.
// Every figure is the median of 20 runs; the rtt pairs are set up once.
#include "livekit_fixture.h"
#include "platform/livekit/livekit_room.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QJsonObject>
#include <QTest>
#include <benchmark/benchmark.h>

using namespace kv::room;
using kv::test::LivekitServer;
using kv::test::NodePeer;

namespace {

LivekitServer *g_server = nullptr;
int g_counter = 0;

QString fresh(const char *prefix)
{
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(++g_counter);
}

bool connectRoom(lk::LivekitRoom &room, const QString &identity, const QString &roomName)
{
    try {
        kv::test::runTask(room.connect(g_server->url(), QString::fromLatin1(g_server->token(identity, identity, roomName))));
        return true;
    } catch (const std::exception &e) {
        qWarning("connect failed: %s", e.what());
        return false;
    }
}

void joinOurs(benchmark::State &state)
{
    for (auto _ : state) {
        lk::LivekitRoom room(RoomOptions{});
        QElapsedTimer clock;
        clock.start();
        if (!connectRoom(room, fresh("kv"), fresh("join"))) {
            state.SkipWithError("connect failed");
            return;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        kv::test::runTask(room.disconnect());
    }
}

void joinPeer(benchmark::State &state, kv::test::PeerKind kind)
{
    if (QString why; !NodePeer::available(kind, &why)) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    for (auto _ : state) {
        NodePeer peer;
        QString error;
        const QString identity = fresh(kind == kv::test::PeerKind::Web ? "web" : "node");
        kv::test::PeerOptions options;
        options.kind = kind;
        if (!peer.start(g_server->url(), g_server->token(identity, identity, fresh("join")), options, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        state.SetIterationTime(peer.waitForEvent("connected")->value("ms").toDouble() / 1000.0);
        peer.command({{"cmd", "leave"}});
        peer.waitForExit();
    }
}

void joinReference(benchmark::State &state) { joinPeer(state, kv::test::PeerKind::Node); }
// LiveKit's web client in headless Chromium: its room.connect, timed in the page.
void joinWebClient(benchmark::State &state) { joinPeer(state, kv::test::PeerKind::Web); }

// Two of our clients in one room; the second sends every packet straight back. Made once
// and kept for all repetitions.
struct OurPair {
    lk::LivekitRoom a{RoomOptions{}}, b{RoomOptions{}};
    QByteArray lastBack;
    QEventLoop *waiting = nullptr; // an event loop, not a polling wait: polls add 10 ms steps
    bool ready = false;

    bool roundTrip(const QByteArray &ping)
    {
        QEventLoop loop;
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        waiting = &loop;
        a.publishData(ping, true);
        if (lastBack != ping)
            loop.exec();
        waiting = nullptr;
        return lastBack == ping;
    }

    OurPair()
    {
        const QString roomName = fresh("rtt");
        if (!connectRoom(a, fresh("kv-a"), roomName) || !connectRoom(b, fresh("kv-b"), roomName))
            return;
        QObject::connect(&b, &RoomClient::dataReceived, &b, [this](const QByteArray &p, Participant *) { b.publishData(p, true); });
        QObject::connect(&a, &RoomClient::dataReceived, &a, [this](const QByteArray &p, Participant *) {
            lastBack = p;
            if (waiting)
                waiting->quit();
        });
        // Both must know each other, or packets wait for the join announcement.
        ready = QTest::qWaitFor([&] { return !a.remoteParticipants().isEmpty() && !b.remoteParticipants().isEmpty(); }, 15'000);
    }
    ~OurPair()
    {
        kv::test::runTask(a.disconnect());
        kv::test::runTask(b.disconnect());
    }
};

struct NodePair {
    NodePeer a, b;
    bool ready = false;
    NodePair()
    {
        const QString roomName = fresh("rtt");
        const QString idA = fresh("node-a"), idB = fresh("node-b");
        QString error;
        if (!a.start(g_server->url(), g_server->token(idA, idA, roomName), &error) ||
            !b.start(g_server->url(), g_server->token(idB, idB, roomName), &error))
            return;
        b.command({{"cmd", "echo"}, {"on", true}});
        // b found a in the room when it joined; a learns of b from the server.
        ready = b.waitForEvent("echo") &&
                a.waitFor([&](const QJsonObject &e) { return e.value("ev") == "joined" && e.value("identity") == idB; });
    }
    ~NodePair()
    {
        a.command({{"cmd", "leave"}});
        b.command({{"cmd", "leave"}});
        a.waitForExit();
        b.waitForExit();
    }
};

std::unique_ptr<OurPair> g_ours;
std::unique_ptr<NodePair> g_nodes;
int g_ping = 0;

void rttOurs(benchmark::State &state)
{
    if (!g_ours)
        g_ours = std::make_unique<OurPair>();
    if (!g_ours->ready) {
        state.SkipWithError("our clients did not meet");
        return;
    }
    for (auto _ : state) {
        const QByteArray ping = "ping:" + QByteArray::number(++g_ping);
        QElapsedTimer clock;
        clock.start();
        if (!g_ours->roundTrip(ping)) {
            state.SkipWithError("no echo");
            return;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
}

void rttReference(benchmark::State &state)
{
    if (!g_nodes)
        g_nodes = std::make_unique<NodePair>();
    if (!g_nodes->ready) {
        state.SkipWithError("node peers did not meet");
        return;
    }
    for (auto _ : state) {
        const int id = ++g_ping;
        g_nodes->a.command({{"cmd", "ping"}, {"id", id}});
        const auto pong = g_nodes->a.waitFor(
            [id](const QJsonObject &e) { return e.value("ev") == "pong" && e.value("id").toInt() == id; }, 10'000);
        if (!pong) {
            state.SkipWithError("no echo");
            return;
        }
        state.SetIterationTime(pong->value("ms").toDouble() / 1000.0);
    }
}

} // namespace

BENCHMARK(joinReference)->Name("join/reference")->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);
BENCHMARK(joinWebClient)->Name("join/web_client")->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);
BENCHMARK(joinOurs)->Name("join/ours")->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);
BENCHMARK(rttReference)->Name("rtt/reference")->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);
BENCHMARK(rttOurs)->Name("rtt/ours")->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("KV_SOURCE_DIR", KV_BENCH_SOURCE_DIR);
    QCoreApplication app(argc, argv);
    if (const QString missing = kv::test::missingLivekitParts(); !missing.isEmpty()) {
        fprintf(stderr, "bench_livekit: %s\n", qPrintable(missing));
        return 1;
    }
    QString error;
    const std::unique_ptr<LivekitServer> server = kv::test::startLivekitServer(&error);
    if (!server) {
        fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    g_server = server.get();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_ours.reset();
    g_nodes.reset();
    return 0;
}
