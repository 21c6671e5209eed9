// A real join (reference backend, livekit-server, our room client) with every log category of
// ours and GStreamer's debug output on, in a child process: none of the token, the meeting
// key, the host password or a keyed link shows up in what it writes.
#include "backend_process.h"
#include "livekit_fixture.h"
#include "platform/livekit/livekit_room_factory.h"
#include "platform/local_deep_link_channel.h"
#include "screens/livekit_call_state.h"
#include "screens/meeting_hub_state.h"
#include "services/meeting_service.h"
#include "test_services.h"

#include <QCoroTask>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <cstdio>
#include <future>

using namespace kv;

namespace {

// The child: creates a meeting, hands its link over the single-instance socket, joins it
// through the hub and stays in the call until connected. Writes the secrets it met to
// `secretsPath`, one a line, and never prints them.
int runJoin(const QString &secretsPath)
{
    QString error;
    auto livekit = test::startLivekitServer(&error);
    if (!livekit) {
        std::fprintf(stderr, "livekit-server: %s\n", qPrintable(error));
        return 2;
    }
    test::BackendProcess backend;
    test::BackendProcess::Options options;
    // Id128 formats the UUID as 32 hex digits without braces or dashes, so the password is 37
    // characters and new in each run. A hit in the output can then hardly be chance.
    options.hostPassword = QStringLiteral("host-") + QUuid::createUuid().toString(QUuid::Id128);
    options.livekitUrl = livekit->url();
    options.livekitApiKey = QString::fromLatin1(test::LivekitServer::kApiKey);
    options.livekitApiSecret = QString::fromLatin1(test::LivekitServer::kApiSecret);
    if (!backend.start(options))
        return 3;

    test::TestServices env;
    env.services.config = backend.config();
    env.services.roomFactory = room::livekitRoomFactory();
    QNetworkAccessManager network;
    // The temporary MeetingService lives until the end of this statement. That is long enough,
    // because waitFor turns the event loop until the task is done and only then returns.
    const auto made = QCoro::waitFor(MeetingService(&network, backend.config())
                                         .create(QStringLiteral("Logboek"), options.hostPassword, 0, 0));
    if (!made)
        return 4;
    const QString joinUrl = made->value(QStringLiteral("join_url")).toString();
    const QString hostUrl = made->value(QStringLiteral("host_url")).toString();

    // A directory of its own gives the socket a path that belongs to this run alone and disappears
    // with it.
    QTemporaryDir sockets;
    LocalDeepLinkChannel links(backend.config().publicSite, sockets.filePath(QStringLiteral("s")));
    links.start({QStringLiteral("app")});
    // The sending side runs on a second thread because the receiving channel was made on this one.
    // Blocking here for the result would stop this thread's event loop, and with it whatever the
    // channel has to handle there.
    auto handed = std::async(std::launch::async, [&] {
        return LocalDeepLinkChannel::handOver(sockets.filePath(QStringLiteral("s")), joinUrl);
    });
    // A zero wait only asks whether the result is there; qWait then handles events for 10 ms
    // before the next look. The loop ends when handOver returns, so the get() below does not
    // block.
    while (handed.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(10);
    const std::optional<QString> link = QCoro::waitFor(links.getPendingLink());
    if (!handed.get() || !link)
        return 5;

    MeetingHubState hub;
    QVariantMap params;
    // Copies what the hub wants to open the call with. The map stays empty when openCall was not
    // emitted by the time _joinByCode has finished, and the check below takes that as a failed
    // join.
    QObject::connect(&hub, &MeetingHubState::openCall, &hub, [&params](const QVariantMap &p) { params = p; });
    QCoro::waitFor(hub._joinByCode(*link));
    if (params.isEmpty())
        return 6;

    LivekitCallState call;
    // The hub's keys double as property names of the call state. setProperty does not fail on a
    // name the class lacks but adds a dynamic property, so a renamed key would go unnoticed here.
    // The values have to be in place before begin().
    for (auto it = params.begin(); it != params.end(); ++it)
        call.setProperty(it.key().toLatin1().constData(), it.value());
    call.begin();
    if (!QTest::qWaitFor([&] { return call.room() && call.room()->connectionState() == room::ConnectionState::Connected; },
                         30'000))
        return 7;
    call.sendReaction(QStringLiteral("🎉"));
    // Keeps the event loop going a little longer, so that work the reaction left queued can still
    // run and log before the call closes.
    QTest::qWait(200);

    QFile secrets(secretsPath);
    if (!secrets.open(QIODevice::WriteOnly))
        return 8;
    // Takes everything after the first "&h=": a link ending in "&h=abc" gives "abc", and one
    // without that part gives an empty string.
    const QString hostToken = hostUrl.section(QStringLiteral("&h="), 1);
    // The parent splits the file on newlines, so each value has to stay on a line of its own. The
    // file is flushed and closed when `secrets` goes out of scope, before the process ends.
    for (const QString &s : {options.hostPassword, made->value(QStringLiteral("e2ee_key")).toString(),
                             params.value(QStringLiteral("token")).toString(), joinUrl, hostToken})
        secrets.write(s.toUtf8() + '\n');
    return 0;
}

} // namespace

// Starts this same program again as the child, because the log switches are environment variables
// that have to be there when a process starts. The parent collects all the child writes, first
// makes sure that logging was really on, and then searches the output for each value in the
// secrets file.
class TstJoinLogs : public QObject {
    Q_OBJECT
private slots:
    void secretsStayOutOfTheLogs()
    {
        if (test::LivekitServer::binary().isEmpty())
            QSKIP("livekit-server not installed (scripts/test installs it)");
        QTemporaryDir dir;
        const QString secretsPath = dir.filePath(QStringLiteral("secrets"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kv.*=true"));
        env.insert(QStringLiteral("GST_DEBUG"), QStringLiteral("*:6"));
        // Colour codes would put escape sequences into the text that is searched below.
        env.insert(QStringLiteral("GST_DEBUG_NO_COLOR"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        // Qt's messages and GStreamer's debug output go to stderr by default; merged, one buffer
        // holds both streams for the search.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--join"), secretsPath});
        QByteArray output;
        // waitForFinished gives false after 100 ms while the child still runs, so its output is
        // taken in as it comes.
        while (!child.waitForFinished(100))
            output += child.readAll();
        // Picks up what arrived between the last read in the loop and the exit.
        output += child.readAll();
        QVERIFY2(child.exitCode() == 0, output.right(4000).constData());

        // The switches took: each of our layers did write (the room client's categories are on
        // as well and checked the same way whenever it writes).
        for (const char *category : {"kv.backend: ", "kv.hub: ", "kv.call: ", "kv.deeplink: "})
            QVERIFY2(output.contains(category), category);
        QFile secrets(secretsPath);
        QVERIFY(secrets.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = secrets.readAll().split('\n');
        QVERIFY(lines.size() >= 5);
        for (const QByteArray &secret : lines) {
            // The newline after the last value leaves an empty last piece, and indexOf finds an
            // empty array at 0, which would count as a leak.
            if (secret.isEmpty())
                continue;
            const qsizetype at = output.indexOf(secret);
            // On a hit the failure text shows up to 600 bytes around it: found at 1000 it starts
            // at 700, found at 100 it starts at 0.
            QVERIFY2(at < 0, output.mid(qMax<qsizetype>(0, at - 300), 600).constData());
        }
    }
};

int main(int argc, char *argv[])
{
    // This has to come before QTest::qExec, which would not know --join. Each branch makes its own
    // application object, since a process may have only one at a time.
    if (argc == 3 && qstrcmp(argv[1], "--join") == 0) {
        QGuiApplication app(argc, argv);
        return runJoin(QString::fromLocal8Bit(argv[2]));
    }
    QGuiApplication app(argc, argv);
    TstJoinLogs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_join_logs.moc"
