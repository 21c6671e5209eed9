#pragma once
#include <QAbstractListModel>
#include <QJsonObject>
#include <QList>
#include <QVariantMap>
#include <qqmlintegration.h>

namespace kv {

// The call's chat list as the view sees it: append-only, so a new entry inserts one row and
// nothing else is redone. Entries are kept compact (one record, no map per entry) and, as a
// last resort against a flood, only the newest `capacity` stay.
class ChatModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the call screen")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    // Far more than any real call holds; only a flood ever reaches it.
    static constexpr int kDefaultCapacity = 10'000;
    enum Role { EntryRole = Qt::UserRole + 1, NoteRole };

    explicit ChatModel(int capacity = kDefaultCapacity, QObject *parent = nullptr);

    // A ChatEntry map ("name", "me" and one of "file", "remote", "text"); `note` is shown
    // after the author's name (who a peer is in the room when its name says otherwise).
    void append(const QVariantMap &entry, const QString &note = {});
    int count() const { return int(m_entries.size()); }
    QVariantMap entryAt(int row) const;
    QString noteAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    enum class Kind : quint8 { Text, Remote, File };
    struct Entry {
        QString name;
        QString note;
        QString text;      // Text and Remote
        QJsonObject file;  // File
        Kind kind = Kind::Text;
        bool me = false;
        bool hasName = true;
    };
    int m_capacity;
    QList<Entry> m_entries;
};

} // namespace kv
