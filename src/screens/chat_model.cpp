#include "screens/chat_model.h"

#include <algorithm>

namespace kv {

namespace {
const QString kName = QStringLiteral("name");
const QString kMe = QStringLiteral("me");
const QString kText = QStringLiteral("text");
const QString kFile = QStringLiteral("file");
const QString kRemote = QStringLiteral("remote");

// The view reads the state as a word.
QString sendStateName(ChatModel::SendState state)
{
    switch (state) {
    case ChatModel::SendState::Waiting:
        return QStringLiteral("waiting");
    case ChatModel::SendState::NotSent:
        return QStringLiteral("notSent");
    case ChatModel::SendState::Sent:
        break;
    }
    return QStringLiteral("sent");
}

QString kindName(ChatModel::Kind kind)
{
    switch (kind) {
    case ChatModel::Kind::File:
        return QStringLiteral("file");
    case ChatModel::Kind::Remote:
        return QStringLiteral("remote");
    case ChatModel::Kind::Text:
        break;
    }
    return QStringLiteral("text");
}
} // namespace

// At least 1, so that a full list always has a first entry for append() to remove.
ChatModel::ChatModel(int capacity, QObject *parent)
    : QAbstractListModel(parent)
    , m_capacity(qMax(1, capacity))
{
}

qint64 ChatModel::append(const QVariantMap &entry, const QString &note, SendState state)
{
    Entry e;
    e.state = state;
    e.hasName = entry.contains(kName);
    e.name = entry.value(kName).toString();
    e.me = entry.value(kMe).toBool();
    e.note = note;
    // The same precedence as the bubble: file, remote, text.
    if (entry.contains(kFile)) {
        e.kind = Kind::File;
        e.file = QJsonObject::fromVariantMap(entry.value(kFile).toMap());
    } else if (entry.contains(kRemote)) {
        e.kind = Kind::Remote;
        e.text = entry.value(kRemote).toString();
    } else {
        e.text = entry.value(kText).toString();
    }
    return add(std::move(e));
}

qint64 ChatModel::append(Parts parts, const QString &note, SendState state)
{
    Entry e;
    e.state = state;
    e.name = std::move(parts.name);
    e.me = parts.me;
    e.note = note;
    e.kind = parts.kind;
    if (parts.kind == Kind::File)
        e.file = std::move(parts.file);
    else
        e.text = std::move(parts.text);
    return add(std::move(e));
}

qint64 ChatModel::add(Entry e)
{
    e.key = m_nextKey++;
    if (m_entries.size() >= m_capacity) {
        beginRemoveRows({}, 0, 0);
        m_entries.removeFirst();
        endRemoveRows();
    }
    const int row = int(m_entries.size());
    beginInsertRows({}, row, row);
    m_entries.append(std::move(e));
    endInsertRows();
    emit countChanged();
    return m_entries.last().key;
}

void ChatModel::setSendState(qint64 key, SendState state)
{
    // Keys ascend with the rows; the entries that change are nearly always the newest.
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                                     [](const Entry &e, qint64 k) { return e.key < k; });
    // The search gives the first key not below the wanted one, so a dropped entry must be ruled
    // out by comparing: looking for key 1 among 2, 3, 4 lands on 2 and changes nothing.
    if (it == m_entries.end() || it->key != key || it->state == state)
        return;
    it->state = state;
    const QModelIndex at = index(int(it - m_entries.begin()));
    emit dataChanged(at, at, {SendStateRole});
}

QVariantMap ChatModel::entryAt(int row) const
{
    if (row < 0 || row >= m_entries.size())
        return {};
    const Entry &e = m_entries.at(row);
    QVariantMap map;
    if (e.hasName)
        map.insert(kName, e.name);
    map.insert(kMe, e.me);
    switch (e.kind) {
    case Kind::File:
        map.insert(kFile, e.file.toVariantMap());
        break;
    case Kind::Remote:
        map.insert(kRemote, e.text);
        break;
    case Kind::Text:
        map.insert(kText, e.text);
        break;
    }
    return map;
}

QString ChatModel::noteAt(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).note : QString();
}

ChatModel::SendState ChatModel::sendStateAt(int row) const
{
    // A row out of range answers Sent, the same as an ordinary entry.
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).state : SendState::Sent;
}

int ChatModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: entries have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant ChatModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    switch (role) {
    case EntryRole:
        return entryAt(index.row());
    case NoteRole:
        return noteAt(index.row());
    case SendStateRole:
        return sendStateName(m_entries.at(index.row()).state);
    case AuthorRole: {
        const Entry &e = m_entries.at(index.row());
        return e.hasName ? e.name : QString();
    }
    case MineRole:
        return m_entries.at(index.row()).me;
    case KindRole:
        return kindName(m_entries.at(index.row()).kind);
    case BodyRole: {
        const Entry &e = m_entries.at(index.row());
        return e.kind == Kind::Text ? e.text : QString();
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatModel::roleNames() const
{
    return {{EntryRole, QByteArrayLiteral("entry")},     {NoteRole, QByteArrayLiteral("note")},
            {SendStateRole, QByteArrayLiteral("sendState")}, {AuthorRole, QByteArrayLiteral("author")},
            {MineRole, QByteArrayLiteral("mine")},            {KindRole, QByteArrayLiteral("kind")},
            {BodyRole, QByteArrayLiteral("body")}};
}

} // namespace kv
