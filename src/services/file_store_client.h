#pragma once
#include "core/config.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <functional>

class QNetworkAccessManager;

namespace kv {

// Result of storing a blob ("file_put"). Exactly one of the failure kinds, or a JSON object
// with status 200 (whose "ok" the caller still checks with accepted()).
struct FilePutResult {
    enum class Outcome {
        Replied,       // status 200 and a JSON object body: see reply
        NoReply,       // no connection, broken exchange or the time limit ran out
        BadStatus,     // a status other than 200 (status holds it)
        NotJsonObject, // status 200, but the body is not a JSON object
    };
    Outcome outcome = Outcome::NoReply;
    int status = 0;
    QJsonObject reply;

    // The backend stored the blob: a reply whose "ok" is the value true. Its "id" names it.
    bool accepted() const;
};

// Result of fetching a blob ("file_get").
struct FileGetResult {
    enum class Outcome {
        Received,  // status 200; body is the blob
        NoReply,   // no connection, broken exchange or the time limit ran out
        BadStatus, // a status other than 200 (status holds it)
    };
    Outcome outcome = Outcome::NoReply;
    int status = 0;
    QByteArray body;
};

// The Meeting backend's file store, addressed by meeting code. Sends no header of its own
// beyond the upload's Content-Type; keeps no state.
class FileStoreClient {
public:
    FileStoreClient(QNetworkAccessManager *network, Config config,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Hears how far a transfer has come: bytes done and total (-1 while unknown).
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // POST <api>/api/meet.php?action=file_put&code=<enc(code)>, the blob as raw body.
    QCoro::Task<FilePutResult> put(QString code, QByteArray blob, Progress progress = {});
    // GET <api>/api/meet.php?action=file_get&code=<enc(code)>&id=<enc(idText)>.
    QCoro::Task<FileGetResult> get(QString code, QString idText, Progress progress = {});

private:
    QNetworkAccessManager *m_network;
    Config m_config;
    std::chrono::milliseconds m_timeout;
};

} // namespace kv
