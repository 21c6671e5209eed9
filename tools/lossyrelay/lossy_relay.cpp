// A loss-and-delay relay for tests on loopback, where the kernel has no netem.
//
//   kv_lossy_relay [--mark N] [--udp UPSTREAM_PORT]... [--tcp UPSTREAM_PORT]...
//
// For each upstream port on 127.0.0.1 it listens on a free port of 127.0.0.1 and prints
// "listening udp|tcp <listen> <upstream>", then "ready". Every datagram from a client goes on
// from a socket of that client's own (the upstream sees one address per client), and answers
// go back the same way; TCP connections are spliced. Sockets towards the upstream carry the
// firewall mark N, so that the rules steering clients here can let the relay itself pass.
//
// Commands on standard input, one a line:
//   impair <loss percent> <delay ms>   datagrams are lost, datagrams and stream bytes held;
//                                      the counts start again
//   stats                              prints "stats <link> <offered> <lost> <overflow>
//                                      <delivered> <min held ms> <max held ms>" for each link
// End of input ends the relay.
#include "lossy_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using kv::tools::LossyLink;
using Clock = LossyLink::Clock;

namespace {

// A datagram from a new client beyond the flow limit is discarded without reaching a link, so the
// stats do not show it. A TCP connection beyond its limit is accepted and closed at once.
constexpr std::size_t kMaxUdpFlows = 256;
constexpr std::size_t kMaxTcpConnections = 64;
constexpr auto kUdpFlowIdle = std::chrono::seconds(120);
constexpr std::size_t kMaxLine = 256;

// Reports errno, so it has to be called straight after the failing call, before anything else can
// overwrite it.
[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "kv_lossy_relay: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Port 0 lets the kernel choose a free port, which localPort() then reads back. A mark of 0 means
// none and skips the privileged socket option; listeners are opened that way.
int boundSocket(int type, int port, unsigned mark)
{
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    if (mark && setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0)
        fail("SO_MARK (needs CAP_NET_ADMIN)");
    const sockaddr_in a = loopback(port);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
        fail("bind");
    return fd;
}

int localPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// Loops because send() may take just part of the bytes. It expects a blocking socket: on a
// non-blocking one a full send buffer would count as a failure, which is why connected() clears
// O_NONBLOCK first.
bool sendAll(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// A flow is identified by its listener and client address together. It owns the upstream socket,
// while the listener is shared with other flows and stays open when this one expires.
struct UdpFlow {
    int listener = -1;   // where the client's datagrams arrive and its answers leave
    sockaddr_in client{};
    int upstream = -1;   // this client's own socket towards the upstream port
    Clock::time_point lastSeen;
};

// The Done flags are set as soon as an end is read, so that poll() stops watching that side.
// endsPassedOn rises later, when the end has come through the delay queue and been forwarded, and
// at 2 the connection is closed.
struct TcpConnection {
    int client = -1;
    int upstream = -1;
    bool clientDone = false; // the client's half is closed (its EOF passed on)
    bool upstreamDone = false;
    int endsPassedOn = 0; // both ends passed on: nothing is left to forward
    // The connection to the upstream is made without blocking the relay (its SYN can be
    // dropped too); what is due for it meanwhile waits here.
    bool connecting = true;
    std::string pending;
    bool pendingEnd = false;
};

struct Listener {
    int fd = -1;
    bool udp = true;
    int upstreamPort = 0;
};

class Relay {
public:
    // All four links draw from the one engine through lambdas that hold this, so a Relay must stay
    // where it was constructed and not be copied or moved.
    explicit Relay(unsigned mark)
        : m_mark(mark),
          m_random(std::random_device{}()),
          m_udpUp(draw()), m_udpDown(draw()), m_tcpUp(draw()), m_tcpDown(draw())
    {
    }

    void listen(bool udp, int upstreamPort)
    {
        Listener l{boundSocket(udp ? SOCK_DGRAM : SOCK_STREAM, 0, 0), udp, upstreamPort};
        if (!udp && ::listen(l.fd, 16) != 0)
            fail("listen");
        std::printf("listening %s %d %d\n", udp ? "udp" : "tcp", localPort(l.fd), upstreamPort);
        m_listeners.push_back(l);
    }

    void run()
    {
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) {
            // Rebuilt each round because flows and connections come and go. A side whose end was
            // already read is left out; poll() would otherwise report its end of file again and
            // again and the loop would spin.
            std::vector<pollfd> fds;
            fds.push_back({STDIN_FILENO, POLLIN, 0});
            for (const Listener &l : m_listeners)
                fds.push_back({l.fd, POLLIN, 0});
            for (const auto &[id, f] : m_udpFlows)
                fds.push_back({f.upstream, POLLIN, 0});
            for (const auto &[id, c] : m_tcp) {
                if (!c.clientDone)
                    fds.push_back({c.client, POLLIN, 0});
                if (c.connecting)
                    fds.push_back({c.upstream, POLLOUT, 0});
                else if (!c.upstreamDone)
                    fds.push_back({c.upstream, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), timeoutMs()) < 0) {
                if (errno == EINTR)
                    continue;
                fail("poll");
            }
            const Clock::time_point now = Clock::now();
            for (const pollfd &p : fds) {
                if (!(p.revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)))
                    continue;
                // Write readiness is requested just for sockets still connecting, so the requested
                // events identify them, even when the result is an error from a failed connect.
                if (p.events == POLLOUT) {
                    connected(p.fd);
                } else if (p.fd == STDIN_FILENO) {
                    if (!command())
                        return;
                } else {
                    readable(p.fd, now);
                }
            }
            // The clock is read again so that packets queued in this round with no delay also
            // leave in this round.
            deliver(Clock::now());
            expireFlows(Clock::now());
        }
    }

private:
    LossyLink::Random draw()
    {
        return [this] { return std::uniform_real_distribution<double>(0.0, 1.0)(m_random); };
    }

    int timeoutMs() const
    {
        const Clock::time_point next =
            std::min({m_udpUp.nextDue(), m_udpDown.nextDue(), m_tcpUp.nextDue(), m_tcpDown.nextDue()});
        if (next == Clock::time_point::max())
            return 1'000;
        // Rounds up: with 0.4 ms to go, truncating to 0 would make poll() return at once and spin
        // until the packet is due. An overdue packet gives a negative wait, clamped to 0, and the
        // one-second cap lets idle flows expire on a quiet relay.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        return int(std::clamp<long long>(wait, 0, 1'000));
    }

    bool command()
    {
        char c = 0;
        // Reads one byte per round directly from the descriptor. A buffered reader could swallow
        // several lines at once, and poll() would not report the ones left in its buffer.
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n <= 0)
            return false;
        if (c != '\n') {
            // Characters beyond kMaxLine are dropped, so an overlong line is still consumed up to
            // its newline and then parsed in its cut form.
            if (m_line.size() < kMaxLine)
                m_line.push_back(c);
            return true;
        }
        std::istringstream in(m_line);
        m_line.clear();
        std::string verb;
        in >> verb;
        if (verb == "impair") {
            double lossPercent = 0;
            long delayMs = 0;
            if (in >> lossPercent >> delayMs) {
                for (LossyLink *link : {&m_udpUp, &m_udpDown, &m_tcpUp, &m_tcpDown}) {
                    // A loss of 2.5 percent becomes 0.025. Packets already queued keep their due
                    // times and are not discarded, so after the reset a link can report more
                    // delivered than offered: three packets waiting at this point later count as 3
                    // delivered, 0 offered.
                    link->setImpairment(lossPercent / 100.0, std::chrono::milliseconds(delayMs));
                    link->resetCounts();
                }
                std::printf("impaired %g %ld\n", lossPercent, delayMs);
            } else {
                std::printf("error impair needs <loss percent> <delay ms>\n");
            }
        } else if (verb == "stats") {
            printStats("udp-up", m_udpUp);
            printStats("udp-down", m_udpDown);
            printStats("tcp-up", m_tcpUp);
            printStats("tcp-down", m_tcpDown);
        } else if (!verb.empty()) {
            std::printf("error unknown command\n");
        }
        std::fflush(stdout);
        return true;
    }

    static void printStats(const char *name, const LossyLink &link)
    {
        using std::chrono::duration;
        const LossyLink::Counts &c = link.counts();
        // minHeld starts at the largest duration, so it means nothing until a packet has been
        // delivered; 0 is printed instead.
        const double minMs = c.delivered ? duration<double, std::milli>(c.minHeld).count() : 0;
        const double maxMs = duration<double, std::milli>(c.maxHeld).count();
        std::printf("stats %s %llu %llu %llu %llu %.1f %.1f\n", name, (unsigned long long)c.offered,
                    (unsigned long long)c.lost, (unsigned long long)c.overflow, (unsigned long long)c.delivered,
                    minMs, maxMs);
    }

    // Finds the owner of a descriptor by searching listeners, then UDP flows, then TCP
    // connections.
    void readable(int fd, Clock::time_point now)
    {
        for (const Listener &l : m_listeners) {
            if (l.fd == fd)
                return l.udp ? fromClient(l, now) : accepted(l);
        }
        for (auto &[id, f] : m_udpFlows) {
            if (f.upstream == fd)
                return fromUpstream(id, f, now);
        }
        for (auto &[id, c] : m_tcp) {
            if (c.client == fd || c.upstream == fd)
                return streamRead(id, c, fd == c.client, now);
        }
    }

    void fromClient(const Listener &l, Clock::time_point now)
    {
        // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut
        // short.
        char buffer[65536];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(l.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0)
            return;
        int id = -1;
        for (auto &[fid, f] : m_udpFlows) {
            // The listener is part of the match: one client socket sending to two listeners gets
            // two flows, each with its own upstream port.
            if (f.listener == l.fd && f.client.sin_port == from.sin_port && f.client.sin_addr.s_addr == from.sin_addr.s_addr)
                id = fid;
        }
        if (id < 0) {
            if (m_udpFlows.size() >= kMaxUdpFlows)
                return;
            UdpFlow f{l.fd, from, boundSocket(SOCK_DGRAM, 0, m_mark), now};
            const sockaddr_in up = loopback(l.upstreamPort);
            // Connecting the UDP socket fixes its peer, so deliver() can use plain send() and
            // recv() takes datagrams from the upstream port alone.
            if (connect(f.upstream, reinterpret_cast<const sockaddr *>(&up), sizeof up) != 0)
                fail("connect");
            id = m_nextId++;
            m_udpFlows.emplace(id, f);
        }
        // Set before the link decides on loss, so a client whose datagrams are all being lost
        // still keeps its flow.
        m_udpFlows[id].lastSeen = now;
        m_udpUp.offer(id, std::string_view(buffer, std::size_t(n)), now);
    }

    void fromUpstream(int id, UdpFlow &f, Clock::time_point now)
    {
        char buffer[65536];
        const ssize_t n = recv(f.upstream, buffer, sizeof buffer, 0);
        if (n < 0)
            return; // e.g. the upstream port refused an earlier datagram
        f.lastSeen = now;
        m_udpDown.offer(id, std::string_view(buffer, std::size_t(n)), now);
    }

    void accepted(const Listener &l)
    {
        const int client = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // The connection is taken off the backlog and then closed. Left waiting there, it would
        // keep the listener readable and poll() would return at once each round.
        if (m_tcp.size() >= kMaxTcpConnections) {
            close(client);
            return;
        }
        const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_in up = loopback(l.upstreamPort);
        // The mark goes on before connect() so that the very first SYN carries it. EINPROGRESS is
        // the normal answer of a non-blocking connect, whose outcome connected() collects later.
        if (upstream < 0 || setsockopt(upstream, SOL_SOCKET, SO_MARK, &m_mark, sizeof m_mark) != 0 ||
            (connect(upstream, reinterpret_cast<const sockaddr *>(&up), sizeof up) != 0 && errno != EINPROGRESS)) {
            close(client);
            if (upstream >= 0)
                close(upstream);
            return;
        }
        m_tcp.emplace(m_nextId++, TcpConnection{client, upstream});
    }

    // The upstream connection is made (or failed): what waited for it goes now.
    void connected(int fd)
    {
        for (auto &[id, c] : m_tcp) {
            if (c.upstream != fd || !c.connecting)
                continue;
            int error = 0;
            socklen_t len = sizeof error;
            // Write readiness alone does not mean success; SO_ERROR holds the real result of the
            // connect.
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            const int flags = fcntl(fd, F_GETFL);
            if (error != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                closeConnection(id);
                return;
            }
            c.connecting = false;
            // The waiting bytes go before the shutdown, keeping the client's order of data and
            // then end.
            const bool ok = sendAll(fd, std::exchange(c.pending, {})) && (!c.pendingEnd || shutdown(fd, SHUT_WR) == 0);
            if (c.pendingEnd)
                ++c.endsPassedOn;
            if (!ok || c.endsPassedOn == 2)
                closeConnection(id);
            // Returning here matters after closeConnection(), which erases the map entry this loop
            // is standing on.
            return;
        }
    }

    // A stream chunk, or its end (an empty chunk), goes on after the delay.
    void streamRead(int id, TcpConnection &c, bool fromClient, Clock::time_point now)
    {
        char buffer[65536];
        const ssize_t n = recv(fromClient ? c.client : c.upstream, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            return;
        (fromClient ? c.clientDone : c.upstreamDone) = n <= 0;
        LossyLink &link = fromClient ? m_tcpUp : m_tcpDown;
        // The end of a stream travels through the same queue as its data, so it cannot overtake
        // chunks still being held. A read error other than EINTR is passed on as an end too. The
        // reliable flag skips the random loss, since a gap would corrupt the stream.
        link.offer(id, std::string_view(buffer, n > 0 ? std::size_t(n) : 0), now, true);
    }

    // Packets carry a flow id, not a socket, and each is looked up again here because its flow may
    // have gone while it was held.
    void deliver(Clock::time_point now)
    {
        for (const LossyLink::Packet &p : m_udpUp.takeDue(now)) {
            if (auto f = m_udpFlows.find(p.flow); f != m_udpFlows.end())
                send(f->second.upstream, p.bytes.data(), p.bytes.size(), 0);
        }
        for (const LossyLink::Packet &p : m_udpDown.takeDue(now)) {
            // Answers leave from the listener's socket, so the client sees them come from the
            // address it sent to.
            if (auto f = m_udpFlows.find(p.flow); f != m_udpFlows.end())
                sendto(f->second.listener, p.bytes.data(), p.bytes.size(), 0,
                       reinterpret_cast<const sockaddr *>(&f->second.client), sizeof f->second.client);
        }
        for (bool up : {true, false}) {
            for (const LossyLink::Packet &p : (up ? m_tcpUp : m_tcpDown).takeDue(now)) {
                auto c = m_tcp.find(p.flow);
                // Closing a connection earlier in this loop can leave more of its chunks in the
                // batch already taken, where forget() no longer reaches them.
                if (c == m_tcp.end())
                    continue;
                // The delay has passed but the upstream is not ready, so the chunk waits in
                // pending without a further delay until connected() sends it.
                if (up && c->second.connecting) {
                    c->second.pending += p.bytes;
                    c->second.pendingEnd |= p.bytes.empty();
                    continue;
                }
                const int to = up ? c->second.upstream : c->second.client;
                // An empty chunk closes just the writing half, so data in the other direction can
                // still flow.
                const bool ok = p.bytes.empty() ? shutdown(to, SHUT_WR) == 0 : sendAll(to, p.bytes);
                if (p.bytes.empty())
                    ++c->second.endsPassedOn;
                if (!ok || c->second.endsPassedOn == 2)
                    closeConnection(c->first);
            }
        }
    }

    // Takes the id by value because deliver() and connected() pass the key of the entry that
    // erase() destroys. Chunks still queued in either direction are dropped with the connection.
    void closeConnection(int id)
    {
        auto c = m_tcp.find(id);
        if (c == m_tcp.end())
            return;
        close(c->second.client);
        close(c->second.upstream);
        m_tcpUp.forget(id);
        m_tcpDown.forget(id);
        m_tcp.erase(c);
    }

    void expireFlows(Clock::time_point now)
    {
        for (auto f = m_udpFlows.begin(); f != m_udpFlows.end();) {
            if (now - f->second.lastSeen < kUdpFlowIdle) {
                ++f;
                continue;
            }
            // A flow idle for exactly 120 seconds already expires. Datagrams it still has queued
            // are discarded, and a later one from the same client starts a new flow from a new
            // upstream socket.
            close(f->second.upstream);
            m_udpUp.forget(f->first);
            m_udpDown.forget(f->first);
            f = m_udpFlows.erase(f);
        }
    }

    unsigned m_mark;
    std::mt19937_64 m_random;
    LossyLink m_udpUp, m_udpDown, m_tcpUp, m_tcpDown;
    std::vector<Listener> m_listeners;
    std::map<int, UdpFlow> m_udpFlows;
    std::map<int, TcpConnection> m_tcp;
    std::string m_line;
    // UDP flows and TCP connections share this counter and ids are not reused as descriptors are,
    // so a late packet cannot be matched to a newer flow.
    int m_nextId = 1;
};

} // namespace

int main(int argc, char **argv)
{
    // Writing to a closed pipe or socket would otherwise end the process; with the signal ignored
    // the call returns an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    unsigned mark = 0;
    std::vector<std::pair<bool, int>> ports;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        // Base 0 also accepts hexadecimal, so a mark can be given as 0x10 for 16.
        const long value = std::strtol(argv[i + 1], nullptr, 0);
        if (option == "--mark" && value > 0) {
            mark = unsigned(value);
        } else if ((option == "--udp" || option == "--tcp") && value > 0 && value < 65536) {
            ports.emplace_back(option == "--udp", int(value));
        } else {
            std::fprintf(stderr, "usage: kv_lossy_relay [--mark N] [--udp PORT]... [--tcp PORT]...\n");
            return 2;
        }
    }
    // An even argc means a last option without its value, which the loop never looks at: with
    // "--udp 5000 --tcp" argc is 4 and the loop stops after the first pair.
    if (ports.empty() || argc % 2 == 0) {
        std::fprintf(stderr, "usage: kv_lossy_relay [--mark N] [--udp PORT]... [--tcp PORT]...\n");
        return 2;
    }
    // Ports are collected before the relay is built so that --mark applies wherever it stands on
    // the command line.
    Relay relay(mark);
    for (const auto &[udp, port] : ports)
        relay.listen(udp, port);
    relay.run();
    return 0;
}
