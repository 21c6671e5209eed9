#include "platform/livekit/engine/sdp_msids.h"

#include <QStringList>

namespace kv::room::lk {

QHash<QString, QPair<QString, QString>> sdpMsids(const QString &sdp)
{
    QHash<QString, QPair<QString, QString>> result;
    QString mid;
    QPair<QString, QString> msid;
    QPair<QString, QString> ssrcMsid;
    bool inMedia = false;
    // Closes the section read so far: a=msid wins over the ssrc form, and a section without a mid
    // or track name is left out. Lines before the first m= file nothing.
    auto flush = [&] {
        const QPair<QString, QString> chosen = msid.second.isEmpty() ? ssrcMsid : msid;
        if (inMedia && !mid.isEmpty() && !chosen.second.isEmpty())
            result.insert(mid, chosen);
        mid.clear();
        msid = {};
        ssrcMsid = {};
    };
    for (const QString &raw : sdp.split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            flush();
            inMedia = true;
        } else if (line.startsWith(QLatin1String("a=mid:"))) {
            mid = line.mid(6).trimmed();
        } else if (line.startsWith(QLatin1String("a=msid:"))) {
            const QStringList parts = line.mid(7).split(' ', Qt::SkipEmptyParts);
            if (parts.size() >= 2)
                msid = {parts.at(0), parts.at(1)};
        } else if (line.startsWith(QLatin1String("a=ssrc:")) && line.contains(QLatin1String(" msid:"))) {
            const QStringList parts = line.section(QLatin1String(" msid:"), 1).split(' ', Qt::SkipEmptyParts);
            if (parts.size() >= 2 && ssrcMsid.second.isEmpty())
                ssrcMsid = {parts.at(0), parts.at(1)};
        }
    }
    // The last section has no m= line after it to close it.
    flush();
    return result;
}

QHash<quint32, QString> sdpSsrcMids(const QString &sdp)
{
    QHash<quint32, QString> result;
    QString mid;
    QList<quint32> ssrcs;
    auto flush = [&] {
        if (!mid.isEmpty()) {
            for (quint32 ssrc : std::as_const(ssrcs))
                result.insert(ssrc, mid);
        }
        mid.clear();
        ssrcs.clear();
    };
    for (const QString &raw : sdp.split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            flush();
        } else if (line.startsWith(QLatin1String("a=mid:"))) {
            mid = line.mid(6).trimmed();
        } else if (line.startsWith(QLatin1String("a=ssrc:"))) {
            bool ok = false;
            const quint32 ssrc = line.mid(7).section(' ', 0, 0).toUInt(&ok);
            if (ok && !ssrcs.contains(ssrc))
                ssrcs.append(ssrc);
        }
    }
    flush();
    return result;
}

RemoteTrackIds remoteTrackIds(const QString &streamId, const QString &trackId)
{
    RemoteTrackIds ids;
    // "PA_1|TR_2" gives PA_1 and TR_2; for "PA_1|camera" the track sid comes from trackId, if that
    // starts with TR.
    const int bar = streamId.indexOf('|');
    ids.participantSid = bar >= 0 ? streamId.left(bar) : streamId;
    const QString afterBar = bar >= 0 ? streamId.mid(bar + 1) : QString();
    if (afterBar.startsWith(QLatin1String("TR")))
        ids.trackSid = afterBar;
    else if (trackId.startsWith(QLatin1String("TR")))
        ids.trackSid = trackId;
    if (ids.trackSid.isEmpty())
        ids.participantSid.clear();
    return ids;
}

} // namespace kv::room::lk
