#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace kv {

// Who gets the large tile: a screen share first, otherwise the current speaker, with a hold
// of 3 s against flicker. Pure: the caller hands in the participants and the clock.

struct FeaturedCandidate {
    QString sid;              // server id; participants are the same when their sids are
    bool local = false;
    bool sharingScreen = false; // has an unmuted screen-share video publication
    bool speaking = false;
};

// What the choice remembers between redraws.
struct FeaturedMemory {
    QString lastSid; // empty: nobody featured yet
    QDateTime since = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
};

inline constexpr qint64 kFeaturedHoldMs = 3000;

// participants: the local participant first (when there is one), then the remote ones in the
// room's order. speakers: the room's active speakers, loudest first. Returns the featured sid
// (empty for none) and updates memory as the choice requires.
QString chooseFeatured(bool haveRoom, const QList<FeaturedCandidate> &participants,
                       const QList<FeaturedCandidate> &speakers, FeaturedMemory &memory, const QDateTime &now);

} // namespace kv
