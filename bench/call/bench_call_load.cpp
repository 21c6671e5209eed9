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
//                         changed; the chat panel draws new entries at its own pace (as the
//                         app does).
//   call_load/every_message  the same with every message drawn in a frame of its own.
//   call_load/frame_paced the same with new entries let through once per 16 ms.
//   call_load/chat_closed the same with the chat panel closed: the unread badge counts (at the
//                         panel's pace; `held_max_ms` is how long it showed an old count).
//   call_load/idle        the same page and people for the same 40 s with nothing arriving and
//                         nobody speaking: what the page costs by itself, per message slot.
// The chat is the same item model in all. A frame is timed from the change the view sees (the
// chat's rows inserted, the speaker moved) to its swap; how long the chat panel held a message
// back before that is `held_max_ms`; `chat_frames` and `turn_frames` count the timed frames
// without and with a speaker turn, `chat_cpu_mean_ms` and `turn_cpu_mean_ms` give what the GUI
// thread spent on each on average (where the time per message goes). The label names the
// platform, graphics API and render thread measured (offscreen unless QT_QPA_PLATFORM says
// otherwise, e.g. xcb on Xvfb).
#include "call_gui.h"
#include "core/data_message.h"
#include "screens/paced_rows_model.h"
#include "screens/paced_value.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSGRendererInterface>
#include <QThread>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>
#include <cstdlib>
#include <ctime>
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

// The whole process, or (RUSAGE_THREAD) the calling thread alone.
double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// What draws the frames: platform, graphics API, and whether a render thread of its own does.
QString backendOf(QQuickWindow *window)
{
    QString api = QStringLiteral("?");
    switch (window->rendererInterface()->graphicsApi()) {
    case QSGRendererInterface::Software:
        api = QStringLiteral("software");
        break;
    case QSGRendererInterface::OpenGL:
        api = QStringLiteral("opengl");
        break;
    case QSGRendererInterface::Vulkan:
        api = QStringLiteral("vulkan");
        break;
    default:
        break;
    }
    std::atomic<bool> ownThread{false};
    QString renderer; // the OpenGL driver: llvmpipe draws on the CPU
    std::mutex mutex;
    const auto link = QObject::connect(window, &QQuickWindow::afterRendering, window, [&] {
        ownThread = QThread::currentThread() != qApp->thread();
        if (QOpenGLContext *gl = QOpenGLContext::currentContext()) {
            std::lock_guard lock(mutex);
            renderer = QString::fromLatin1(reinterpret_cast<const char *>(gl->functions()->glGetString(GL_RENDERER)));
        }
    }, Qt::DirectConnection);
    window->update();
    QTest::qWait(100);
    QObject::disconnect(link);
    std::lock_guard lock(mutex);
    return QGuiApplication::platformName() + QLatin1Char(' ') + api
           + (renderer.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(renderer.section(QLatin1Char(' '), 0, 0)))
           + (ownThread ? QStringLiteral(" render-thread") : QStringLiteral(" gui-thread"));
}

// The longest wait from a change of the screen to the swap of the next frame, which also
// covers what the GUI thread does for the change (model signals, delegates, bindings).
class FrameWatch {
public:
    explicit FrameWatch(QQuickWindow *window)
        : m_link(QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] { swapped(); },
                                  Qt::DirectConnection))
    {
    }
    ~FrameWatch() { QObject::disconnect(m_link); }
    FrameWatch(const FrameWatch &) = delete;
    FrameWatch &operator=(const FrameWatch &) = delete;
    // A speaker turn redraws the tiles; frames that show one are also counted apart, so the
    // chat's own frames can be told from them.
    void changed(bool speakerTurn = false)
    {
        qint64 expected = 0;
        if (m_pending.compare_exchange_strong(expected, now()))
            m_cpuAtChange = threadCpu();
        if (speakerTurn)
            m_speakerPending = true;
    }
    double longestMs() const { return double(m_longest.load()) / 1e6; }
    // The wait that 99 % of the changes stayed within: one stall on a shared machine moves the
    // longest, this one much less.
    double p99Ms() { return percentileMs(99, false); }
    // The same for frames without a speaker turn in them.
    double chatOnlyLongestMs() { return percentileMs(100, true); }
    double chatOnlyP99Ms() { return percentileMs(99, true); }
    // The GUI thread's CPU time from the change to the swap, where it draws the frames itself:
    // what the frame costs whatever else the machine runs (the wall time grows with its load).
    double chatOnlyCpuLongestMs() { return percentileMs(100, true, true); }
    double chatOnlyCpuP99Ms() { return percentileMs(99, true, true); }
    int frames() const { return m_frames.load(); }
    // The mean GUI-thread CPU of a timed frame, of those with a speaker turn or without.
    double cpuMeanMs(bool speakerTurn)
    {
        std::lock_guard lock(m_mutex);
        qint64 sum = 0;
        int n = 0;
        for (const Wait &w : m_waits) {
            if (w.speakerTurn == speakerTurn && w.cpu >= 0) {
                sum += w.cpu;
                ++n;
            }
        }
        return n ? double(sum) / n / 1e6 : 0;
    }
    int timed(bool speakerTurn)
    {
        std::lock_guard lock(m_mutex);
        return int(std::count_if(m_waits.begin(), m_waits.end(), [&](const Wait &w) { return w.speakerTurn == speakerTurn; }));
    }

private:
    static qint64 now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }
    static qint64 threadCpu()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
    double percentileMs(int percent, bool chatOnly, bool cpu = false)
    {
        std::lock_guard lock(m_mutex);
        std::vector<qint64> waits;
        for (const Wait &w : m_waits) {
            if ((!chatOnly || !w.speakerTurn) && (!cpu || w.cpu >= 0))
                waits.push_back(cpu ? w.cpu : w.took);
        }
        if (waits.empty())
            return 0;
        const auto at = waits.begin() + std::ptrdiff_t(std::min(waits.size() - 1, waits.size() * size_t(percent) / 100));
        std::nth_element(waits.begin(), at, waits.end());
        return double(*at) / 1e6;
    }
    void swapped()
    {
        ++m_frames;
        const qint64 since = m_pending.exchange(0);
        const bool speakerTurn = m_speakerPending.exchange(false);
        if (since == 0)
            return;
        const qint64 took = now() - since;
        const qint64 cpu = QThread::currentThread() == qApp->thread() ? threadCpu() - m_cpuAtChange : -1;
        {
            std::lock_guard lock(m_mutex);
            m_waits.push_back({took, cpu, speakerTurn});
        }
        qint64 longest = m_longest.load();
        while (took > longest && !m_longest.compare_exchange_weak(longest, took)) {
        }
    }
    QMetaObject::Connection m_link;
    std::atomic<qint64> m_pending{0};
    std::atomic<qint64> m_longest{0};
    std::atomic<int> m_frames{0};
    std::mutex m_mutex;
    std::atomic<bool> m_speakerPending{false};
    std::atomic<qint64> m_cpuAtChange{0};
    struct Wait {
        qint64 took;
        qint64 cpu; // -1: drawn on a render thread
        bool speakerTurn;
    };
    std::vector<Wait> m_waits;
};

enum class Load { RebuildAsAWhole, Models, ChatClosed, Idle };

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
double timedArrivals(benchmark::State &state, QQuickWindow *window, FrameWatch &frames, Deliver deliver,
                     const std::function<void()> &everySpeakerTurn = {}, int heldMs = 0)
{
    state.SetLabel(backendOf(window).toStdString().c_str());
    int sent = 0;
    QTimer messageTimer, speakerTimer;
    QEventLoop loop;
    QObject::connect(&messageTimer, &QTimer::timeout, &loop, [&] {
        deliver(sent);
        if (++sent == kMessages)
            loop.quit();
    });
    if (everySpeakerTurn) {
        QObject::connect(&speakerTimer, &QTimer::timeout, &loop, [&] {
            frames.changed(true);
            everySpeakerTurn();
            // A turn that changes nothing on screen (the speaker's tile scrolled out of the
            // strip, the large tile held) asks for no frame; it would be timed until the next
            // chat frame, up to the chat's pace later. A frame asked for here times the turn
            // itself, at the cost of drawing nothing now and then.
            window->update();
        });
    }
    const double loadBefore = loadAverage();
    const double cpuBefore = cpuSeconds();
    const double guiBefore = cpuSeconds(RUSAGE_THREAD);
    messageTimer.start(kMessageEvery);
    if (everySpeakerTurn)
        speakerTimer.start(kSpeakerEvery);
    loop.exec();
    messageTimer.stop();
    speakerTimer.stop();
    QTest::qWait(heldMs + 200); // a batch the chat still holds
    const double cpu = cpuSeconds() - cpuBefore;
    state.counters["gui_thread_us"] = (cpuSeconds(RUSAGE_THREAD) - guiBefore) / kMessages * 1e6;
    state.counters["longest_frame_ms"] = frames.longestMs();
    state.counters["p99_frame_ms"] = frames.p99Ms();
    state.counters["chat_longest_ms"] = frames.chatOnlyLongestMs();
    state.counters["chat_p99_ms"] = frames.chatOnlyP99Ms();
    state.counters["chat_cpu_longest_ms"] = frames.chatOnlyCpuLongestMs();
    state.counters["chat_cpu_p99_ms"] = frames.chatOnlyCpuP99Ms();
    state.counters["frames"] = frames.frames();
    state.counters["chat_frames"] = frames.timed(false);
    state.counters["chat_cpu_mean_ms"] = frames.cpuMeanMs(false);
    state.counters["turn_frames"] = frames.timed(true);
    state.counters["turn_cpu_mean_ms"] = frames.cpuMeanMs(true);
    state.counters["machine_load"] = std::max(loadBefore, loadAverage());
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
        FrameWatch frames(window);
        const double cpu = timedArrivals(state, window, frames, [&](int i) {
            frames.changed();
            model.append({{QStringLiteral("name"), QStringLiteral("Gast %1").arg(i % kGuests)},
                          {QStringLiteral("text"), QStringLiteral("bericht %1 over het agendapunt van vandaag").arg(i)}});
            QMetaObject::invokeMethod(list, "positionViewAtEnd");
        });
        if (model.count() != kMessages) {
            state.SkipWithError(QStringLiteral("%1 of %2 messages listed").arg(model.count()).arg(kMessages).toStdString().c_str());
            return;
        }
        state.SetIterationTime(cpu / kMessages);
    }
}

// How often the chat panel lets new entries through: the app's own choice unless given (ms).
constexpr int kAppPace = -1;

void callLoad(benchmark::State &state, Load load, int pace = kAppPace)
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
        if (load != Load::ChatClosed)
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

        // A message changes the view when the panel lets it into the list. A chat never opened
        // has no panel yet: nothing but the badge can change then.
        QQuickItem *panel = find(call.page, "chatPanel");
        auto *shown = panel ? panel->findChild<PacedRowsModel *>() : nullptr;
        if (!shown && load != Load::ChatClosed) {
            state.SkipWithError("the chat panel has no paced list");
            return;
        }
        if (panel && pace != kAppPace) { // a fixed pace: no stretching under the flood either
            panel->setProperty("pace", pace);
            panel->setProperty("longestPace", pace);
        }
        const int basePace = panel ? panel->property("pace").toInt() : call.page->property("messagePace").toInt();
        const int longestPace =
            panel ? panel->property("longestPace").toInt() : call.page->property("longestMessagePace").toInt();
        state.counters["pace_ms"] = basePace;
        state.counters["longest_pace_ms"] = longestPace;
        FrameWatch frames(call.window);
        std::vector<Clock::time_point> arrivals;
        arrivals.reserve(kMessages);
        size_t released = 0;
        double heldMs = 0;
        // With the chat closed the change is the unread badge, as the button shows it.
        auto *badge = find(call.page, "controlBar") ? find(call.page, "controlBar")->findChild<PacedValue *>() : nullptr;
        if (!badge) {
            state.SkipWithError("the control bar has no paced badge");
            return;
        }
        std::optional<Clock::time_point> unreadSince; // the oldest count the badge does not show yet
        const auto unreadLink = QObject::connect(s, &LivekitCallState::unreadChanged, s, [&] {
            if (!unreadSince)
                unreadSince = Clock::now();
        });
        const auto badgeLink = QObject::connect(badge, &PacedValue::shownChanged, badge, [&] {
            if (load != Load::ChatClosed)
                return;
            frames.changed();
            if (unreadSince)
                heldMs = std::max(heldMs, std::chrono::duration<double, std::milli>(Clock::now() - *unreadSince).count());
            unreadSince.reset();
        });
        QMetaObject::Connection insertedLink;
        if (shown) {
            insertedLink = QObject::connect(shown, &QAbstractItemModel::rowsInserted, shown, [&](const QModelIndex &, int first, int last) {
                frames.changed();
                const auto now = Clock::now();
                for (int row = first; row <= last && released < arrivals.size(); ++row, ++released)
                    heldMs = std::max(heldMs, std::chrono::duration<double, std::milli>(now - arrivals[released]).count());
            });
        }

        int speaker = 0;
        const double cpu = timedArrivals(
            state, call.window, frames,
            [&](int i) {
                if (load == Load::Idle)
                    return;
                arrivals.push_back(Clock::now());
                room->deliver(messages[i], guests[i % kGuests]);
            },
            load == Load::Idle ? std::function<void()>{} : [&] {
                call.f.advance(std::chrono::milliseconds(kSpeakerEvery).count());
                room->setSpeakers({guests[speaker++ % kGuests]});
            },
            std::max(longestPace, basePace));
        QObject::disconnect(rebuild);
        QObject::disconnect(insertedLink);
        QObject::disconnect(unreadLink);
        QObject::disconnect(badgeLink);

        if (s->chatModel()->count() != (load == Load::Idle ? 0 : kMessages)) {
            state.SkipWithError(QStringLiteral("%1 messages listed").arg(s->chatModel()->count()).toStdString().c_str());
            return;
        }
        if (load == Load::ChatClosed && (released != 0 || s->unread() != kMessages)) {
            state.SkipWithError(QStringLiteral("closed chat: %1 rows built, badge %2").arg(released).arg(s->unread()).toStdString().c_str());
            return;
        }
        if (load != Load::Idle && load != Load::ChatClosed && released != arrivals.size()) {
            state.SkipWithError(QStringLiteral("%1 of %2 messages reached the list").arg(released).arg(arrivals.size()).toStdString().c_str());
            return;
        }
        state.SetIterationTime(cpu / kMessages);
        state.counters["rebuilds"] = rebuilds;
        state.counters["held_max_ms"] = heldMs;
    }
}

void rebuildTiles(benchmark::State &state) { callLoad(state, Load::RebuildAsAWhole); }
void models(benchmark::State &state) { callLoad(state, Load::Models); }
void idle(benchmark::State &state) { callLoad(state, Load::Idle); }
void chatClosed(benchmark::State &state) { callLoad(state, Load::ChatClosed); }
void everyMessage(benchmark::State &state) { callLoad(state, Load::Models, 0); }
void framePaced(benchmark::State &state) { callLoad(state, Load::Models, 16); }

} // namespace

// Times are CPU per message.
BENCHMARK(bareList)->Name("call_load/reference")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK(rebuildTiles)->Name("call_load/rebuild_tiles")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK(models)->Name("call_load/models")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK(everyMessage)->Name("call_load/every_message")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK(framePaced)->Name("call_load/frame_paced")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK(chatClosed)->Name("call_load/chat_closed")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK(idle)->Name("call_load/idle")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
