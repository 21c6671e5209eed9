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
    // "entry" is the whole ChatEntry map; "author", "mine", "kind" ("text", "remote" or
    // "file") and "body" (a text entry's text) are its parts, so that a view of text entries
    // never needs the map.
    enum Role { EntryRole = Qt::UserRole + 1, NoteRole, SendStateRole, AuthorRole, MineRole, KindRole, BodyRole };
    // Own text entries: handed to the room, waiting for the connection, or given up on.
    enum class SendState : quint8 { Sent, Waiting, NotSent };
    Q_ENUM(SendState)

    enum class Kind : quint8 { Text, Remote, File };
    Q_ENUM(Kind)
    // One entry in parts, as a receiver has them: no map to build and take apart again.
    struct Parts {
        QString name;
        Kind kind = Kind::Text;
        QString text;     // Text and Remote
        QJsonObject file; // File: the file message
        bool me = false;
    };

    explicit ChatModel(int capacity = kDefaultCapacity, QObject *parent = nullptr);

    // A ChatEntry map ("name", "me" and one of "file", "remote", "text"); `note` is shown
    // after the author's name (who a peer is in the room when its name says otherwise).
    // Answers the entry's key, by which setSendState() finds it however many rows went since.
    qint64 append(const QVariantMap &entry, const QString &note = {}, SendState state = SendState::Sent);
    // The same from parts (the entry has a name).
    qint64 append(Parts parts, const QString &note = {}, SendState state = SendState::Sent);
    // Changes one entry's send state (one dataChanged row); gone or unknown keys are ignored.
    void setSendState(qint64 key, SendState state);
    int count() const { return int(m_entries.size()); }
    Q_INVOKABLE QVariantMap entryAt(int row) const;
    QString noteAt(int row) const;
    SendState sendStateAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    struct Entry {
        QString name;
        QString note;
        QString text;      // Text and Remote
        QJsonObject file;  // File
        qint64 key = 0;
        Kind kind = Kind::Text;
        SendState state = SendState::Sent;
        bool me = false;
        bool hasName = true;
    };
    // Appends e with the next key (dropping the oldest entry when full) as one inserted row.
    qint64 add(Entry e);
    int m_capacity;
    qint64 m_nextKey = 1;
    QList<Entry> m_entries; // keys ascending
};

} // namespace kv
