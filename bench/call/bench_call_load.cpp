// A busy meeting on the real call page: 25 participants (the local one and 24 scripted guests,
// each with microphone and camera), the chat panel open, 2,000 chat messages arriving at 50 a
// second while the active speaker moves on every 500 ms (so the large tile changes hands as
// often as the 3-s hold allows). Figures: CPU time of the whole process per message (the
// time per run; ratio against the reference) and the longest frame, from a change to the
// swap of the frame that shows it.
//
//   call_load/reference   the participant tiles rebuilt as a whole whenever the list or the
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
#include <QQuickStyle>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <chrono>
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
        qint64 longest = m_longest.load();
        while (took > longest && !m_longest.compare_exchange_weak(longest, took)) {
        }
    }
    std::atomic<qint64> m_pending{0};
    std::atomic<qint64> m_longest{0};
    std::atomic<int> m_frames{0};
};

enum class Load { RebuildAsAWhole, Models, Idle };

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

        FrameWatch frames(call.window);
        int sent = 0, speaker = 0;
        QTimer messageTimer, speakerTimer;
        QEventLoop loop;
        QObject::connect(&messageTimer, &QTimer::timeout, &loop, [&] {
            if (load != Load::Idle) {
                frames.changed();
                room->deliver(messages[sent], guests[sent % kGuests]);
            }
            if (++sent == kMessages)
                loop.quit();
        });
        QObject::connect(&speakerTimer, &QTimer::timeout, &loop, [&] {
            if (load == Load::Idle)
                return;
            frames.changed();
            call.f.advance(std::chrono::milliseconds(kSpeakerEvery).count());
            room->setSpeakers({guests[speaker++ % kGuests]});
        });
        const double cpuBefore = cpuSeconds();
        messageTimer.start(kMessageEvery);
        speakerTimer.start(kSpeakerEvery);
        loop.exec();
        messageTimer.stop();
        speakerTimer.stop();
        const double cpu = cpuSeconds() - cpuBefore;
        QObject::disconnect(rebuild);

        if (s->chatModel()->count() != (load == Load::Idle ? 0 : kMessages)) {
            state.SkipWithError("not every message was listed");
            return;
        }
        state.SetIterationTime(cpu / kMessages);
        state.counters["longest_frame_ms"] = frames.longestMs();
        state.counters["frames"] = frames.frames();
        state.counters["rebuilds"] = rebuilds;
    }
}

void reference(benchmark::State &state) { callLoad(state, Load::RebuildAsAWhole); }
void models(benchmark::State &state) { callLoad(state, Load::Models); }
void idle(benchmark::State &state) { callLoad(state, Load::Idle); }

} // namespace

// Times are CPU per message.
BENCHMARK(reference)->Name("call_load/reference")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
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
