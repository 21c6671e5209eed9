#include "platform/livekit/engine/sdp_directions.h"

#include <QSet>
#include <QStringList>
#include <algorithm>

namespace kv::room::lk {
namespace {

// One m-section: its lines [begin, end) and its mid.
struct Section {
    qsizetype begin = 0;
    qsizetype end = 0;
    QString mid;
};

QList<Section> sectionsOf(const QStringList &lines)
{
    QList<Section> sections;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1String("m=")))
            sections.append({i, i, QString()});
        if (sections.isEmpty())
            continue;
        sections.last().end = i + 1;
        if (lines[i].startsWith(QLatin1String("a=mid:")))
            sections.last().mid = lines[i].mid(6).trimmed();
    }
    return sections;
}

bool says(const QString &line, QLatin1String attribute)
{
    return line.trimmed() == attribute;
}

} // namespace

QString answerKeepingOurReceivers(const QString &answer, const QString &offer)
{
    const QStringList offered = offer.split('\n');
    QSet<QString> receiving;
    for (const Section &s : sectionsOf(offered)) {
        if (std::any_of(offered.begin() + s.begin, offered.begin() + s.end,
                        [](const QString &line) { return says(line, QLatin1String("a=recvonly")); }))
            receiving.insert(s.mid);
    }
    receiving.remove(QString());
    if (receiving.isEmpty())
        return answer;
    QStringList lines = answer.split('\n');
    for (const Section &s : sectionsOf(lines)) {
        if (!receiving.contains(s.mid))
            continue;
        for (qsizetype i = s.begin; i < s.end; ++i) {
            if (says(lines[i], QLatin1String("a=inactive")))
                lines[i].replace(QLatin1String("inactive"), QLatin1String("sendonly"));
        }
    }
    return lines.join('\n');
}

} // namespace kv::room::lk
