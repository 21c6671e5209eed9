// Load check of the reference Meeting backend (tools/backend), on loopback only.
//
// backend_load/reference: a normal client does rounds of create, info, token, file_put and
// file_get (256 KiB) on its own. backend_load/hostile: the same rounds while 200 slow clients
// send one header byte per second each and 50 clients announce 25 MiB bodies on info and
// stream them. The time per iteration is one round; the counters give the normal client's
// latency per request (p50, p99, max), its failures, the backend's growth in memory above
// idle, and what the hostile clients achieved. The hostile run fails (SkipWithError, and
// exit status 1) unless every normal request succeeds, p99 < 100 ms and growth < 100 MB.
//
// Bounded: a fixed number of rounds, each phase also cut off after kMaxPhaseSeconds; the
// hostile clients stop with the phase. Hostile clients connect from 127.0.1.x and 127.0.2.x
// (loopback), spread so that the per-peer cap is not what saves the backend: its deadlines,
// body limits and back-pressure are.
#include "backend_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <chrono>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

using kv::test::BackendProcess;

namespace {

constexpr int kRounds = 250;          // normal client rounds per phase (5 requests each)
constexpr int kThinkMs = 60;          // pause between rounds, not timed
// Pauses count towards this cap: 250 rounds with 60 ms between them take 15 s of the 60, which
// leaves the rounds 180 ms each on average before the phase is cut off.
constexpr int kMaxPhaseSeconds = 60;  // hard cap of a phase
constexpr int kSlowClients = 200;
constexpr int kSlowPeers = 10;        // 20 slow clients per source address
constexpr int kBigClients = 50;
constexpr int kBigPeers = 5;          // 10 big clients per source address
// 26,214,400 bytes, which is exactly 100 chunks of the 256 KiB that feed() writes at a time.
constexpr qint64 kAnnounced = 25ll << 20;
constexpr int kBigRetryMs = 1000;
constexpr int kFileBytes = 256 * 1024;
constexpr double kMaxP99Ms = 100;
constexpr double kMaxGrowthMb = 100;

// CPU seconds the process has used (user and system).
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may hold spaces or a ')' itself, so the split
    // starts two characters after the last ')'. Index 0 is then the process state, and 11 and 12
    // are user and system time in clock ticks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Physical memory the process holds now, or -1 if its status can't be read or has no VmRSS line.
// The kernel gives the figure in kB: "VmRSS:   51200 kB" becomes 52,428,800.
qint64 residentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// The hostile clients, on a thread and event loop of their own.
class HostileLoad : public QObject {
public:
    HostileLoad(quint16 port, QByteArray code) : m_port(port), m_code(std::move(code)), m_chunk(256 * 1024, 'x') {}

    // The counters are atomic because the load's own thread raises them and the benchmark's thread
    // reads them.
    std::atomic<int> slowCutOff{0};   // slow connections the backend closed
    std::atomic<int> bigAnswered{0};  // big announcements answered (413) or cut off
    std::atomic<qint64> bigBytesSent{0};

    // Must run on the thread this object was moved to: the sockets and the timer made here are its
    // children and belong to the thread that creates them.
    void start()
    {
        for (int i = 0; i < kSlowClients; ++i)
            m_slow.push_back(connectFrom(QStringLiteral("127.0.1.%1").arg(1 + i % kSlowPeers)));
        for (int i = 0; i < kBigClients; ++i)
            startBig(i);
        m_tick = new QTimer(this);
        connect(m_tick, &QTimer::timeout, this, [this] { tick(); });
        m_tick->start(1000);
    }

    void stop()
    {
        // Set before the aborts: abort() on an open connection emits disconnected at once, and
        // that handler would otherwise plan a new connection. The timer stops first too, so that
        // tick() doesn't count our own aborts as cut off.
        m_stopping = true;
        m_tick->stop();
        for (auto *s : m_slow)
            s->abort();
        for (auto &b : m_big)
            b.socket->abort();
    }

private:
    // State of one big client's current connection; startBig() resets it for each new one. `sent`
    // counts body bytes handed to the socket, which may still be waiting in its buffer.
    struct Big {
        QTcpSocket *socket = nullptr;
        qint64 sent = 0;
        QByteArray answer;
    };

    // Binding before connecting sets the source address the backend sees; port 0 lets the system
    // pick a free port. The address is kept on the socket so that tick() can replace it with one
    // from the same peer, and "sent" is the position in the slow request.
    QTcpSocket *connectFrom(const QString &address)
    {
        auto *s = new QTcpSocket(this);
        s->bind(QHostAddress(address), 0);
        s->connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
        s->setProperty("from", address);
        s->setProperty("sent", 0);
        return s;
    }

    // Each slow client sends its request one byte a second and never ends its headers.
    void tick()
    {
        const QByteArray head = "GET /api/meet.php?action=info&code=" + m_code + " HTTP/1.1\r\nX-Slow: ";
        // By reference, so that a replacement socket takes over the slot of the one that was
        // closed.
        for (auto &s : m_slow) {
            // An attempt to connect that failed ends in this state as well and counts the same.
            // The replacement starts the request from its first byte, on a later tick, so a slot
            // reconnects at most once a second.
            if (s->state() == QAbstractSocket::UnconnectedState) {
                ++slowCutOff;
                const QString from = s->property("from").toString();
                s->deleteLater();
                s = connectFrom(from);
                continue;
            }
            // Still connecting or closing: neither cut off nor ready for a byte, so it waits for
            // the next tick.
            if (s->state() != QAbstractSocket::ConnectedState)
                continue;
            const int sent = s->property("sent").toInt();
            // Once the prepared text is used up, each further 'a' only lengthens the X-Slow value,
            // so the blank line that would end the headers never comes.
            s->write(QByteArray(1, sent < head.size() ? head[sent] : 'a'));
            // Whatever the backend answers is dropped, so that it doesn't pile up in the socket's
            // buffer.
            s->readAll();
            s->setProperty("sent", sent + 1);
        }
    }

    // Opens the connection of slot i, the first time and on every retry. The handlers capture the
    // index and not a reference to the slot, because m_big may move in memory while start() is
    // still growing it.
    void startBig(int i)
    {
        if (m_big.size() <= size_t(i))
            m_big.resize(i + 1);
        Big &b = m_big[i];
        if (b.socket) {
            // Without this, a late signal of the old socket would act on slot i, which by then
            // holds the new connection.
            b.socket->disconnect(this);
            b.socket->deleteLater();
        }
        b = Big{};
        b.socket = connectFrom(QStringLiteral("127.0.2.%1").arg(1 + i % kBigPeers));
        QTcpSocket *s = b.socket;
        connect(s, &QTcpSocket::connected, this, [this, i, s] {
            s->write("GET /api/meet.php?action=info&code=" + m_code + " HTTP/1.1\r\nContent-Length: "
                     + QByteArray::number(kAnnounced) + "\r\n\r\n");
            feed(i);
        });
        connect(s, &QTcpSocket::bytesWritten, this, [this, i] { feed(i); });
        connect(s, &QTcpSocket::readyRead, this, [this, i, s] {
            m_big[i].answer += s->readAll();
            // Counts as answered once a whole response head is in, whatever its status. The
            // abort() then emits disconnected, which leads to the next attempt.
            if (m_big[i].answer.contains("\r\n\r\n")) {
                ++bigAnswered;
                s->abort();
            }
        });
        // Refused or cut off: back again a second later, as a client that retries would.
        connect(s, &QTcpSocket::disconnected, this, [this, i] {
            if (!m_stopping)
                QTimer::singleShot(kBigRetryMs, this, [this, i] {
                    // Asked again because stop() may have run during the second of waiting.
                    if (!m_stopping)
                        startBig(i);
                });
        });
    }

    // Streams the announced body as fast as the backend takes it.
    void feed(int i)
    {
        Big &b = m_big[i];
        // Tops the socket's buffer up only while less than one chunk is waiting, so a client holds
        // less than about 512 KiB however slowly the backend reads. bytesWritten calls this again
        // as the buffer drains; when the backend stops reading, the stream stops with it.
        while (b.socket->state() == QAbstractSocket::ConnectedState && b.socket->bytesToWrite() < m_chunk.size()
               && b.sent < kAnnounced) {
            const qint64 n = std::min<qint64>(m_chunk.size(), kAnnounced - b.sent);
            b.socket->write(m_chunk.constData(), n);
            b.sent += n;
            // Counted when queued, so bytes that an abort() throws out of the buffer are included.
            bigBytesSent += n;
        }
    }

    quint16 m_port;
    QByteArray m_code;
    QByteArray m_chunk;
    std::vector<QTcpSocket *> m_slow;
    std::vector<Big> m_big;
    QTimer *m_tick = nullptr;
    bool m_stopping = false;
};

// The normal client: one keep-alive connection, blocking, from 127.0.0.1.
class NormalClient {
public:
    explicit NormalClient(quint16 port) : m_port(port) {}

    // Status 0 means that no complete reply came; request() and timed() both rely on that.
    struct Reply {
        int status = 0;
        QByteArray body;
    };

    // Sends one request and waits for its reply, with a second try on a new connection if the
    // first gives none. `headers` must be empty or end in "\r\n", because Content-Length is
    // appended straight after it. Failing to connect within 5 s ends it without a second try.
    Reply request(const QByteArray &method, const QByteArray &target, const QByteArray &headers = {},
                  const QByteArray &body = {})
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (m_socket.state() != QAbstractSocket::ConnectedState) {
                m_socket.abort();
                m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
                if (!m_socket.waitForConnected(5000))
                    return {};
            }
            m_socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers
                           + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            Reply r = readReply();
            if (r.status != 0 || attempt == 1)
                return r;
            // The backend closed an idle kept-alive connection just then: once more, anew.
            m_socket.abort();
        }
        return {};
    }

private:
    Reply readReply()
    {
        QByteArray data;
        // One limit of 10 s for the whole reply, not for each read, so a reply that trickles in
        // can't stretch it.
        const QDeadlineTimer deadline(10000);
        qsizetype headEnd = -1;
        qint64 length = -1;
        while (!deadline.hasExpired()) {
            // Bytes already buffered are taken first; waiting for new ones while the whole reply
            // is there would only run into the deadline.
            if (!m_socket.bytesAvailable() && !m_socket.waitForReadyRead(int(deadline.remainingTime())))
                break;
            data += m_socket.readAll();
            // The head is searched for until it is found, and then parsed this once. Splitting at
            // '\n' leaves a '\r' on each line, which trimmed() removes before the number is read.
            if (headEnd < 0 && (headEnd = data.indexOf("\r\n\r\n")) >= 0) {
                for (const QByteArray &line : data.left(headEnd).split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
            }
            // The connection stays open, so the length alone tells where the reply ends: a
            // 120-byte head and a 262,144-byte body need 120 + 4 + 262,144 = 262,268 bytes.
            // Without a Content-Length no reply is ever complete here and the result is status 0.
            if (headEnd >= 0 && length >= 0 && data.size() >= headEnd + 4 + length) {
                Reply r;
                // In "HTTP/1.1 200 OK" the status code starts at character 9.
                r.status = data.mid(9, 3).toInt();
                r.body = data.mid(headEnd + 4, length);
                return r;
            }
        }
        return {};
    }

    quint16 m_port;
    QTcpSocket m_socket;
};

// Latencies include those of failed requests. Only the first failure is kept as text, for the
// final message.
struct Phase {
    std::vector<double> latenciesMs;
    int failed = 0;
    QByteArray firstFailure;
};

// Set by either run and turned into the exit status by main().
bool checkFailed = false;

// Each run starts a backend of its own, so that the hostile run doesn't inherit memory or meetings
// from the reference run.
void backendLoad(benchmark::State &state, bool hostile)
{
    BackendProcess backend;
    if (!backend.start()) {
        state.SkipWithError("the backend did not start");
        checkFailed = true;
        return;
    }
    const QByteArray host = "X-Host-Secret: " + backend.options().hostPassword.toUtf8() + "\r\n";
    NormalClient client(backend.port());
    const QByteArray file(kFileBytes, 'f');
    Phase phase;

    auto timed = [&](const QByteArray &method, const QByteArray &target, const QByteArray &headers = {},
                     const QByteArray &body = {}) {
        QElapsedTimer clock;
        clock.start();
        NormalClient::Reply r = client.request(method, target, headers, body);
        // Taken before the reply is parsed, so the latency holds only the request, including a
        // second try if there was one.
        phase.latenciesMs.push_back(clock.nsecsElapsed() / 1e6);
        // Only an explicit "ok": false counts as failure in the body. The raw bytes of file_get
        // aren't JSON, so "ok" is undefined there and the status alone decides.
        if (r.status != 200 || QJsonDocument::fromJson(r.body).object().value("ok") == QJsonValue(false)) {
            if (phase.failed++ == 0)
                phase.firstFailure = method + ' ' + target + " -> " + QByteArray::number(r.status) + ' ' + r.body.left(200);
        }
        return r;
    };
    // Every request uses what an earlier one returned: the code from create, the id from file_put.
    // If create fails, the others still go out with an empty code, so a round is five requests
    // either way.
    auto round = [&] {
        const QByteArray code =
            QJsonDocument::fromJson(timed("POST", "/api/meet.php?action=create&title=Load", host).body)
                .object()
                .value("code")
                .toString()
                .toUtf8();
        timed("GET", "/api/meet.php?action=info&code=" + code);
        timed("GET", "/api/meet.php?action=token&code=" + code + "&name=Normaal");
        const QByteArray id = QJsonDocument::fromJson(
                                  timed("POST", "/api/meet.php?action=file_put&code=" + code,
                                        "Content-Type: application/octet-stream\r\n", file)
                                      .body)
                                  .object()
                                  .value("id")
                                  .toString()
                                  .toUtf8();
        const NormalClient::Reply got = timed("GET", "/api/meet.php?action=file_get&code=" + code + "&id=" + id);
        // A file_get that timed() already counted as failed will normally differ here too and
        // count twice; the check only asks whether the total is zero.
        if (got.body != file && phase.failed++ == 0)
            phase.firstFailure = "file_get returned other bytes";
    };

    // Warm up, then measure the backend at rest.
    for (int i = 0; i < 5; ++i)
        round();
    // Drops the warm-up's latencies and failures, so that only the measured rounds are judged.
    phase = Phase{};
    QThread::msleep(300);
    const qint64 idle = residentBytes(backend.processId());

    // Sent through the client directly and not through timed(), so it stays out of the figures. It
    // gives the hostile clients the code of a meeting that exists.
    const QByteArray someCode = QJsonDocument::fromJson(client.request("POST", "/api/meet.php?action=create", host).body)
                                    .object()
                                    .value("code")
                                    .toString()
                                    .toUtf8();
    QThread loadThread;
    std::unique_ptr<HostileLoad> load;
    std::atomic<bool> sampling{true};
    // Starts at the idle size and only rises, so the growth is never negative. The sampler looks
    // every 50 ms, also while the hostile clients settle in.
    std::atomic<qint64> peak{idle};
    std::thread sampler([&] {
        while (sampling) {
            const qint64 rss = residentBytes(backend.processId());
            qint64 seen = peak;
            while (rss > seen && !peak.compare_exchange_weak(seen, rss)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    if (hostile) {
        load = std::make_unique<HostileLoad>(backend.port(), someCode);
        // Moved before it has any sockets or timer, then started on its own event loop. The
        // blocking call needs that loop to be running, and returns once all clients have been
        // created.
        load->moveToThread(&loadThread);
        loadThread.start();
        QMetaObject::invokeMethod(load.get(), [&load] { load->start(); }, Qt::BlockingQueuedConnection);
        QThread::msleep(2000); // let the hostile clients settle in
    }

    QElapsedTimer phaseClock;
    phaseClock.start();
    const double cpuBefore = cpuSeconds(backend.processId());
    int rounds = 0;
    for (auto _ : state) {
        round();
        if (++rounds % 50 == 0 && qEnvironmentVariableIsSet("KV_BENCH_VERBOSE"))
            std::fprintf(stderr, "  %d rounds, %lld ms, %d failed\n", rounds, qint64(phaseClock.elapsed()),
                         phase.failed);
        state.PauseTiming();
        // Looked at between rounds only, so a round that is under way is always finished first.
        const bool tooLong = phaseClock.elapsed() > kMaxPhaseSeconds * 1000;
        if (!tooLong)
            QThread::msleep(kThinkMs);
        state.ResumeTiming();
        if (tooLong) {
            state.SkipWithError("phase took too long");
            checkFailed = true;
            // Leaves the loop but not the function: the load thread and the sampler must still be
            // stopped below, since destroying a std::thread that was not joined ends the program.
            break; // as Google Benchmark wants after an error in a range-for loop
        }
    }

    // The elapsed time includes the pauses between rounds: 6 s of CPU in a phase of 30 s gives
    // 0.2, printed as 20 % of a core.
    const double cpuShare = (cpuSeconds(backend.processId()) - cpuBefore) / (phaseClock.elapsed() / 1000.0);
    state.counters["backend_cpu"] = cpuShare;
    QByteArray hostileFigures;
    if (hostile) {
        // Stopped before the counters are read, so that the log line and the benchmark's counters
        // show the same totals.
        QMetaObject::invokeMethod(load.get(), [&load] { load->stop(); }, Qt::BlockingQueuedConnection);
        hostileFigures = "; slow clients cut off " + QByteArray::number(load->slowCutOff.load())
                         + " times, big announcements refused " + QByteArray::number(load->bigAnswered.load())
                         + " times, " + QByteArray::number(double(load->bigBytesSent.load()) / 1e6, 'f', 0)
                         + " MB of their bodies sent";
        state.counters["slow_cut_off"] = load->slowCutOff.load();
        state.counters["big_refused"] = load->bigAnswered.load();
        state.counters["big_MB_sent"] = double(load->bigBytesSent.load()) / 1e6;
        // Deleted on its own thread, where its sockets and timer live, and before quit(), because
        // a blocking call to a thread without an event loop would never return.
        QMetaObject::invokeMethod(load.get(), [&load] { load.reset(); }, Qt::BlockingQueuedConnection);
        loadThread.quit();
        loadThread.wait();
    }
    sampling = false;
    // After this, nothing changes `peak` or reads the backend's status any more, so the results
    // below are final.
    sampler.join();

    std::vector<double> sorted = phase.latenciesMs;
    std::sort(sorted.begin(), sorted.end());
    // Takes the value at position q * size in the sorted list, limited to the last one. With 1,250
    // requests p99 is index 1237, which leaves 12 slower requests above it.
    auto quantile = [&](double q) {
        return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
    };
    const double p99 = quantile(0.99);
    const double growthMb = double(peak.load() - idle) / 1e6;
    state.counters["requests"] = double(sorted.size());
    state.counters["failed"] = phase.failed;
    state.counters["p50_ms"] = quantile(0.50);
    state.counters["p99_ms"] = p99;
    state.counters["max_ms"] = sorted.empty() ? 0.0 : sorted.back();
    state.counters["idle_MB"] = double(idle) / 1e6;
    state.counters["growth_MB"] = growthMb;
    std::fprintf(stderr,
                 "backend_load/%s: %zu requests, %d failed, p50 %.2f ms, p99 %.2f ms, max %.2f ms; backend %.1f MB "
                 "at idle, peak %.1f MB above, %.0f %% of a core%s\n",
                 hostile ? "hostile" : "reference", sorted.size(), phase.failed, quantile(0.5), p99,
                 sorted.empty() ? 0.0 : sorted.back(), double(idle) / 1e6, growthMb, cpuShare * 100,
                 hostileFigures.constData());
    // Applies to the reference run as well. Reaching a limit exactly already fails: a p99 of 100.0
    // ms is too slow.
    if (phase.failed > 0 || p99 >= kMaxP99Ms || growthMb >= kMaxGrowthMb) {
        const QByteArray why = "load check failed: " + QByteArray::number(phase.failed) + " failed ("
                               + phase.firstFailure + "), p99 " + QByteArray::number(p99, 'f', 1) + " ms, growth "
                               + QByteArray::number(growthMb, 'f', 1) + " MB";
        std::fprintf(stderr, "%s\n", why.constData());
        state.SkipWithError(why.constData());
        checkFailed = true;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A fixed number of iterations keeps Google Benchmark from choosing its own, which would mean
    // calling backendLoad() several times to find it, each with a new backend.
    benchmark::RegisterBenchmark("backend_load/reference", backendLoad, false)
        ->Iterations(kRounds)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("backend_load/hostile", backendLoad, true)
        ->Iterations(kRounds)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return checkFailed ? 1 : 0;
}
