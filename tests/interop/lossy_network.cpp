/*
 * Makes the loopback path between a test's clients and its livekit-server lose and delay packets.
 * It prefers the kernel's netem queue on lo; where that cannot be set up, nftables rules steer the
 * clients through a relay process that is told what to impair. Call prepare() first to pick the
 * method, then route() once the server has its ports, then impair() as often as wanted. The tools
 * act on the network namespace the process runs in and need the rights to change it. The relay is
 * driven by text lines on its input and answers on its output, which is read with blocking waits.
 */
#include "lossy_network.h"

#include "livekit_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

namespace kv::test {
namespace {

// The relay's sockets towards the server carry this mark, so that the steering rules let them by.
constexpr int kRelayMark = 0x6b76;

// The relay is a build product, so it is looked up in the build tree and not beside the sources.
QString relayBinary()
{
    return QDir(qEnvironmentVariable("KV_BINARY_DIR")).filePath(QStringLiteral("tools/lossyrelay/kv_lossy_relay"));
}

} // namespace

// command must hold at least the program name. *why is filled on success too, with the command and
// its output, so only the return value tells whether it worked. A time-out, a crash and a non-zero
// exit code all give false.
bool runCommand(const QStringList &command, QString *why, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    const bool done = process.waitForFinished(timeoutMs);
    *why = command.join(' ') + QStringLiteral(": ") +
           (process.error() == QProcess::FailedToStart ? process.errorString()
                                                       : QString::fromLocal8Bit(process.readAll()).trimmed());
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

LossyNetwork::~LossyNetwork()
{
    if (m_relay.state() != QProcess::NotRunning) {
        m_relay.closeWriteChannel(); // the relay ends with its input
        if (!m_relay.waitForFinished(2'000))
            m_relay.kill();
        // Collects the process after a kill; returns immediately when it had already finished.
        m_relay.waitForFinished(2'000);
    }
}

QString LossyNetwork::methodName() const
{
    switch (m_method) {
    case Method::Netem:
        return QStringLiteral("netem");
    case Method::Relay:
        return QStringLiteral("relay (nftables)");
    case Method::None:
        break;
    }
    return QStringLiteral("none");
}

bool LossyNetwork::prepare(QString *why)
{
    // In a fresh network namespace lo is down, and nothing could reach 127.0.0.1.
    if (!runCommand({"ip", "link", "set", "lo", "up"}, why))
        return false;
    QString noNetem;
    // A queue with no delay changes nothing yet, but it has to exist because impair() uses
    // "change". Success here also proves that the kernel has netem.
    if (runCommand({"tc", "qdisc", "add", "dev", "lo", "root", "netem", "delay", "0ms"}, &noNetem)) {
        m_method = Method::Netem;
        return true;
    }
    // A failed netem is not an error in itself. Its reason is kept for the message in case the
    // relay cannot be used either.
    QString noNft;
    if (!QFile::exists(relayBinary())) {
        *why = QStringLiteral("no netem (%1) and no relay at %2").arg(noNetem, relayBinary());
        return false;
    }
    // Tests that nft works and creates the table that the chains of route() and impair() are added
    // to.
    if (!nft(QStringLiteral("add table ip kvlossy\n"), &noNft)) {
        *why = QStringLiteral("neither netem (%1) nor nftables (%2)").arg(noNetem, noNft);
        return false;
    }
    m_method = Method::Relay;
    return true;
}

bool LossyNetwork::route(const LivekitServer &server, QString *why)
{
    // Netem acts on lo itself, so traffic needs no steering.
    if (m_method != Method::Relay)
        return m_method == Method::Netem;
    // Kept for impair(), which drops TCP segments by the server's ports.
    m_tcpPorts = {server.httpPort(), server.iceTcpPort()};
    m_relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_relay.start(relayBinary(), {QStringLiteral("--mark"), QString::number(kRelayMark), QStringLiteral("--udp"),
                                  QString::number(server.iceUdpPort()), QStringLiteral("--tcp"),
                                  QString::number(server.httpPort()), QStringLiteral("--tcp"),
                                  QString::number(server.iceTcpPort())});
    // "listening <udp|tcp> <relay port> <server port>" for each, then "ready".
    QStringList dnat;
    // When no line comes in time, relayLine() returns an empty string. That splits into one field
    // and not four, so the loop ends with the error instead of spinning.
    for (QString line = relayLine(QString()); line != QLatin1String("ready"); line = relayLine(QString())) {
        const QStringList f = line.split(' ');
        if (f.size() != 4 || f[0] != QLatin1String("listening")) {
            *why = QStringLiteral("the relay did not start: ") + line;
            return false;
        }
        dnat.append(QStringLiteral("meta mark != %1 %2 dport %3 dnat to 127.0.0.1:%4\n")
                        .arg(QString::number(kRelayMark), f[1], f[3], f[2]));
    }
    // Clients reach the server's ports only through the relay (conntrack turns the answers'
    // source back into the server's port); the server reaches a client only in answer to it,
    // so no path goes round the relay.
    const QString rules =
        QStringLiteral("add chain ip kvlossy steer { type nat hook output priority -100; policy accept; }\n") +
        [&] {
            QString r;
            for (const QString &d : dnat)
                r += QStringLiteral("add rule ip kvlossy steer ") + d;
            return r;
        }() +
        QStringLiteral("add chain ip kvlossy impair { type filter hook output priority 0; policy accept; }\n"
                       "add rule ip kvlossy impair udp sport %1 ct state new drop\n")
            .arg(server.iceUdpPort());
    // nft applies a script as one transaction, so either all of the steering is in place or none
    // of it.
    return nft(rules, why);
}

bool LossyNetwork::impair(int lossPercent, int delayMs, QString *why)
{
    if (m_method == Method::Netem) {
        // impair(5, 40) asks for "loss 5%" and "delay 40ms". Packets in both directions leave
        // through lo, so a round trip gains 80 ms.
        return runCommand({"tc", "qdisc", "change", "dev", "lo", "root", "netem", "loss", QStringLiteral("%1%").arg(lossPercent),
                           "delay", QStringLiteral("%1ms").arg(delayMs)},
                          why);
    }
    if (m_method != Method::Relay)
        return false;
    // The relay must already be running, so route() comes before this. Waiting for the answer
    // means that the new values have been acknowledged before the test goes on.
    m_relay.write(QStringLiteral("impair %1 %2\n").arg(lossPercent).arg(delayMs).toLatin1());
    const QString answer = relayLine(QStringLiteral("impaired"));
    if (answer.isEmpty()) {
        *why = QStringLiteral("the relay did not take the impairment");
        return false;
    }
    // A byte stream cannot lose bytes in the relay: its segments to and from the server are
    // dropped here, so that TCP retransmits as it would on a lossy path.
    QString ports;
    for (int p : m_tcpPorts)
        ports += (ports.isEmpty() ? QString() : QStringLiteral(", ")) + QString::number(p);
    // Adding a chain that exists is harmless, and the flush removes the rules of the previous
    // call. Without it, losses from repeated calls would add up; with a loss of 0 the chain simply
    // stays empty.
    QString rules = QStringLiteral("add chain ip kvlossy streams { type filter hook output priority 1; policy accept; }\n"
                                   "flush chain ip kvlossy streams\n");
    if (lossPercent > 0) {
        // The random number runs from 0 to 99, so "< 5" hits five values in a hundred. The first
        // rule covers segments from the relay to the server, known by their mark, and the second
        // those the server sends.
        rules += QStringLiteral("add rule ip kvlossy streams meta mark %1 tcp dport { %2 } numgen random mod 100 < %3 drop\n"
                                "add rule ip kvlossy streams tcp sport { %2 } numgen random mod 100 < %3 drop\n")
                     .arg(QString::number(kRelayMark), ports, QString::number(lossPercent));
    }
    return nft(rules, why);
}

QList<LossyNetwork::RelayLink> LossyNetwork::relayCounts()
{
    // The list stays empty unless the relay is in use.
    QList<RelayLink> links;
    if (m_method != Method::Relay)
        return links;
    m_relay.write("stats\n");
    for (int i = 0; i < 4; ++i) {
        // "stats <link> <offered> <lost> <overflow> <delivered> <min held ms> <max held ms>"
        const QStringList f = relayLine(QStringLiteral("stats")).split(' ');
        // "stats" and seven values make eight fields. A missing answer splits into one, so the
        // result can be shorter than four links.
        if (f.size() != 8)
            break;
        links.append(RelayLink{f[1], f[2].toLongLong(), f[3].toLongLong(), f[4].toLongLong(), f[5].toLongLong(),
                               f[6].toDouble(), f[7].toDouble()});
    }
    return links;
}

bool LossyNetwork::nft(const QString &script, QString *why)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")});
    process.write(script.toUtf8());
    // nft reads the script from its input up to the end. Without closing it, nft would go on
    // waiting until the time-out.
    process.closeWriteChannel();
    const bool done = process.waitForFinished(10'000);
    *why = QStringLiteral("nft: ") + (process.error() == QProcess::FailedToStart
                                          ? process.errorString()
                                          : QString::fromLocal8Bit(process.readAll()).trimmed());
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The relay's next line starting with the prefix (any line when it is empty); empty when none came.
QString LossyNetwork::relayLine(const QString &prefix, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // Empties the lines already buffered before waiting for more. Lines that do not match the
        // prefix are discarded, so answers have to be read in the order in which they were
        // requested.
        while (m_relay.canReadLine()) {
            const QString line = QString::fromLatin1(m_relay.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        // Blocks without running the event loop, and gives up when the relay has ended or stays
        // silent for the time left. If only part of a line came, the loop goes round again.
        if (m_relay.state() == QProcess::NotRunning || !m_relay.waitForReadyRead(int(timeoutMs - clock.elapsed())))
            break;
    }
    return {};
}

} // namespace kv::test
