/*
 * Declares an object that turns a participant and a call state into values QML can bind to. The
 * two inputs are writable and share one change signal; the derived values are read-only and share
 * another, so one emission makes their bindings read again. Getters mostly return fields that the
 * last refresh filled, and the objects behind them are held by weak pointers, not owned.
 */
#pragma once
#include "platform/room_client.h"

#include <QColor>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <qqmlintegration.h>

namespace kv {

class LivekitCallState;

// What one tile shows, kept up to date from its own participant (and the call's hands and
// reactions), so a change of one participant repaints only that participant's tile.
class ParticipantTile : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kv::LivekitCallState *callState READ callState WRITE setCallState NOTIFY sourceChanged)
    Q_PROPERTY(kv::room::Participant *participant READ participant WRITE setParticipant NOTIFY sourceChanged)
    Q_PROPERTY(QString name READ name NOTIFY updated)
    Q_PROPERTY(QString initial READ initial NOTIFY updated)
    Q_PROPERTY(bool muted READ muted NOTIFY updated)
    Q_PROPERTY(bool speaking READ speaking NOTIFY updated)
    Q_PROPERTY(QColor qualityColor READ qualityColor NOTIFY updated)
    Q_PROPERTY(kv::room::Track *videoTrack READ videoTrack NOTIFY updated)
    Q_PROPERTY(bool mirrored READ mirrored NOTIFY updated)
    Q_PROPERTY(bool handUp READ handUp NOTIFY updated)
    Q_PROPERTY(QString reaction READ reaction NOTIFY updated)
    // Its media arrives but does not decrypt with our meeting key.
    Q_PROPERTY(bool undecryptable READ undecryptable NOTIFY updated)
public:
    explicit ParticipantTile(QObject *parent = nullptr);

    LivekitCallState *callState() const { return m_state; }
    void setCallState(LivekitCallState *state);
    room::Participant *participant() const { return m_participant; }
    void setParticipant(room::Participant *participant);

    QString name() const { return m_name; }
    // Worked out from m_name on each read, so it has no field to keep in step: "anna" gives "A",
    // an empty name "?".
    QString initial() const;
    bool muted() const { return m_muted; }
    bool speaking() const { return m_speaking; }
    QColor qualityColor() const { return m_qualityColor; }
    // Null when there is no video to show, and also once the track has been destroyed.
    room::Track *videoTrack() const { return m_track; }
    bool mirrored() const { return m_mirrored; }
    bool handUp() const { return m_handUp; }
    QString reaction() const { return m_reaction; }
    bool undecryptable() const { return m_undecryptable; }

signals:
    // Emitted for either input, after the refresh, so the derived values already match the new
    // source.
    void sourceChanged();
    // Emitted by every refresh, even when no value differs from before.
    void updated();

private:
    void rewire();
    void refresh();

    // Both read as null once their object is destroyed, which refresh() treats the same as never
    // set.
    QPointer<LivekitCallState> m_state;
    QPointer<room::Participant> m_participant;
    // Links to the participant and the call state, kept until one of these is replaced.
    QList<QMetaObject::Connection> m_connections;
    // Links to the participant's publications, replaced on every refresh.
    QList<QMetaObject::Connection> m_publicationConnections;

    QString m_name;
    bool m_muted = true;
    bool m_speaking = false;
    // An invalid colour until the first refresh.
    QColor m_qualityColor;
    QPointer<room::Track> m_track;
    bool m_mirrored = false;
    bool m_handUp = false;
    QString m_reaction;
    bool m_undecryptable = false;
};

} // namespace kv
