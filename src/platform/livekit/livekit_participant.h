#pragma once
#include "livekit_signal.pb.h"
#include "platform/room_client.h"

#include <QSize>
#include <memory>

namespace kv::room::lk {

// A publication as the server describes it in ParticipantInfo.tracks.
// A publication as the server describes it (ParticipantInfo.tracks, TrackPublishedResponse).
// Its track is ours (local) or the subscribed media (remote), set once it exists.
class LivekitPublication : public Publication {
    Q_OBJECT
public:
    LivekitPublication(const lkproto::TrackInfo &info, QObject *parent);
    ~LivekitPublication() override;
    QString sid() const override { return m_sid; }
    TrackKind kind() const override { return m_kind; }
    TrackSource source() const override { return m_source; }
    bool muted() const override { return m_muted; }
    Track *track() const override { return m_track.get(); }
    bool encrypted() const { return m_encrypted; }
    bool undecryptable() const override { return m_undecryptable; }
    QSize dimensions() const { return m_dimensions; }

    bool apply(const lkproto::TrackInfo &info); // true when something visible changed
    bool setMuted(bool muted);
    void setTrack(std::shared_ptr<Track> track); // emits changed()
    void setUndecryptable(bool undecryptable);    // emits changed() when it changes
    std::shared_ptr<Track> sharedTrack() const { return m_track; }

private:
    QString m_sid;
    TrackKind m_kind;
    TrackSource m_source;
    QSize m_dimensions;
    bool m_muted = false;
    bool m_encrypted = false;
    bool m_undecryptable = false;
    std::shared_ptr<Track> m_track;
};

class LivekitParticipant : public Participant {
    Q_OBJECT
public:
    LivekitParticipant(const lkproto::ParticipantInfo &info, bool local, QObject *parent);
    QString sid() const override { return m_sid; }
    QString identity() const override { return m_identity; }
    QString name() const override { return m_name; }
    bool speaking() const override { return m_speaking; }
    ConnectionQuality quality() const override { return m_quality; }
    bool isLocal() const override { return m_local; }
    QList<Publication *> publications() const override;

    quint32 version() const { return m_version; }
    LivekitPublication *publication(const QString &sid) const;
    LivekitPublication *publicationBySource(TrackSource source) const;
    // Each returns true (and emits changed()) when something visible changed. The local
    // participant's publications are ours to keep: the server's list of them is not applied.
    bool apply(const lkproto::ParticipantInfo &info);
    void addPublication(LivekitPublication *publication);
    bool removePublication(const QString &sid);
    bool setSpeaking(bool speaking);
    bool setQuality(ConnectionQuality quality);

private:
    bool applyTracks(const lkproto::ParticipantInfo &info);

    QString m_sid;
    QString m_identity;
    QString m_name;
    quint32 m_version = 0;
    bool m_local;
    bool m_speaking = false;
    ConnectionQuality m_quality = ConnectionQuality::Unknown;
    QList<LivekitPublication *> m_publications;
};

ConnectionQuality qualityFromWire(lkproto::ConnectionQuality quality);

} // namespace kv::room::lk
