/*
 * Keeps meeting and file records in one SQLite database and each file's content in a separate blob
 * under files/<code>/<id>. open() has to succeed before any query, because it sets the data folder
 * and registers the named connection that the other methods look up. A blob is written before its
 * row and outlives it on deletion, so the row decides whether a file exists. Reading and sweeping
 * share one SQL expression for the expiry time, which keeps them agreed on when a file is gone.
 */
#include "meeting_store.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <openssl/rand.h>
#include <stdexcept>

namespace kv::tools {

namespace {

// Throws when OpenSSL cannot supply random bytes, so callers need no check and no code, token or
// id is ever built from the uninitialized buffer.
QByteArray randomBytes(int n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), n) != 1)
        throw std::runtime_error("no secure random source");
    return bytes;
}

// A file of meeting m (files f) has expired when this is at most now (bound as ?).
constexpr const char *kExpiresAt = "(CASE WHEN m.start_ts > 0 THEN m.start_ts ELSE f.created_ts END"
                                   " + m.duration_min * 60 + 1800)";
// The SQL text spells the margin out as a number, so this stops the build if the constant changes
// without it. For a start at 10000 and 60 minutes, the expression gives 10000 + 3600 + 1800 =
// 15400.
static_assert(kJoinMarginSeconds == 1800);

} // namespace

// Has to stay in step with kExpiresAt. Without a start this counts from now, while the SQL counts
// from the file's created_ts, which is the same moment for a file being stored. The duration is
// widened before multiplying so that the product is computed in 64 bits.
qint64 Meeting::filesExpireAt(qint64 now) const
{
    return (startTs > 0 ? startTs : now) + qint64(durationMin) * 60 + kJoinMarginSeconds;
}

// Eight symbols of 5 bits each give 40 random bits. A byte of 200, for example, gives 200 % 32 =
// 8, which is the letter J.
QString randomMeetingCode()
{
    // 32 symbols without the look-alikes 0/O and 1/I; 256 is a multiple of 32, so
    // taking each byte modulo 32 is uniform.
    static constexpr char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const QByteArray bytes = randomBytes(8);
    QString code;
    for (int i = 0; i < 8; ++i) {
        if (i == 4)
            code += QLatin1Char('-');
        code += QLatin1Char(alphabet[static_cast<unsigned char>(bytes[i]) % 32]);
    }
    return code;
}

// Gives two lower-case digits per byte, so 16 bytes make the 32 characters that isValidFileId()
// expects.
QString randomHex(int bytes) { return QString::fromLatin1(randomBytes(bytes).toHex()); }

// Qt keeps connections in a process-wide registry by name, so a fresh UUID keeps two stores from
// replacing each other's connection.
MeetingStore::MeetingStore() : m_connection(QUuid::createUuid().toString()) {}

MeetingStore::~MeetingStore()
{
    {
        // The inner block destroys this handle before removeDatabase(), which requires that
        // nothing still uses the connection. The false argument keeps the lookup from opening a
        // database that was never opened.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool MeetingStore::open(const QString &dataDir, QString *error)
{
    m_dataDir = dataDir;
    if (!QDir().mkpath(dataDir + QStringLiteral("/files"))) {
        *error = QStringLiteral("cannot create data directory %1").arg(dataDir);
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(dataDir + QStringLiteral("/backend.sqlite"));
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    // Runs at each start, and IF NOT EXISTS leaves existing tables as they are, so a column added
    // here would not reach a database that already exists. FULL makes SQLite sync the write-ahead
    // log at each commit.
    const char *schema[] = {
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=FULL",
        "CREATE TABLE IF NOT EXISTS meetings (code TEXT PRIMARY KEY, title TEXT NOT NULL, e2ee INTEGER NOT NULL,"
        " start_ts INTEGER NOT NULL, duration_min INTEGER NOT NULL, host_token TEXT NOT NULL,"
        " created_ts INTEGER NOT NULL DEFAULT (strftime('%s','now')))",
        "CREATE TABLE IF NOT EXISTS files (code TEXT NOT NULL, id TEXT NOT NULL, size INTEGER NOT NULL,"
        " created_ts INTEGER NOT NULL DEFAULT (strftime('%s','now')), PRIMARY KEY (code, id))",
    };
    for (const char *statement : schema) {
        if (!q.exec(QString::fromLatin1(statement))) {
            *error = q.lastError().text();
            return false;
        }
    }
    return true;
}

std::optional<Meeting> MeetingStore::meeting(const QString &code) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral(
        "SELECT code, title, e2ee, start_ts, duration_min, host_token FROM meetings WHERE code = ?"));
    q.addBindValue(code);
    // An unknown code and a failed query look the same to the caller.
    if (!q.exec() || !q.next())
        return std::nullopt;
    return Meeting{q.value(0).toString(), q.value(1).toString(), q.value(2).toInt() != 0,
                   q.value(3).toLongLong(), q.value(4).toInt(), q.value(5).toString()};
}

std::optional<Meeting> MeetingStore::createMeeting(const QString &title, bool e2ee, qint64 startTs, int durationMin)
{
    // 24 bytes encode to exactly 32 URL-safe characters. The token is drawn once and kept while
    // the loop below tries new codes.
    Meeting m{QString(), title, e2ee, startTs, durationMin, QString::fromLatin1(
        randomBytes(24).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))};
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT INTO meetings (code, title, e2ee, start_ts, duration_min, host_token)"
                             " VALUES (?, ?, ?, ?, ?, ?)"));
    // A clash with an existing code fails the insert (primary key); draw again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        m.code = randomMeetingCode();
        q.bindValue(0, m.code);
        q.bindValue(1, m.title.isNull() ? QStringLiteral("") : m.title); // a NULL would break NOT NULL
        q.bindValue(2, m.e2ee ? 1 : 0);
        q.bindValue(3, m.startTs);
        q.bindValue(4, m.durationMin);
        q.bindValue(5, m.hostToken);
        // Any failed insert uses up an attempt, not just a clash, so a lasting database error ends
        // in an empty result after eight tries.
        if (q.exec())
            return m;
    }
    return std::nullopt;
}

// Accepts just the form randomHex(16) produces; upper-case digits are refused. With this check no
// slash or dot can enter the path that blobPath() builds.
bool MeetingStore::isValidFileId(const QString &id)
{
    if (id.size() != 32)
        return false;
    for (const QChar c : id)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

QString MeetingStore::blobPath(const QString &code, const QString &id) const
{
    // Codes come from our own table and ids are checked hex, so neither can leave the folder.
    return m_dataDir + QStringLiteral("/files/") + code + QLatin1Char('/') + id;
}

// The code is not looked up here. It has to belong to a stored meeting, because it becomes a
// folder name and getFile() finds the file through the meeting's row.
std::optional<QString> MeetingStore::putFile(const QString &code, const QByteArray &blob)
{
    const QString id = randomHex(16);
    if (!QDir().mkpath(m_dataDir + QStringLiteral("/files/") + code))
        return std::nullopt;
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
    // partial blob under the final name. The row follows the blob, so a crash in between leaves an
    // unlisted blob instead of a row without content.
    QSaveFile file(blobPath(code, id));
    if (!file.open(QIODevice::WriteOnly) || file.write(blob) != blob.size() || !file.commit())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT INTO files (code, id, size) VALUES (?, ?, ?)"));
    q.addBindValue(code);
    q.addBindValue(id);
    q.addBindValue(blob.size());
    if (!q.exec()) {
        QFile::remove(blobPath(code, id));
        return std::nullopt;
    }
    return id;
}

std::optional<QByteArray> MeetingStore::getFile(const QString &code, const QString &id, qint64 now) const
{
    if (!isValidFileId(id))
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    // The comparison is strict where deleteExpiredFiles() uses <=, so at the exact second of
    // expiry a file is already refused here and due for deletion there.
    q.prepare(QStringLiteral("SELECT f.size FROM files f JOIN meetings m ON m.code = f.code"
                             " WHERE f.code = ? AND f.id = ? AND %1 > ?").arg(QLatin1String(kExpiresAt)));
    q.addBindValue(code);
    q.addBindValue(id);
    q.addBindValue(now);
    if (!q.exec() || !q.next())
        return std::nullopt;
    QFile file(blobPath(code, id));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray blob = file.readAll();
    // A blob whose length differs from the recorded size is treated as missing, not served
    // damaged.
    if (blob.size() != q.value(0).toLongLong())
        return std::nullopt;
    return blob;
}

FileUsage MeetingStore::fileUsage(const QString &code) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    // SUM over no rows is NULL, which COALESCE turns into 0. Expired files count until a sweep
    // removes their rows.
    q.prepare(QStringLiteral("SELECT COALESCE(SUM(size), 0), COUNT(*) FROM files WHERE code = ?"));
    q.addBindValue(code);
    if (!q.exec() || !q.next())
        return {};
    return FileUsage{q.value(0).toLongLong(), q.value(1).toInt()};
}

int MeetingStore::deleteExpiredFiles(qint64 now)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT f.code, f.id FROM files f JOIN meetings m ON m.code = f.code WHERE %1 <= ?")
                  .arg(QLatin1String(kExpiresAt)));
    q.addBindValue(now);
    if (!q.exec())
        return 0;
    // The matches are collected first so that no row is deleted from the table while the SELECT is
    // still stepping through it.
    QList<QPair<QString, QString>> expired;
    while (q.next())
        expired.append({q.value(0).toString(), q.value(1).toString()});
    QSqlQuery del(db);
    del.prepare(QStringLiteral("DELETE FROM files WHERE code = ? AND id = ?"));
    int deleted = 0;
    for (const auto &[code, id] : expired) {
        // The row goes first: a blob left behind without its row is never served.
        del.bindValue(0, code);
        del.bindValue(1, id);
        // When the row cannot be deleted its blob stays too, and the next sweep finds the pair
        // again.
        if (!del.exec())
            continue;
        QFile::remove(blobPath(code, id));
        QDir().rmdir(m_dataDir + QStringLiteral("/files/") + code); // only once empty
        ++deleted;
    }
    return deleted;
}

} // namespace kv::tools
