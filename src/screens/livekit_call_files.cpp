// Files shared in the chat: encrypted here, stored on the Meeting backend under the meeting
// code, announced with a "file" message, and fetched, decrypted and saved by the others.
#include "core/data_message.h"
#include "core/file_size_text.h"
#include "core/meeting_links.h"
#include "core/safe_file_name.h"
#include "core/shared_file.h"
#include "platform/downloads_location.h"
#include "platform/file_picker.h"
#include "screens/livekit_call_state.h"
#include "services/file_store_client.h"
#include "services/media_crypto.h"

#include "platform/private_files.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cmath>

namespace kv {

namespace {

const QString kShareFailed = QStringLiteral("Bestand delen mislukt.");
const QString kUploadFailed = QStringLiteral("Uploaden mislukt.");
const QString kDownloadFailed = QStringLiteral("Download/ontsleutelen mislukt.");

// The text form of a member of a received file message; "" when absent, null or not a scalar.
QString memberText(const QVariantMap &file, const QString &key)
{
    bool wrongType = false;
    return datamsg::textForm(QJsonValue::fromVariant(file.value(key)), &wrongType).value_or(QString());
}

} // namespace

QString LivekitCallState::_meetFmtSize(qint64 bytes)
{
    return meetFmtSize(bytes);
}

QString LivekitCallState::fileSizeText(const QVariant &sz) const
{
    // A whole number of bytes; anything else (absent, a text, a fraction) counts as 0.
    bool ok = false;
    const double value = sz.toDouble(&ok);
    const bool whole = ok && sz.typeId() != QMetaType::QString && value == std::floor(value) && value >= 0
                       && value < 9.0e15;
    return _meetFmtSize(whole ? qint64(value) : 0);
}

QString LivekitCallState::fileNameText(const QVariant &fn) const
{
    bool wrongType = false;
    return safeFileName(datamsg::textForm(QJsonValue::fromVariant(fn), &wrongType).value_or(QString()));
}

std::shared_ptr<QTemporaryDir> LivekitCallState::downloadFolder()
{
    if (m_downloadFolder && m_downloadFolder->isValid())
        return m_downloadFolder;
    // mkdtemp: a fresh folder of our own (0700) in the shared temporary folder.
    auto folder = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kessmar-XXXXXX"));
    if (!m_tornDown)
        m_downloadFolder = folder;
    return folder;
}

int LivekitCallState::beginTransfer(const QString &label)
{
    const int key = ++m_transferSerial;
    m_transfers.append(QVariantMap{{QStringLiteral("key"), key},
                                   {QStringLiteral("label"), label},
                                   {QStringLiteral("fraction"), -1.0}});
    emit transfersChanged();
    return key;
}

void LivekitCallState::setTransferProgress(int key, qint64 done, qint64 total)
{
    const double fraction = total > 0 ? double(done) / double(total) : -1.0;
    for (QVariant &item : m_transfers) {
        QVariantMap line = item.toMap();
        if (line.value(QStringLiteral("key")).toInt() != key)
            continue;
        // Whole percents are enough for the eye; fewer changes, fewer redraws.
        if (int(line.value(QStringLiteral("fraction")).toDouble() * 100) == int(fraction * 100))
            return;
        line.insert(QStringLiteral("fraction"), fraction);
        item = line;
        emit transfersChanged();
        return;
    }
}

void LivekitCallState::endTransfer(int key)
{
    for (qsizetype i = 0; i < m_transfers.size(); ++i) {
        if (m_transfers[i].toMap().value(QStringLiteral("key")).toInt() == key) {
            m_transfers.removeAt(i);
            emit transfersChanged();
            return;
        }
    }
}

QCoro::Task<void> LivekitCallState::_shareFile()
{
    if (!m_room || !m_room->localParticipant())
        co_return;
    FilePicker *picker = services().filePicker;
    if (!picker)
        co_return;
    auto g = guard();

    std::optional<PickedFile> picked;
    try {
        picked = co_await picker->pickFile();
    } catch (...) {
        co_return; // a picker that fails counts as cancelled
    }
    if (!picked || !g)
        co_return;
    // The size decides before anything is encrypted or sent.
    if (picked->content.size() > kMaxSharedFileBytes) {
        showSnack(QStringLiteral("Bestand te groot (max 25 MB)."));
        co_return;
    }
    showSnack(QStringLiteral("Bestand versleutelen…"));

    // The meeting key when the call has one; otherwise a fresh key that travels as "k".
    QByteArray key;
    std::optional<QString> keyText;
    if (!m_e2eeKey.isEmpty()) {
        key = MediaCrypto::_b64urlDec(m_e2eeKey).value_or(QByteArray());
    } else {
        keyText = genKey();
        key = MediaCrypto::_b64urlDec(*keyText).value_or(QByteArray());
    }
    const std::optional<MediaCrypto::Encrypted> sealed =
        key.size() == MediaCrypto::kKeySize ? MediaCrypto::encryptWith(picked->content, key) : std::nullopt;
    if (!sealed) {
        showSnack(kShareFailed);
        co_return;
    }

    const QString name = picked->name;
    const qint64 size = picked->content.size();
    picked.reset(); // the plaintext is no longer needed while the blob travels
    const int line = beginTransfer(QStringLiteral("Uploaden: ") + name);
    QPointer<LivekitCallState> self(this);
    FileStoreClient store(services().network, services().config, m_fileTimeout);
    // Arguments as named values: GCC 12 mishandles temporaries inside a co_await expression.
    FileStoreClient::Progress progress = [self, line](qint64 done, qint64 total) {
        if (self)
            self->setTransferProgress(line, done, total);
    };
    QString code = meetCodeFromRoom(m_roomName);
    const FilePutResult put = co_await store.put(std::move(code), sealed->blob, std::move(progress));
    if (self)
        endTransfer(line);
    if (!g)
        co_return;

    switch (put.outcome) {
    case FilePutResult::Outcome::BadStatus:
        showSnack(kUploadFailed);
        co_return;
    case FilePutResult::Outcome::NoReply:
    case FilePutResult::Outcome::NotJsonObject:
        showSnack(kShareFailed);
        co_return;
    case FilePutResult::Outcome::Replied:
        break;
    }
    if (!put.accepted()) {
        showSnack(kUploadFailed);
        co_return;
    }

    const QByteArray message = datamsg::encodeFile(_ownName(), name, size, put.reply.value(QStringLiteral("id")),
                                                   MediaCrypto::_b64urlEnc(sealed->iv), keyText);
    _publish(message, true);
    _appendChatEntry(QVariantMap{{QStringLiteral("name"), _ownName()},
                                 {QStringLiteral("me"), true},
                                 {QStringLiteral("file"), QJsonDocument::fromJson(message).object().toVariantMap()}});
}

QCoro::Task<void> LivekitCallState::_downloadFile(QVariantMap file)
{
    showSnack(QStringLiteral("Downloaden…"));
    auto g = guard();
    QPointer<LivekitCallState> self(this);
    // What the rest needs from the screen, taken now: the download may outlive it.
    const QString meetingKey = m_e2eeKey;
    const QString name = safeFileName(file.contains(QStringLiteral("fn")) ? memberText(file, QStringLiteral("fn"))
                                                                            : QStringLiteral("document"));
    const qint64 startedMs = services().now().toMSecsSinceEpoch();
    // The decrypted copy's folder lives while this download or the screen needs it.
    const std::shared_ptr<QTemporaryDir> tempFolder = downloadFolder();
    const auto say = [&g, this](const QString &text) {
        if (g)
            showSnack(text);
    };

    const int line = beginTransfer(QStringLiteral("Downloaden: ") + name);
    FileStoreClient store(services().network, services().config, m_fileTimeout);
    FileStoreClient::Progress progress = [self, line](qint64 done, qint64 total) {
        if (self)
            self->setTransferProgress(line, done, total);
    };
    QString code = meetCodeFromRoom(m_roomName);
    QString id = memberText(file, QStringLiteral("id"));
    FileGetResult got = co_await store.get(std::move(code), std::move(id), std::move(progress));
    if (self)
        endTransfer(line);
    if (got.outcome == FileGetResult::Outcome::BadStatus) {
        say(QStringLiteral("Download mislukt."));
        co_return;
    }
    if (got.outcome != FileGetResult::Outcome::Received) {
        say(kDownloadFailed);
        co_return;
    }

    // The key is chosen only now that the blob is here.
    const QString k = memberText(file, QStringLiteral("k"));
    std::optional<QByteArray> key;
    if (!k.isEmpty())
        key = MediaCrypto::_b64urlDec(k);
    else if (!meetingKey.isEmpty())
        key = MediaCrypto::_b64urlDec(meetingKey);
    else {
        say(QStringLiteral("Geen sleutel om te ontsleutelen."));
        co_return;
    }
    const std::optional<QByteArray> iv = MediaCrypto::_b64urlDec(memberText(file, QStringLiteral("iv")));
    const std::optional<QByteArray> plain =
        key && iv ? MediaCrypto::decrypt(std::move(got.body), *key, *iv) : std::optional<QByteArray>();
    if (!plain) {
        say(kDownloadFailed);
        co_return;
    }

    const QString tempPath = tempFolder->isValid()
                                 ? writeNewNumbered(tempFolder->path(), QString::number(startedMs) + QLatin1Char('_') + name,
                                                    *plain, true)
                                 : QString();
    if (tempPath.isEmpty()) {
        say(kDownloadFailed);
        co_return;
    }
    // Never over an existing file: a taken name gets " (1)", " (2)", ... before its extension.
    const QString downloads = userDownloadsFolder();
    if (!downloads.isEmpty() && QDir(downloads).exists() && !writeNewNumbered(downloads, name, *plain, false).isEmpty()) {
        QFile::remove(tempPath);
        say(QStringLiteral("Document opgeslagen in Downloads."));
    } else {
        // The only copy now; it goes with the call screen's temporary folder.
        say(QStringLiteral("Opgeslagen: ") + QDir::toNativeSeparators(tempPath));
    }
}

} // namespace kv
