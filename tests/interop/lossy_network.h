#pragma once
// Loss and delay on the loopback of a network namespace of our own: the kernel's netem where
// it has one, else our relay (tools/lossyrelay) put in the path of the server's ports with
// nftables. Every packet stays on 127.0.0.1.
#include <QList>
#include <QProcess>
#include <QString>

namespace kv::test {

class LivekitServer;

// Runs a command to its end; false with the command and its output in *why when it fails.
bool runCommand(const QStringList &command, QString *why, int timeoutMs = 10'000);

class LossyNetwork {
public:
    enum class Method { None, Netem, Relay };

    // One direction of the relay, as it counted it.
    struct RelayLink {
        QString name; // udp-up (towards the server), udp-down, tcp-up, tcp-down
        qint64 offered = 0;
        qint64 lost = 0;
        qint64 overflow = 0;
        qint64 delivered = 0;
        double minHeldMs = 0;
        double maxHeldMs = 0;
    };

    LossyNetwork() = default;
    LossyNetwork(const LossyNetwork &) = delete;
    LossyNetwork &operator=(const LossyNetwork &) = delete;
    ~LossyNetwork(); // stops the relay

    // Inside a fresh namespace: brings loopback up and picks the method. False with *why when
    // there is neither netem nor nftables with the relay.
    bool prepare(QString *why);
    Method method() const { return m_method; }
    QString methodName() const;

    // Steers the server's signal, ICE/TCP and ICE/UDP ports through the relay (nothing to do
    // with netem, which acts on every packet). Unimpaired until impair().
    bool route(const LivekitServer &server, QString *why);
    bool impair(int lossPercent, int delayMs, QString *why);

    // The relay's counts since the last impair() (empty with netem).
    QList<RelayLink> relayCounts();

private:
    bool nft(const QString &script, QString *why);
    QString relayLine(const QString &prefix, int timeoutMs = 5'000);

    Method m_method = Method::None;
    QProcess m_relay;
    QList<int> m_tcpPorts; // the server's, whose segments nftables drops when impaired
};

} // namespace kv::test
