// Encrypted files in the chat between two call screens, through the reference Meeting
// backend over loopback; the backend's failures through a scripted server.
#include "backend_process.h"
#include "call_fixture.h"
#include "http_server.h"
#include "platform/file_picker.h"
#include "services/media_crypto.h"
#include "services/meeting_service.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace kv;
using namespace kv::test;
using namespace std::chrono_literals;

namespace {

class ScriptedFilePicker : public FilePicker {
public:
    QCoro::Task<std::optional<PickedFile>> pickFile() override
    {
        ++calls;
        if (fail)
            throw std::runtime_error("picker broke");
        co_return next;
    }
    std::optional<PickedFile> next;
    bool fail = false;
    int calls = 0;
};

QByteArray randomBytes(qsizetype n)
{
    QByteArray out(n, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(out.data()), n / 4);
    for (qsizetype i = n / 4 * 4; i < n; ++i)
        out[i] = char(i);
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Two call screens of one meeting, "sender" and "receiver", with their own scripted rooms
// but one set of platform parts; what one publishes the test hands to the other.
struct TwoScreens {
    CallFixture f;
    ScriptedFilePicker picker;
    std::unique_ptr<LivekitCallState> receiver;
    FakeRoomClient *senderRoom = nullptr;
    FakeRoomClient *receiverRoom = nullptr;
    QStringList senderSnacks, receiverSnacks;

    TwoScreens(const Config &config, const QString &roomName, const QString &meetingKey)
    {
        f.env.services.config = config;
        f.env.services.filePicker = &picker;
        auto &s = f.connected(meetingKey);
        s.setProperty("roomName", roomName);
        senderRoom = f.room();
        QObject::connect(&s, &ScreenState::snackRequested, &s, [this](const QString &t) { senderSnacks.append(t); });

        receiver = std::make_unique<LivekitCallState>();
        for (const char *p : {"roomName", "title", "token", "serverUrl", "e2eeKey", "joinUrl", "inviteCode"})
            receiver->setProperty(p, s.property(p));
        QObject::connect(receiver.get(), &ScreenState::snackRequested, receiver.get(),
                         [this](const QString &t) { receiverSnacks.append(t); });
        receiver->begin();
        (void)QTest::qWaitFor([this] { return f.rooms.rooms.size() == 2 && f.rooms.last()->camCalls.size() == 1; });
        receiverRoom = f.rooms.last();
    }
    LivekitCallState &sender() { return *f.state; }

    // Shares content named name from the sender; the message it published, or {} if none.
    QJsonObject share(const QString &name, const QByteArray &content)
    {
        const qsizetype before = senderRoom->published.size();
        picker.next = PickedFile{name, content};
        QCoro::waitFor(sender()._shareFile());
        if (senderRoom->published.size() == before)
            return {};
        return QJsonDocument::fromJson(senderRoom->published.last().first).object();
    }
    // Hands the message to the receiver as the data channel would, and downloads its entry.
    void receiveAndDownload(const QJsonObject &message)
    {
        FakeParticipant *from = receiverRoom->addRemote(QStringLiteral("sender-id"), QStringLiteral("Ik Zelf"));
        receiverRoom->deliver(QJsonDocument(message).toJson(QJsonDocument::Compact), from);
        const QVariantMap file = receiver->chat().last().toMap().value(QStringLiteral("file")).toMap();
        QCoro::waitFor(receiver->_downloadFile(file));
    }
};

} // namespace

class TstCallFiles : public QObject {
    Q_OBJECT
    BackendProcess m_backend;
    QNetworkAccessManager m_network;
    QString m_roomName;
    // Home is a folder inside our own temporary folder, so that a name escaping it by a
    // level or two would land where this test can look, not in the machine's shared /tmp.
    QTemporaryDir m_root;
    QString m_home, m_downloads, m_tmp;

    // Every file left in the shared temporary folder, at any depth.
    QStringList leftInTmp() const
    {
        QStringList files;
        QDirIterator it(m_tmp, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        return files;
    }
    int backendRequests() const { return int(m_backend.log().count('\n')); }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_backend.start(), m_backend.log().constData());
        const auto made = QCoro::waitFor(MeetingService(&m_network, m_backend.config())
                                             .create(QStringLiteral("Bestanden"), m_backend.options().hostPassword, 30, 0));
        QVERIFY(made);
        m_roomName = QStringLiteral("meet-") + made->value("code").toString();
        m_home = m_root.filePath(QStringLiteral("home"));
        m_downloads = m_home + QStringLiteral("/Downloads");
        m_tmp = m_home + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(m_downloads) && QDir().mkpath(m_tmp));
    }
    void init()
    {
        qputenv("HOME", m_home.toUtf8());
        qunsetenv("USERPROFILE");
        qunsetenv("XDG_CONFIG_HOME");
        qputenv("TMPDIR", m_tmp.toUtf8());
    }

    // With a meeting key the key stays out of the message; without one a fresh key travels as
    // "k". Either way the second screen gets the very same bytes.
    void sharedAndDownloaded_data()
    {
        QTest::addColumn<QString>("meetingKey");
        QTest::newRow("meeting key") << kMeetingKey;
        QTest::newRow("no meeting key") << QString();
    }
    void sharedAndDownloaded()
    {
        QFETCH(QString, meetingKey);
        TwoScreens t(m_backend.config(), m_roomName, meetingKey);
        const QByteArray content = randomBytes(150'000);
        const QString name = meetingKey.isEmpty() ? QStringLiteral("begroting 2026.ods") : QStringLiteral("notulen.pdf");
        const QJsonObject message = t.share(name, content);
        QCOMPARE(t.senderSnacks, QStringList{"Bestand versleutelen…"});

        const QByteArray raw = t.senderRoom->published.last().first;
        QVERIFY(t.senderRoom->published.last().second); // reliable
        QVERIFY2(raw.startsWith("{\"t\":\"file\",\"n\":\"Ik Zelf\",\"fn\":\""), raw.constData());
        QVERIFY(raw.indexOf("\"sz\"") < raw.indexOf("\"id\"") && raw.indexOf("\"id\"") < raw.indexOf("\"iv\""));
        QCOMPARE(message.value("fn").toString(), name);
        QCOMPARE(message.value("sz").toInteger(), content.size());
        QCOMPARE(message.value("iv").toString().size(), 16);
        if (meetingKey.isEmpty()) {
            QCOMPARE(message.value("k").toString().size(), 43);
            QVERIFY(raw.endsWith("\"}") && raw.indexOf("\"k\"") > raw.indexOf("\"iv\""));
        } else {
            QVERIFY(!message.contains("k"));
        }
        // The own entry is the message as sent.
        const QVariantMap own = t.sender().chat().last().toMap();
        QCOMPARE(own.value("me").toBool(), true);
        QCOMPARE(own.value("name").toString(), QStringLiteral("Ik Zelf"));
        QCOMPARE(QJsonObject::fromVariantMap(own.value("file").toMap()), message);
        QVERIFY(t.sender().transfers().isEmpty());

        t.receiveAndDownload(message);
        QCOMPARE(t.receiverSnacks, (QStringList{"Downloaden…", "Document opgeslagen in Downloads."}));
        QCOMPARE(readAll(m_downloads + QLatin1Char('/') + name), content);
        // Once it is in Downloads, no decrypted copy stays in the temporary folder.
        QCOMPARE(leftInTmp(), QStringList());
        QVERIFY(t.receiver->transfers().isEmpty());
        QFile::remove(m_downloads + QLatin1Char('/') + name);
    }

    // Exactly the limit goes (with progress shown on the way); one byte more is refused before
    // anything is encrypted or sent.
    void sizeLimit()
    {
        TwoScreens t(m_backend.config(), m_roomName, kMeetingKey);
        QList<double> fractions;
        QObject::connect(&t.sender(), &LivekitCallState::transfersChanged, &t.sender(), [&] {
            for (const QVariant &line : t.sender().transfers())
                fractions.append(line.toMap().value("fraction").toDouble());
        });
        const QByteArray limit = randomBytes(26'214'400);
        const QJsonObject message = t.share(QStringLiteral("groot.bin"), limit);
        QCOMPARE(message.value("sz").toInteger(), 26'214'400);
        QVERIFY2(std::any_of(fractions.begin(), fractions.end(), [](double v) { return v > 0 && v < 1; }),
                 "no progress between start and end");
        QVERIFY(t.sender().transfers().isEmpty());

        t.receiveAndDownload(message);
        QCOMPARE(t.receiverSnacks.last(), QStringLiteral("Document opgeslagen in Downloads."));
        QCOMPARE(readAll(m_downloads + QStringLiteral("/groot.bin")), limit);

        const int requests = backendRequests();
        t.senderSnacks.clear();
        const qsizetype entries = t.sender().chat().size();
        QVERIFY(t.share(QStringLiteral("te-groot.bin"), limit + 'x').isEmpty());
        QCOMPARE(t.senderSnacks, QStringList{"Bestand te groot (max 25 MB)."});
        QCOMPARE(t.sender().chat().size(), entries);
        QCOMPARE(backendRequests(), requests);
    }

    // A peer's "fn" never leads outside the Downloads folder.
    void savedUnderLastComponent_data()
    {
        QTest::addColumn<QJsonValue>("fn");
        QTest::addColumn<QString>("saved");
        QTest::newRow("parent folders") << QJsonValue("../../x") << "x";
        QTest::newRow("windows path") << QJsonValue("C:\\evil") << "evil";
        QTest::newRow("folder") << QJsonValue("a/b") << "b";
        QTest::newRow("dot dot") << QJsonValue("..") << "document";
        QTest::newRow("device name") << QJsonValue("NUL.txt") << "document";
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "document";
        QTest::newRow("right-to-left override") << QJsonValue(QString::fromUtf8("factuur\u202Efdp.exe"))
                                                << "factuur_fdp.exe";
        QTest::newRow("trailing dots and spaces") << QJsonValue("rapport.exe. .") << "rapport.exe";
        QTest::newRow("longer than 255 bytes") << QJsonValue(QString(300, QLatin1Char('n')) + ".txt")
                                               << QString(251, QLatin1Char('n')) + ".txt";
    }
    void savedUnderLastComponent()
    {
        QFETCH(QJsonValue, fn);
        QFETCH(QString, saved);
        TwoScreens t(m_backend.config(), m_roomName, kMeetingKey);
        const QByteArray content = randomBytes(2000);
        QJsonObject message = t.share(QStringLiteral("gewoon.txt"), content);
        QFile::remove(m_downloads + QLatin1Char('/') + saved);
        if (fn.isUndefined())
            message.remove("fn");
        else
            message.insert("fn", fn);
        t.receiveAndDownload(message);
        QCOMPARE(t.receiverSnacks.last(), QStringLiteral("Document opgeslagen in Downloads."));
        QCOMPARE(readAll(m_downloads + QLatin1Char('/') + saved), content);
        QVERIFY(!QFile::exists(m_root.filePath(QStringLiteral("x"))));
        QVERIFY(!QFile::exists(m_home + QStringLiteral("/x")));
        // The entry shows the name the file is saved under.
        QCOMPARE(t.receiver->fileNameText(message.value("fn").toVariant()), saved);
        QFile::remove(m_downloads + QLatin1Char('/') + saved);
    }

    // A name that is taken, by a file or by a link someone planted, is never written over:
    // the copy gets the next free " (n)" name.
    void neverOverwritesInDownloads()
    {
        TwoScreens t(m_backend.config(), m_roomName, kMeetingKey);
        const QByteArray content = randomBytes(4000);
        const QJsonObject message = t.share(QStringLiteral("offerte.pdf"), content);
        QFile mine(m_downloads + QStringLiteral("/offerte.pdf"));
        QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("van mij") == 7);
        mine.close();
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("doel"));
        QVERIFY(QFile::link(target, m_downloads + QStringLiteral("/offerte (1).pdf"))); // dangling link

        t.receiveAndDownload(message);
        t.receiveAndDownload(message);
        QCOMPARE(t.receiverSnacks.last(), QStringLiteral("Document opgeslagen in Downloads."));
        QCOMPARE(readAll(m_downloads + QStringLiteral("/offerte.pdf")), QByteArray("van mij"));
        QVERIFY(!QFile::exists(target));
        QCOMPARE(readAll(m_downloads + QStringLiteral("/offerte (2).pdf")), content);
        QCOMPARE(readAll(m_downloads + QStringLiteral("/offerte (3).pdf")), content);
        for (const char *n : {"offerte.pdf", "offerte (1).pdf", "offerte (2).pdf", "offerte (3).pdf"})
            QFile::remove(m_downloads + QLatin1Char('/') + QLatin1String(n));
    }

    // Without Downloads the decrypted copy is the user's only one: named in the message, in a
    // folder of its own that nobody else can enter, and gone when the call screen closes.
    void withoutHomeTheTempCopyIsNamed()
    {
        TwoScreens t(m_backend.config(), m_roomName, kMeetingKey);
        const QByteArray content = randomBytes(5000);
        const QJsonObject message = t.share(QStringLiteral("zonder-home.txt"), content);
        qunsetenv("HOME");
        t.receiveAndDownload(message);
        QCOMPARE(leftInTmp().size(), 1);
        const QString temp = leftInTmp().constFirst();
        QCOMPARE(t.receiverSnacks.last(), QStringLiteral("Opgeslagen: ") + temp);
        QVERIFY(temp.endsWith(QStringLiteral("_zonder-home.txt")));
        QCOMPARE(readAll(temp), content);
        QCOMPARE(QFile::permissions(temp) & 0xF0FF, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString folder = QFileInfo(temp).absolutePath();
        QVERIFY(QFileInfo(folder).absolutePath() == QFileInfo(m_tmp).absoluteFilePath());
        QCOMPARE(QFile::permissions(folder) & 0xF0FF, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        // A home without a Downloads folder ends the same way; the copies do not collide.
        QTemporaryDir bareHome;
        qputenv("HOME", bareHome.path().toUtf8());
        t.receiveAndDownload(message);
        QCOMPARE(leftInTmp().size(), 2);
        QVERIFY(t.receiverSnacks.last().startsWith(QStringLiteral("Opgeslagen: ") + folder));

        t.receiver->setShown(false);
        QCOMPARE(leftInTmp(), QStringList());
        QVERIFY(!QFileInfo::exists(folder));
    }

    void downloadFailures()
    {
        TwoScreens t(m_backend.config(), m_roomName, QString()); // no meeting key
        const QJsonObject message = t.share(QStringLiteral("geheim.txt"), randomBytes(3000));
        QVERIFY(!message.isEmpty());

        QJsonObject unknownId = message;
        unknownId.insert("id", QStringLiteral("f0000000000000000000000000000000"));
        t.receiveAndDownload(unknownId);
        QCOMPARE(t.receiverSnacks.last(), QStringLiteral("Download mislukt."));

        // No "k" and no meeting key: the download happens, then the key is missing.
        QJsonObject noKey = message;
        noKey.remove("k");
        const int before = backendRequests();
        t.receiveAndDownload(noKey);
        QCOMPARE(t.receiverSnacks.last(), QStringLiteral("Geen sleutel om te ontsleutelen."));
        QCOMPARE(backendRequests(), before + 1);

        for (const auto &[member, value] : {std::pair{"iv", QJsonValue("!!")},
                                            std::pair{"iv", QJsonValue("AAAAAAAAAAAAAAAA")},
                                            std::pair{"k", QJsonValue(MediaCrypto::_b64urlEnc(QByteArray(32, 'k')))},
                                            std::pair{"k", QJsonValue("kort")}}) {
            QJsonObject broken = message;
            broken.insert(QString::fromLatin1(member), value);
            t.receiveAndDownload(broken);
            QCOMPARE(t.receiverSnacks.last(), QStringLiteral("Download/ontsleutelen mislukt."));
        }
        // A failed download leaves the entry as it was: trying again works.
        t.receiveAndDownload(message);
        QCOMPARE(t.receiverSnacks.last(), QStringLiteral("Document opgeslagen in Downloads."));
    }

    // Cancelling or a failing picker: nothing said, nothing sent, nothing listed.
    void pickerCancelled()
    {
        TwoScreens t(m_backend.config(), m_roomName, kMeetingKey);
        const int requests = backendRequests();
        t.picker.next.reset();
        QCoro::waitFor(t.sender()._shareFile());
        t.picker.fail = true;
        QCoro::waitFor(t.sender()._shareFile());
        QCOMPARE(t.picker.calls, 2);
        QVERIFY(t.senderSnacks.isEmpty());
        QVERIFY(t.sender().chat().isEmpty());
        QCOMPARE(t.senderRoom->published.size(), 0);
        QCOMPARE(backendRequests(), requests);
    }

    // What the backend says decides the message; a failed share lists and sends nothing.
    void uploadFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("snack");
        QTest::newRow("not JSON") << 200 << QByteArray("<html>ok</html>") << "Bestand delen mislukt.";
        QTest::newRow("JSON array") << 200 << QByteArray("[true]") << "Bestand delen mislukt.";
        QTest::newRow("ok false") << 200 << QByteArray(R"({"ok":false,"id":"1"})") << "Uploaden mislukt.";
        QTest::newRow("ok missing") << 200 << QByteArray(R"({"id":"1"})") << "Uploaden mislukt.";
        QTest::newRow("ok as text") << 200 << QByteArray(R"({"ok":"true","id":"1"})") << "Uploaden mislukt.";
        QTest::newRow("server error") << 500 << QByteArray(R"({"ok":true,"id":"1"})") << "Uploaden mislukt.";
        QTest::newRow("no answer") << 0 << QByteArray() << "Bestand delen mislukt.";
    }
    void uploadFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, snack);
        QList<tools::HttpRequest> requests;
        tools::HttpServer server([&](const tools::HttpRequest &r) -> std::optional<tools::HttpResponse> {
            requests.append(r);
            if (status == 0)
                return std::nullopt; // holds the connection without answering
            return tools::HttpResponse::json(status, body);
        });
        server.setMaxBodySize(1 << 20);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        Config config = m_backend.config();
        config.apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(server.port());

        TwoScreens t(config, QStringLiteral("meet-AB CD/é"), kMeetingKey);
        t.sender().setFileTimeout(300ms);
        QVERIFY(t.share(QStringLiteral("a.txt"), "inhoud").isEmpty());
        QCOMPARE(t.senderSnacks, (QStringList{"Bestand versleutelen…", snack}));
        QVERIFY(t.sender().chat().isEmpty());
        QVERIFY(t.sender().transfers().isEmpty());

        // The upload as the backend saw it: the blob raw, one header of our own.
        QCOMPARE(requests.size(), 1);
        const tools::HttpRequest &put = requests.first();
        QCOMPARE(put.method, QByteArray("POST"));
        QCOMPARE(put.target, QByteArray("/api/meet.php?action=file_put&code=AB%20CD%2F%C3%A9"));
        QCOMPARE(put.header("content-type"), QByteArray("application/octet-stream"));
        QVERIFY(!put.hasHeader("x-api-key"));
        QCOMPARE(put.body.size(), 6 + 16); // "inhoud" and the tag
        const auto plain = MediaCrypto::decrypt(put.body, *MediaCrypto::_b64urlDec(kMeetingKey),
                                                QByteArray(12, '\0'));
        QVERIFY(!plain); // not under a zero IV: a fresh one was drawn
    }

    void meetingKeyThatIsNoKey()
    {
        TwoScreens t(m_backend.config(), m_roomName, QStringLiteral("te-kort"));
        const int requests = backendRequests();
        QVERIFY(t.share(QStringLiteral("a.txt"), "inhoud").isEmpty());
        QCOMPARE(t.senderSnacks, (QStringList{"Bestand versleutelen…", "Bestand delen mislukt."}));
        QCOMPARE(backendRequests(), requests);
    }
};

QTEST_MAIN(TstCallFiles)
#include "tst_call_files.moc"
