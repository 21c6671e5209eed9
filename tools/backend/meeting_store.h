#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

namespace kv::tools {

// How long before its start a scheduled meeting opens, and after its end it stays open.
constexpr qint64 kJoinMarginSeconds = 30 * 60;

struct Meeting {
    QString code;      // XXXX-XXXX
    QString title;
    bool e2ee = false;
    qint64 startTs = 0; // 0 = a meeting for now, open at any time
    int durationMin = 0;
    QString hostToken;

    // When files stored now for this meeting are deleted: the end of its window (start,
    // duration and the join margin), counted from now for a meeting without a start.
    qint64 filesExpireAt(qint64 now) const;
    bool windowEnded(qint64 now) const { return startTs > 0 && filesExpireAt(now) <= now; }
};

struct FileUsage {
    qint64 bytes = 0;
    int files = 0;
};

// The backend's state: meetings in SQLite, stored file blobs as files beside it. Everything
// is on disk before a call returns, so a restart loses nothing.
class MeetingStore {
public:
    MeetingStore();
    ~MeetingStore();
    MeetingStore(const MeetingStore &) = delete;
    MeetingStore &operator=(const MeetingStore &) = delete;

    bool open(const QString &dataDir, QString *error);

    std::optional<Meeting> meeting(const QString &code) const;
    // Assigns a fresh code and host token.
    std::optional<Meeting> createMeeting(const QString &title, bool e2ee, qint64 startTs, int durationMin);

    // Stores a blob for a meeting; returns its new id.
    std::optional<QString> putFile(const QString &code, const QByteArray &blob);
    // Nothing once the meeting's window has ended (see Meeting::filesExpireAt), even before
    // the next sweep.
    std::optional<QByteArray> getFile(const QString &code, const QString &id, qint64 now) const;
    FileUsage fileUsage(const QString &code) const;
    // Deletes the stored files whose meeting window has ended; returns how many.
    int deleteExpiredFiles(qint64 now);

    static bool isValidFileId(const QString &id);

private:
    QString blobPath(const QString &code, const QString &id) const;

    QString m_connection;
    QString m_dataDir;
};

// Random text for codes, tokens and ids, from OpenSSL's CSPRNG.
QString randomMeetingCode();
QString randomHex(int bytes);

} // namespace kv::tools
