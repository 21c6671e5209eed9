#include "screens/chat_model.h"

namespace kv {

namespace {
const QString kName = QStringLiteral("name");
const QString kMe = QStringLiteral("me");
const QString kText = QStringLiteral("text");
const QString kFile = QStringLiteral("file");
const QString kRemote = QStringLiteral("remote");
} // namespace

ChatModel::ChatModel(int capacity, QObject *parent)
    : QAbstractListModel(parent)
    , m_capacity(qMax(1, capacity))
{
}

void ChatModel::append(const QVariantMap &entry, const QString &note)
{
    Entry e;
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

int ChatModel::rowCount(const QModelIndex &parent) const
{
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
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatModel::roleNames() const
{
    return {{EntryRole, QByteArrayLiteral("entry")}, {NoteRole, QByteArrayLiteral("note")}};
}

} // namespace kv
