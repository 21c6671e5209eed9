#include "screens/participant_list_model.h"

namespace kv {

// The addresses are copied out now, because a QPointer reads as null once its object is destroyed
// and could then no longer be compared.
ParticipantListModel::Entry ParticipantListModel::entryFor(const ParticipantRow &row)
{
    return Entry{row, row.participant.data(), row.videoTrack.data()};
}

int ParticipantListModel::indexOf(const void *participantKey, int from) const
{
    for (int i = from; i < m_rows.size(); ++i) {
        // A participant that is gone cannot be the one now at its old address.
        if (m_rows[i].participantKey == participantKey && m_rows[i].row.participant)
            return i;
    }
    return -1;
}

QList<int> ParticipantListModel::changedRoles(const Entry &was, const Entry &now)
{
    const ParticipantRow &a = was.row, &b = now.row;
    QList<int> roles;
    if (was.participantKey != now.participantKey || a.participant.isNull() != b.participant.isNull())
        roles << ParticipantRole;
    if (a.name != b.name)
        roles << NameRole;
    if (a.initial != b.initial)
        roles << InitialRole;
    if (a.muted != b.muted)
        roles << MutedRole;
    if (a.speaking != b.speaking)
        roles << SpeakingRole;
    if (a.quality != b.quality)
        roles << QualityRole;
    if (a.qualityColor != b.qualityColor)
        roles << QualityColorRole;
    if (was.trackKey != now.trackKey || a.videoTrack.isNull() != b.videoTrack.isNull())
        roles << VideoTrackRole;
    if (a.mirrored != b.mirrored)
        roles << MirroredRole;
    if (a.handUp != b.handUp)
        roles << HandUpRole;
    if (a.reaction != b.reaction)
        roles << ReactionRole;
    if (a.featured != b.featured)
        roles << FeaturedRole;
    if (a.undecryptable != b.undecryptable)
        roles << UndecryptableRole;
    if (a.videoPublished != b.videoPublished)
        roles << VideoPublishedRole;
    return roles;
}

void ParticipantListModel::setRows(const QList<ParticipantRow> &rows)
{
    if (m_holding) {
        m_held = rows;
        return;
    }
    const int countBefore = count();
    QList<const void *> wanted;
    wanted.reserve(rows.size());
    for (const ParticipantRow &row : rows)
        wanted.append(row.participant.data());

    // Rows whose participant is no longer listed (or no longer exists) go first, from the end;
    // with reuse, those that a newcomer can take are handed over first.
    for (Entry &entry : m_rows)
        entry.spare = !entry.row.participant || !wanted.contains(entry.participantKey);
    if (m_reuseRows)
        reuseSpares(rows);
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        if (!m_rows[i].spare)
            continue;
        beginRemoveRows({}, i, i);
        m_rows.removeAt(i);
        endRemoveRows();
    }

    // Then row by row: in place already, further down (moved up), or new (inserted).
    for (int i = 0; i < rows.size(); ++i) {
        Entry now = entryFor(rows[i]);
        const int at = indexOf(now.participantKey, i);
        if (at < 0 || !now.row.participant) {
            beginInsertRows({}, i, i);
            m_rows.insert(i, now);
            endInsertRows();
            continue;
        }
        if (at != i) {
            beginMoveRows({}, at, at, {}, i);
            m_rows.move(at, i);
            endMoveRows();
        }
        replace(i, now);
    }

    // A list with the same participant twice leaves nothing behind: whatever is left over
    // after the wanted rows goes.
    if (m_rows.size() > rows.size()) {
        beginRemoveRows({}, int(rows.size()), int(m_rows.size()) - 1);
        m_rows.resize(rows.size());
        endRemoveRows();
    }
    if (count() != countBefore)
        emit countChanged();
}

int ParticipantListModel::indexOfListed(const void *participantKey) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (!m_rows[i].spare && m_rows[i].participantKey == participantKey)
            return i;
    }
    return -1;
}

void ParticipantListModel::reuseSpares(const QList<ParticipantRow> &rows)
{
    for (int j = 0; j < rows.size(); ++j) {
        const Entry now = entryFor(rows[j]);
        if (!now.row.participant || indexOfListed(now.participantKey) >= 0)
            continue; // listed already (or nobody)
        int spare = 0;
        while (spare < m_rows.size() && !m_rows[spare].spare)
            ++spare;
        if (spare == m_rows.size())
            return;
        // Its place: after the nearest participant before it in the new list that is listed.
        int to = 0;
        for (int k = j - 1; k >= 0; --k) {
            if (const int at = indexOfListed(rows[k].participant.data()); at >= 0) {
                to = at + 1;
                break;
            }
        }
        if (to != spare && to != spare + 1) {
            beginMoveRows({}, spare, spare, {}, to);
            m_rows.move(spare, to > spare ? to - 1 : to);
            endMoveRows();
        }
        const int at = to > spare ? to - 1 : to;
        replace(at, now);
    }
}

void ParticipantListModel::replace(int i, const Entry &now)
{
    // Compare before overwriting, and store before emitting: a view may call data() from within
    // dataChanged and must get the new values.
    const QList<int> roles = changedRoles(m_rows[i], now);
    m_rows[i] = now;
    if (!roles.isEmpty())
        emit dataChanged(index(i), index(i), roles);
}

void ParticipantListModel::updateRow(const ParticipantRow &row)
{
    const Entry now = entryFor(row);
    if (!now.row.participant)
        return;
    if (m_holding) {
        if (!m_held) {
            m_held.emplace();
            for (const Entry &e : std::as_const(m_rows))
                m_held->append(e.row);
        }
        for (ParticipantRow &held : *m_held) {
            if (held.participant == row.participant) {
                held = row;
                break;
            }
        }
        return;
    }
    if (const int i = indexOf(now.participantKey, 0); i >= 0)
        replace(i, now);
}

void ParticipantListModel::setHolding(bool holding)
{
    if (holding == m_holding)
        return;
    m_holding = holding;
    if (!holding && m_held) {
        const QList<ParticipantRow> rows = std::move(*m_held);
        m_held.reset();
        setRows(rows);
    }
    emit holdingChanged();
}

room::Participant *ParticipantListModel::participantAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].row.participant.data() : nullptr;
}

int ParticipantListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ParticipantListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ParticipantRow &row = m_rows[index.row()].row;
    switch (role) {
    case ParticipantRole:
        return QVariant::fromValue(row.participant.data());
    case Qt::DisplayRole:
    case NameRole:
        return row.name;
    case InitialRole:
        return row.initial;
    case MutedRole:
        return row.muted;
    case SpeakingRole:
        return row.speaking;
    case QualityRole:
        return QVariant::fromValue(row.quality);
    case QualityColorRole:
        return row.qualityColor;
    case VideoTrackRole:
        return QVariant::fromValue(row.videoTrack.data());
    case MirroredRole:
        return row.mirrored;
    case HandUpRole:
        return row.handUp;
    case ReactionRole:
        return row.reaction;
    case FeaturedRole:
        return row.featured;
    case UndecryptableRole:
        return row.undecryptable;
    case VideoPublishedRole:
        return row.videoPublished;
    default:
        return {};
    }
}

QHash<int, QByteArray> ParticipantListModel::roleNames() const
{
    return {
        {ParticipantRole, "participant"},
        {NameRole, "name"},
        {InitialRole, "initial"},
        {MutedRole, "muted"},
        {SpeakingRole, "speaking"},
        {QualityRole, "quality"},
        {QualityColorRole, "qualityColor"},
        {VideoTrackRole, "videoTrack"},
        {MirroredRole, "mirrored"},
        {HandUpRole, "handUp"},
        {ReactionRole, "reaction"},
        {FeaturedRole, "featured"},
        {UndecryptableRole, "undecryptable"},
        {VideoPublishedRole, "videoPublished"},
    };
}

} // namespace kv
