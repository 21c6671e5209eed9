/*
 * Picks the sid for the large tile: a screen share, else the first speaking entry, else whoever is
 * still featured, else a fallback participant. FeaturedMemory carries the featured sid and its
 * starting time between calls, so the caller must pass the same object each time.
 */
#include "core/featured_speaker.h"

namespace kv {

namespace {

void remember(FeaturedMemory &memory, const QString &sid, const QDateTime &now)
{
    // since moves only with the sid; renewing it at every call would keep the hold from running
    // out.
    if (memory.lastSid != sid) {
        memory.lastSid = sid;
        memory.since = now;
    }
}

bool contains(const QList<FeaturedCandidate> &list, const QString &sid)
{
    for (const auto &c : list) {
        if (c.sid == sid)
            return true;
    }
    return false;
}

} // namespace

QString chooseFeatured(bool haveRoom, const QList<FeaturedCandidate> &participants,
                       const QList<FeaturedCandidate> &speakers, FeaturedMemory &memory, const QDateTime &now)
{
    if (!haveRoom)
        return {};

    // A screen share wins at once, without any hold.
    for (const auto &p : participants) {
        if (p.sharingScreen) {
            remember(memory, p.sid, now);
            return p.sid;
        }
    }

    QString speaker;
    for (const auto &s : speakers) {
        if (s.speaking) {
            speaker = s.sid;
            break;
        }
    }

    // A remembered participant who has left counts as nobody, which also ends their hold.
    const QString current = !memory.lastSid.isEmpty() && contains(participants, memory.lastSid) ? memory.lastSid
                                                                                                 : QString();
    if (speaker.isEmpty()) {
        if (!current.isEmpty())
            return current;
        QString fallback;
        for (const auto &p : participants) {
            if (!p.local) {
                fallback = p.sid;
                break;
            }
        }
        if (fallback.isEmpty() && !participants.isEmpty() && participants.first().local)
            fallback = participants.first().sid;
        memory.lastSid = fallback;
        memory.since = now;
        return fallback;
    }

    // Featured since 10.000 s, someone keeps the tile from another speaker at 12.999 s and loses
    // it at 13.000 s.
    if (!current.isEmpty() && speaker != current && memory.since.msecsTo(now) < kFeaturedHoldMs)
        return current;
    remember(memory, speaker, now);
    return speaker;
}

} // namespace kv
