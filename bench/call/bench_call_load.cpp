// A busy meeting on the real call page: 25 participants (the local one and 24 scripted guests,
// each with microphone and camera), the chat panel open, 2,000 chat messages arriving at 50 a
// second while the active speaker moves on every 500 ms (so the large tile changes hands as
// often as the 3-s hold allows). Figures: CPU time of the whole process per message (the
// time per run; ratio against the reference) and the longest frame, from a change to the
// swap of the frame that shows it.
//
//   call_load/reference   a bare window of the same size with nothing but a ListView of plain
//                         Text rows on the same chat model, kept at its end: what the Qt Quick
//                         scene graph and the (software, offscreen) renderer cost per message
//                         whatever our page does.
//   call_load/rebuild_tiles  the participant tiles rebuilt as a whole whenever the list or the
//                         featured participant changes: what the view did when it was bound to
//                         plain lists of participants (every delegate destroyed and made
//                         again). The bench does this by emptying the participant models
//                         and letting the screen fill them again.
//   call_load/models      the item models as they are: rows moved, inserted, removed, roles
//                         changed.
//   call_load/idle        the same page and people for the same 40 s with nothing arriving and
//                         nobody speaking: what the page costs by itself, per message slot.
// The chat is the same item model in all.
#include "call_gui.h"
#include "core/data_message.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>
#include <sys/resource.h>

Q_IMPORT_QML_PLUGIN(Kessmar_VergaderenPlugin)

using namespace kv;
using namespace kv::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kGuests = 24;
constexpr int kMessages = 2000;
constexpr auto kMessageEvery = std::chrono::milliseconds(20); // 50 a second
constexpr auto kSpeakerEvery = std::chrono::milliseconds(500);

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The longest wait from a change of the screen to the swap of the next frame, which also
// covers what the GUI thread does for the change (model signals, delegates, bindings).
class FrameWatch {
public:
    explicit FrameWatch(QQuickWindow *window)
    {
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] { swapped(); }, Qt::DirectConnection);
    }
    void changed()
    {
        qint64 expected = 0;
        m_pending.compare_exchange_strong(expected, now());
    }
    double longestMs() const { return double(m_longest.load()) / 1e6; }
    // The wait that 99 % of the changes stayed within: one stall on a shared machine moves the
    // longest, this one much less.
    double p99Ms()
    {
        std::lock_guard lock(m_mutex);
        if (m_waits.empty())
            return 0;
        std::vector<qint64> waits = m_waits;
        const auto at = waits.begin() + std::ptrdiff_t(waits.size() * 99 / 100);
        std::nth_element(waits.begin(), at, waits.end());
        return double(*at) / 1e6;
    }
    int frames() const { return m_frames.load(); }

private:
    static qint64 now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }
    void swapped()
    {
        ++m_frames;
        const qint64 since = m_pending.exchange(0);
        if (since == 0)
            return;
        const qint64 took = now() - since;
        {
            std::lock_guard lock(m_mutex);
            m_waits.push_back(took);
        }
        qint64 longest = m_longest.load();
        while (took > longest && !m_longest.compare_exchange_weak(longest, took)) {
        }
    }
    std::atomic<qint64> m_pending{0};
    std::atomic<qint64> m_longest{0};
    std::atomic<int> m_frames{0};
    std::mutex m_mutex;
    std::vector<qint64> m_waits;
};

enum class Load { RebuildAsAWhole, Models, Idle };

// The reference: one window, one list of plain Text rows, nothing else.
constexpr char kBareList[] = R"(
import QtQuick
Window {
    width: 1024
    height: 720
    visible: true
    color: "#1E1E1E"
    ListView {
        id: list
        objectName: "list"
        anchors.fill: parent
        anchors.margins: 10
        spacing: 4
        model: chatModel
        delegate: Text {
            required property var entry
            text: entry.text
            color: "white"
            textFormat: Text.PlainText
        }
    }
}
)";

template<typename Deliver>
double timedArrivals(benchmark::State &state, QQuickWindow *window, Deliver deliver,
                     const std::function<void()> &everySpeakerTurn = {})
{
    FrameWatch frames(window);
    int sent = 0;
    QTimer messageTimer, speakerTimer;
    QEventLoop loop;
    QObject::connect(&messageTimer, &QTimer::timeout, &loop, [&] {
        deliver(sent, frames);
        if (++sent == kMessages)
            loop.quit();
    });
    if (everySpeakerTurn) {
        QObject::connect(&speakerTimer, &QTimer::timeout, &loop, [&] {
            frames.changed();
            everySpeakerTurn();
        });
    }
    const double cpuBefore = cpuSeconds();
    messageTimer.start(kMessageEvery);
    if (everySpeakerTurn)
        speakerTimer.start(kSpeakerEvery);
    loop.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    state.counters["longest_frame_ms"] = frames.longestMs();
    state.counters["p99_frame_ms"] = frames.p99Ms();
    state.counters["frames"] = frames.frames();
    return cpu;
}

void bareList(benchmark::State &state)
{
    for (auto _ : state) {
        ChatModel model;
        QQmlApplicationEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("chatModel"), &model);
        engine.loadData(kBareList);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        if (!window || !QTest::qWaitForWindowExposed(window)) {
            state.SkipWithError("the window did not show");
            return;
        }
        QObject *list = window->findChild<QObject *>(QStringLiteral("list"));
        QTest::qWait(500);
        const double cpu = timedArrivals(state, window, [&](int i, FrameWatch &frames) {
            frames.changed();
            model.append({{QStringLiteral("name"), QStringLiteral("Gast %1").arg(i % kGuests)},
                          {QStringLiteral("text"), QStringLiteral("bericht %1 over het agendapunt van vandaag").arg(i)}});
            QMetaObject::invokeMethod(list, "positionViewAtEnd");
        });
        if (model.count() != kMessages) {
            state.SkipWithError("not every message was listed");
            return;
        }
        state.SetIterationTime(cpu / kMessages);
    }
}

void callLoad(benchmark::State &state, Load load)
{
    const bool rebuildAsAWhole = load == Load::RebuildAsAWhole;
    QList<QByteArray> messages;
    for (int i = 0; i < kMessages; ++i)
        messages.append(datamsg::encodeChat(QStringLiteral("Gast %1").arg(i % kGuests),
                                            QStringLiteral("bericht %1 over het agendapunt van vandaag").arg(i)));
    for (auto _ : state) {
        GuiCall call;
        if (!call.state() || !QTest::qWaitFor([&] { return call.f.room() && call.f.room()->camCalls.size() == 1; })) {
            state.SkipWithError("the call page did not start");
            return;
        }
        LivekitCallState *s = call.state();
        FakeRoomClient *room = call.f.room();
        QList<FakeParticipant *> guests;
        for (int i = 0; i < kGuests; ++i) {
            FakeParticipant *p = room->addRemote(QStringLiteral("gast-%1").arg(i), QStringLiteral("Gast %1").arg(i));
            p->publish(room::TrackSource::Microphone);
            p->publish(room::TrackSource::Camera);
            guests.append(p);
        }
        s->openChat();
        QTest::qWait(500); // the tiles and the panel laid out and drawn once
        if (s->participantObjects().size() != kGuests + 1) {
            state.SkipWithError("not every participant is shown");
            return;
        }

        // The old path: a new list or a new featured participant rebuilt every tile.
        int rebuilds = 0;
        QMetaObject::Connection rebuild;
        if (rebuildAsAWhole) {
            rebuild = QObject::connect(s, &LivekitCallState::featuredChanged, s, [s, room, &rebuilds] {
                QTimer::singleShot(0, s, [s, room, &rebuilds] {
                    for (ParticipantListModel *m : {s->participantsModel(), s->featuredModel(), s->stripModel()})
                        m->setRows({});
                    room->notify();
                    ++rebuilds;
                });
            });
        }

        int speaker = 0;
        const double cpu = timedArrivals(
            state, call.window,
            [&](int i, FrameWatch &frames) {
                if (load == Load::Idle)
                    return;
                frames.changed();
                room->deliver(messages[i], guests[i % kGuests]);
            },
            load == Load::Idle ? std::function<void()>{} : [&] {
                call.f.advance(std::chrono::milliseconds(kSpeakerEvery).count());
                room->setSpeakers({guests[speaker++ % kGuests]});
            });
        QObject::disconnect(rebuild);

        if (s->chatModel()->count() != (load == Load::Idle ? 0 : kMessages)) {
            state.SkipWithError("not every message was listed");
            return;
        }
        state.SetIterationTime(cpu / kMessages);
        state.counters["rebuilds"] = rebuilds;
    }
}

void rebuildTiles(benchmark::State &state) { callLoad(state, Load::RebuildAsAWhole); }
void models(benchmark::State &state) { callLoad(state, Load::Models); }
void idle(benchmark::State &state) { callLoad(state, Load::Idle); }

} // namespace

// Times are CPU per message.
BENCHMARK(bareList)->Name("call_load/reference")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK(rebuildTiles)->Name("call_load/rebuild_tiles")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK(models)->Name("call_load/models")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK(idle)->Name("call_load/idle")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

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
