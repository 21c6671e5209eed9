#pragma once
// Small helpers the room interop tests share: running room tasks, finding participants and
// publications, and counting what a remote track delivers.
#include "livekit_fixture.h"
#include "platform/livekit/livekit_track.h"
#include "platform/room_client.h"

#include <QCoro/QCoroTask>
#include <QVideoFrame>
#include <QVideoSink>
#include <optional>

namespace kv::test {

// Runs a task to its end on the event loop and hands back its value (or rethrows).
template <typename T>
T runValue(QCoro::Task<T> task)
{
    std::optional<T> value;
    auto wrapper = [](QCoro::Task<T> inner, std::optional<T> &out) -> QCoro::Task<void> {
        out = co_await std::move(inner);
    };
    runTask(wrapper(std::move(task), value));
    return *value;
}

// Frames a QVideoSink receives, as a VideoOutput would get them, on the GUI thread.
struct FrameCounter : QObject {
    QVideoSink sink;
    int frames = 0;
    QSize size;
    FrameCounter()
    {
        connect(&sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            ++frames;
            size = frame.size();
        });
    }
};

inline room::Publication *publicationOf(room::Participant *p, room::TrackSource source)
{
    if (!p)
        return nullptr;
    for (room::Publication *pub : p->publications()) {
        if (pub->source() == source)
            return pub;
    }
    return nullptr;
}

inline room::Participant *remote(room::RoomClient &room, const QString &identity)
{
    for (room::Participant *p : room.remoteParticipants()) {
        if (p->identity() == identity)
            return p;
    }
    return nullptr;
}

inline room::lk::RemoteMediaTrack *remoteTrackOf(room::Publication *pub)
{
    return pub ? dynamic_cast<room::lk::RemoteMediaTrack *>(pub->track()) : nullptr;
}

inline quint64 samplesOf(room::Publication *pub)
{
    auto *track = remoteTrackOf(pub);
    return track ? track->decodedSamples() : 0;
}

inline quint64 framesOf(room::Publication *pub)
{
    auto *track = remoteTrackOf(pub);
    return track ? track->decodedFrames() : 0;
}

} // namespace kv::test
