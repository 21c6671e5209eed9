// 5,000 reliable chat messages from one guest in one burst, handed to the call screen's state
// as the room delivers them. Per-message time of the first and the last thousand (the last
// may not cost more: nothing may grow with the history) and the memory the burst adds; once
// for the state alone, once with the real call page and its chat panel open, the event loop
// (layout, frames) running after every message.
#include "call_fixture.h"
#include "call_gui.h"
#include "core/data_message.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Kessmar_VergaderenPlugin)

using namespace kv;
using namespace kv::test;

namespace {

constexpr int kBurst = 5000;
constexpr int kSlice = 1000;

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

QList<QByteArray> payloads()
{
    QList<QByteArray> list;
    for (int i = 0; i < kBurst; ++i)
        list.append(datamsg::encodeChat(QStringLiteral("Gast"), QStringLiteral("bericht nummer %1 uit de stortvloed").arg(i)));
    return list;
}

// Times messages [from, to) of a burst into a fresh, connected call screen.
void burst(benchmark::State &state, int from, int to)
{
    const QList<QByteArray> messages = payloads();
    double grown = 0;
    for (auto _ : state) {
        CallFixture f;
        f.connected();
        FakeParticipant *guest = f.room()->addRemote(QStringLiteral("guest-id"), QStringLiteral("Gast"));
        const double before = residentMiB();
        std::chrono::steady_clock::duration spent{};
        for (int i = 0; i < kBurst; ++i) {
            const auto start = std::chrono::steady_clock::now();
            f.room()->deliver(messages[i], guest);
            if (i >= from && i < to)
                spent += std::chrono::steady_clock::now() - start;
        }
        grown = std::max(grown, residentMiB() - before);
        if (f.state->chatModel()->count() != kBurst)
            state.SkipWithError("not every message was listed");
        state.SetIterationTime(std::chrono::duration<double>(spent).count() / double(to - from));
    }
    state.counters["rss_growth_MB"] = grown;
}

// The same into the call page with the chat panel open.
void burstIntoView(benchmark::State &state, int from, int to)
{
    const QList<QByteArray> messages = payloads();
    double grown = 0;
    for (auto _ : state) {
        GuiCall call;
        if (!call.state() || !QTest::qWaitFor([&] { return call.f.room() && call.f.room()->camCalls.size() == 1; })) {
            state.SkipWithError("the call page did not start");
            return;
        }
        call.state()->openChat();
        FakeParticipant *guest = call.f.room()->addRemote(QStringLiteral("guest-id"), QStringLiteral("Gast"));
        QCoreApplication::processEvents();
        const double before = residentMiB();
        std::chrono::steady_clock::duration spent{};
        for (int i = 0; i < kBurst; ++i) {
            const auto start = std::chrono::steady_clock::now();
            call.f.room()->deliver(messages[i], guest);
            QCoreApplication::processEvents();
            if (i >= from && i < to)
                spent += std::chrono::steady_clock::now() - start;
        }
        grown = std::max(grown, residentMiB() - before);
        state.SetIterationTime(std::chrono::duration<double>(spent).count() / double(to - from));
    }
    state.counters["rss_growth_MB"] = grown;
}

void firstThousand(benchmark::State &state) { burst(state, 0, kSlice); }
void viewFirstThousand(benchmark::State &state) { burstIntoView(state, 0, kSlice); }
void viewLastThousand(benchmark::State &state) { burstIntoView(state, kBurst - kSlice, kBurst); }
void lastThousand(benchmark::State &state) { burst(state, kBurst - kSlice, kBurst); }
void wholeBurst(benchmark::State &state) { burst(state, 0, kBurst); }

} // namespace

// Times are per message.
BENCHMARK(firstThousand)->Name("chat_burst/reference")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(lastThousand)->Name("chat_burst/last_1000_of_5000")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(wholeBurst)->Name("chat_burst/all_5000")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(viewFirstThousand)->Name("chat_view/reference")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2);
BENCHMARK(viewLastThousand)->Name("chat_view/last_1000_of_5000")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
