#include "call_app_side.h"

#include "backend_process.h"
#include "platform/livekit/livekit_room.h"
#include "platform/livekit/livekit_track.h"
#include "platform/livekit/media_warm_up.h"
#include "qml_test_app.h"
#include "screens/livekit_call_state.h"
#include "screens/meeting_hub_state.h"
#include "test_media_devices.h"
#include "test_services.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QQuickItem>
#include <QSize>
#include <QSocketNotifier>
#include <QThread>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <map>
#include <memory>
#include <unistd.h>

using namespace kv;

namespace {

void say(const QByteArray &line)
{
    // Stdout is block-buffered when it goes to a pipe, so without the flush a reader would wait
    // long for a line.
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

// Depth-first search through the visual children, the root included; the first match wins, and a
// null root gives null.
QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = itemNamed(child, name))
            return found;
    }
    return nullptr;
}

// Frames decoded from each remote camera, summed over the tracks each guest had.
class DecodedFrames {
public:
    QMap<QString, qint64> count(room::RoomClient *room)
    {
        if (room) {
            for (room::Participant *p : room->remoteParticipants()) {
                for (room::Publication *pub : p->publications()) {
                    auto *track = dynamic_cast<room::lk::RemoteMediaTrack *>(pub->track());
                    if (pub->source() == room::TrackSource::Camera && track && !m_seen.count(track))
                        m_seen[track] = {p->identity(), track};
                }
            }
        }
        QMap<QString, qint64> frames = m_retired;
        for (auto it = m_seen.begin(); it != m_seen.end();) {
            if (!it->second.track) {
                m_retired[it->second.identity] += it->second.last;
                frames[it->second.identity] += it->second.last;
                it = m_seen.erase(it);
                continue;
            }
            it->second.last = qint64(it->second.track->decodedFrames());
            frames[it->second.identity] += it->second.last;
            const QSize size = it->second.track->frameSize();
            if (size.isValid())
                m_sizes[it->second.identity] = size;
            ++it;
        }
        return frames;
    }

    // The picture size now arriving from each guest: the server picks a simulcast layer by the
    // size of the tile that shows it, so a smaller tile is a smaller decode.
    QByteArray sizes() const
    {
        QByteArray line = "received";
        for (auto it = m_sizes.cbegin(); it != m_sizes.cend(); ++it)
            line += ' ' + it.key().toUtf8() + '=' + QByteArray::number(it->width()) + 'x' +
                    QByteArray::number(it->height());
        return line;
    }

private:
    struct Seen {
        QString identity;
        QPointer<room::lk::RemoteMediaTrack> track;
        qint64 last = 0;
    };
    std::map<const void *, Seen> m_seen;
    QMap<QString, qint64> m_retired;
    QMap<QString, QSize> m_sizes;
};

} // namespace

room::lk::LivekitTimings benchSideTimings()
{
    room::lk::LivekitTimings timings;
    timings.connect = std::chrono::seconds(20);
    if (qEnvironmentVariableIsSet("KV_BENCH_SINGLE_PC_PATH"))
        timings.singlePcPath = qEnvironmentVariable("KV_BENCH_SINGLE_PC_PATH");
    return timings;
}

int callAppSide(const QString &url, const QString &token, const QString &roomName)
{
    test::BackendProcess backend;
    test::BackendProcess::Options options;
    options.manifest = QJsonObject{{"version", 0}};
    if (!backend.start(options)) {
        say("error the reference backend did not start");
        return 2;
    }
    test::TestServices env;
    env.services.config = backend.config();
    env.settings.values.insert(QStringLiteral("display_name"), QStringLiteral("Meter"));
    env.services.roomFactory = [](const room::RoomOptions &roomOptions) -> std::unique_ptr<room::RoomClient> {
        const room::lk::LivekitTimings timings = benchSideTimings();
        test::TestMediaOptions media;
        media.cheapSources = true;
        return std::make_unique<room::lk::LivekitRoom>(roomOptions, timings,
                                                       std::make_shared<test::TestMediaDevices>(media));
    };

    test::QmlApp app;
    MeetingHubState *hub = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        QObject *page = app.find(QStringLiteral("meetingHubScreen"));
        hub = page ? page->property("hubState").value<MeetingHubState *>() : nullptr;
        return hub != nullptr;
    }, 30'000);
    if (!shown) {
        say("error the hub did not show");
        return 3;
    }
    // Once its hub shows, the app readies the media framework on a thread of its own (its media
    // module's warm-up): idle is the hub after that, as a user's app idles.
    std::unique_ptr<QThread> warmUp(QThread::create([] {
        for (int step = 0; room::lk::warmUpMediaStep(step); ++step) {
        }
    }));
    warmUp->start();
    if (!QTest::qWaitFor([&] { return warmUp->isFinished(); }, 60'000)) {
        say("error the media framework was not readied");
        warmUp->wait();
        return 4;
    }
    say("hub");

    QPointer<LivekitCallState> call;
    DecodedFrames decoded;
    QByteArray saidSizes;
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, &report, [&] {
        if (!call) {
            auto *page = itemNamed(app.window->contentItem(), QStringLiteral("livekitCallScreen"));
            call = page ? page->property("callState").value<LivekitCallState *>() : nullptr;
        }
        QByteArray line = "frames";
        const QMap<QString, qint64> frames = decoded.count(call ? call->room() : nullptr);
        for (auto it = frames.cbegin(); it != frames.cend(); ++it)
            line += ' ' + it.key().toUtf8() + '=' + QByteArray::number(it.value());
        say(line);
        if (QByteArray sizes = decoded.sizes(); sizes != saidSizes)
            say(saidSizes = sizes);
    });
    QSocketNotifier input(0, QSocketNotifier::Read);
    QByteArray typed;
    QObject::connect(&input, &QSocketNotifier::activated, &report, [&] {
        char buffer[256];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        typed.append(buffer, n);
        if (typed.contains("call\n") && !report.isActive()) {
            // The parameters a granted join hands the call page.
            emit hub->openCall({{"roomName", roomName},
                                {"title", "Meting"},
                                {"token", token},
                                {"serverUrl", url},
                                {"e2eeKey", ""},
                                {"joinUrl", ""},
                                {"inviteCode", ""}});
            report.start(1000);
        }
    });
    QCoreApplication::exec();
    return 0;
}
