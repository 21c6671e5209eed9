// Start-up as the user waits for it: from starting the process to the first frame that shows
// the hub, with the name already stored. Both programs run as fresh processes on the offscreen
// platform in a private home, and report their first frame themselves (the app through
// KV_QUIT_AFTER_FIRST_FRAME_OF). Every figure is the median of 15 starts.
//   startup/reference        a bare Qt Quick Controls window (Material, one label).
//   startup/hub              the app, its name in the settings file (no Secret Service on
//                            the bus, so the keychain store reads its file).
//   startup/hub_keychain     the app, its name in a Secret Service (gnome-keyring on a private
//                            session bus); skipped when those are not installed.
//   startup/hub_before       with KV_BENCH_BEFORE_APP=<another build of the app>: that build, as
//                            startup/hub (a change's before and after in one run).
//   startup/interleaved      the reference, the app and (when named) the other build started in
//                            turn, in a new order each round, KV_BENCH_ROUNDS rounds (21):
//                            medians and ratios to the reference as counters, so a change in
//                            the machine's load meets all of them alike. Where the private Secret Service starts, each round
//                            also starts the app (and the other build) with the name there.
// The keychain variants keep their own configuration folder: the app moves a settings file it
// finds into the keychain, and the file variants must keep theirs.
#include "app/desktop_identity.h"
#include "core/config.h"
#include "platform/first_frame_report.h"
#include "platform/keychain_settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QCoroTask>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kTimeoutMs = 30'000;

QTemporaryDir *g_home = nullptr;
QProcessEnvironment g_env;
QString g_busAddress; // the private session bus of the keychain variant, once started
QProcessEnvironment g_keychainEnv; // g_env with that bus and a configuration folder of its own
std::unique_ptr<QProcess> g_bus; // the keyring leaves with its bus

QProcessEnvironment privateEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    return env;
}

// Starts `program` and answers the milliseconds until it printed its first-frame line, or -1.
double timeToFirstFrame(const QString &program, const QString &item, QProcessEnvironment env, QString *why)
{
    env.insert(QString::fromLatin1(kv::kFirstFrameEnv), item);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    const QByteArray expected = "first frame " + item.toUtf8();
    QByteArray out;
    double ms = -1;
    while (clock.elapsed() < kTimeoutMs && process.state() != QProcess::NotRunning) {
        if (!process.waitForReadyRead(100))
            continue;
        out += process.readAllStandardOutput();
        if (out.contains(expected)) {
            ms = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
    }
    if (ms < 0) {
        *why = QStringLiteral("%1 showed no frame of %2: %3").arg(program, item,
                                                                QString::fromLocal8Bit(process.readAllStandardError().right(300)));
        process.kill();
    }
    process.waitForFinished(kTimeoutMs);
    return ms;
}

void starts(benchmark::State &state, const QString &program, const QString &item, const QProcessEnvironment &env)
{
    for (auto _ : state) {
        QString why;
        const double ms = timeToFirstFrame(program, item, env, &why);
        if (ms < 0) {
            state.SkipWithError(qPrintable(why));
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}

void bareWindow(benchmark::State &state) { starts(state, QStringLiteral(KV_BARE_WINDOW_EXE), QStringLiteral("bareLabel"), g_env); }
void hubFromFile(benchmark::State &state) { starts(state, QStringLiteral(KV_APP_EXE), QStringLiteral("meetingHubScreen"), g_env); }
void hubBefore(benchmark::State &state)
{
    const QString before = qEnvironmentVariable("KV_BENCH_BEFORE_APP");
    if (before.isEmpty()) {
        state.SkipWithError("KV_BENCH_BEFORE_APP names no other build");
        return;
    }
    starts(state, before, QStringLiteral("meetingHubScreen"), g_env);
}

// A private session bus with an unlocked gnome-keyring holding the name, and a configuration
// folder of its own without a settings file.
bool startKeychain(QString *why)
{
    static bool tried = false;
    if (!g_busAddress.isEmpty())
        return true;
    if (tried) {
        *why = QStringLiteral("the private Secret Service did not start");
        return false;
    }
    tried = true;
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
        *why = QStringLiteral("dbus-daemon or gnome-keyring-daemon not installed");
        return false;
    }
    g_bus = std::make_unique<QProcess>();
    g_bus->setProcessEnvironment(g_env);
    g_bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!g_bus->waitForReadyRead(5000)) {
        *why = QStringLiteral("no session bus");
        return false;
    }
    const QString address = QString::fromUtf8(g_bus->readLine()).trimmed();
    QProcessEnvironment env = g_env;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    const QString configHome = g_home->path() + QStringLiteral("/.config-keychain");
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    const QString fileSettings = kv::KeychainSettingsStore::defaultFallbackPath();
    const QString keychainSettings = configHome + QLatin1Char('/') +
                                     QDir(g_env.value(QStringLiteral("XDG_CONFIG_HOME"))).relativeFilePath(fileSettings);
    QDir().mkpath(QFileInfo(keychainSettings).path());
    if (!QFile::copy(fileSettings, keychainSettings)) {
        *why = QStringLiteral("could not copy the settings file");
        return false;
    }
    QProcess keyring;
    keyring.setProcessEnvironment(env);
    keyring.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    keyring.write("\n");
    keyring.closeWriteChannel();
    keyring.waitForFinished(5000); // it forks its daemon and leaves
    // One start of the app on that bus moves the name from the settings file into the keyring
    // (and deletes the file): from then on it is read from there.
    // The keyring may take a moment to claim its name on the bus; until then the app keeps to
    // the file.
    for (int attempt = 0; attempt < 5 && QFile::exists(keychainSettings); ++attempt) {
        QString error;
        if (timeToFirstFrame(QStringLiteral(KV_APP_EXE), QStringLiteral("meetingHubScreen"), env, &error) < 0) {
            *why = error;
            return false;
        }
    }
    if (QFile::exists(keychainSettings)) {
        *why = QStringLiteral("the app did not take the private Secret Service");
        return false;
    }
    g_busAddress = address;
    g_keychainEnv = env;
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void interleaved(benchmark::State &state)
{
    const int rounds = qEnvironmentVariableIsSet("KV_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("KV_BENCH_ROUNDS") : 21;
    const QString before = qEnvironmentVariable("KV_BENCH_BEFORE_APP");
    struct Program {
        const char *counter;
        const char *ratio;
        QString exe;
        QString item;
        const QProcessEnvironment *env;
        std::vector<double> ms;
    };
    const QString hub = QStringLiteral("meetingHubScreen");
    std::vector<Program> programs{{"reference_ms", nullptr, QStringLiteral(KV_BARE_WINDOW_EXE), QStringLiteral("bareLabel"), &g_env, {}},
                                  {"hub_ms", "hub_ratio", QStringLiteral(KV_APP_EXE), hub, &g_env, {}}};
    if (!before.isEmpty())
        programs.push_back({"before_ms", "before_ratio", before, hub, &g_env, {}});
    if (QString why; startKeychain(&why)) {
        programs.push_back({"keychain_ms", "keychain_ratio", QStringLiteral(KV_APP_EXE), hub, &g_keychainEnv, {}});
        if (!before.isEmpty())
            programs.push_back({"before_keychain_ms", "before_keychain_ratio", before, hub, &g_keychainEnv, {}});
    } else {
        fprintf(stderr, "bench_startup: interleaved without the keychain case: %s\n", qPrintable(why));
    }
    // A start runs faster right after a start of a similar program (shared pages and caches
    // warm): each round takes the programs in a new order, so that no one keeps that place.
    std::mt19937 shuffler(std::random_device{}());
    std::vector<Program *> order;
    for (Program &program : programs)
        order.push_back(&program);
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            std::shuffle(order.begin(), order.end(), shuffler);
            for (Program *next : order) {
                Program &program = *next;
                QString why;
                const double ms = timeToFirstFrame(program.exe, program.item, *program.env, &why);
                if (ms < 0) {
                    state.SkipWithError(qPrintable(why));
                    return;
                }
                program.ms.push_back(ms);
            }
        }
        state.SetIterationTime(median(programs[1].ms) / 1000.0);
    }
    const double reference = median(programs[0].ms);
    for (const Program &program : programs) {
        state.counters[program.counter] = median(program.ms);
        if (program.ratio)
            state.counters[program.ratio] = median(program.ms) / reference;
    }
}

void hubFromKeychain(benchmark::State &state)
{
    if (QString why; !startKeychain(&why)) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    starts(state, QStringLiteral(KV_APP_EXE), QStringLiteral("meetingHubScreen"), g_keychainEnv);
}

} // namespace

BENCHMARK(bareWindow)->Name("startup/reference")->UseManualTime()->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond);
BENCHMARK(hubFromFile)->Name("startup/hub")->UseManualTime()->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond);
BENCHMARK(hubBefore)->Name("startup/hub_before")->UseManualTime()->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond);
BENCHMARK(hubFromKeychain)->Name("startup/hub_keychain")->UseManualTime()->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond);
BENCHMARK(interleaved)->Name("startup/interleaved")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    g_home = &home;
    g_env = privateEnvironment(home.path());
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, g_env.value(QString::fromLatin1(name)).toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QDir().mkpath(g_env.value(QStringLiteral("XDG_RUNTIME_DIR")));
    QFile::setPermissions(g_env.value(QStringLiteral("XDG_RUNTIME_DIR")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCoreApplication app(argc, argv);
    // The app's settings file sits where the app looks for it.
    QCoreApplication::setApplicationName(QString::fromLatin1(kv::kAppName));
    QCoreApplication::setOrganizationDomain(QStringLiteral("kessmar.nl"));
    {
        kv::KeychainSettingsStore store(QString::fromLatin1(kv::kAppId), kv::KeychainSettingsStore::defaultFallbackPath());
        QCoro::waitFor(store.write(QStringLiteral("display_name"), QStringLiteral("Anne")));
    }
    // One start of each unmeasured, so both find the libraries in the page cache.
    QString why;
    if (timeToFirstFrame(QStringLiteral(KV_BARE_WINDOW_EXE), QStringLiteral("bareLabel"), g_env, &why) < 0 ||
        timeToFirstFrame(QStringLiteral(KV_APP_EXE), QStringLiteral("meetingHubScreen"), g_env, &why) < 0) {
        fprintf(stderr, "bench_startup: %s\n", qPrintable(why));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_bus) {
        g_bus->terminate();
        g_bus->waitForFinished(5000);
    }
    return 0;
}
