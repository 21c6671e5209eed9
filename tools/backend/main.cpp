// kessmar-backend: the reference Meeting backend for development and tests.
#include "backend_api.h"
#include "backend_options.h"
#include "http_server.h"
#include "meeting_store.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

// Exits with 2 when the options do not parse and with 1 when the store cannot open or the port
// cannot be bound. The store, the API, the server and the timer are locals destroyed in reverse
// order, so the pointer and the references to earlier ones stay valid for as long as the later
// ones exist.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    const std::optional<kv::tools::BackendOptions> options = kv::tools::parseBackendOptions(app.arguments(), &error);
    if (!options) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 2;
    }
    for (const QString &flag : options->exposedSecretFlags)
        std::fprintf(stderr,
                     "kessmar-backend: warning: %s exposes its secret to every local user (ps, /proc); "
                     "put it in --secrets-file instead\n",
                     flag.toUtf8().constData());

    kv::tools::MeetingStore store;
    if (!store.open(options->dataDir, &error)) {
        std::fprintf(stderr, "kessmar-backend: cannot open the data directory: %s\n", error.toUtf8().constData());
        return 1;
    }
    kv::tools::BackendApi api(*options, &store);
    kv::tools::HttpServer server([&api](const kv::tools::HttpRequest &request) { return api.handle(request); });
    // Limits and hooks are in place before listen(), so no connection is accepted without them.
    server.setLimits(options->limits);
    server.setBodyLimit([&api](const kv::tools::HttpRequest &head) { return api.bodyLimit(head); });
    server.setRefusedBodyDrain([&api](const kv::tools::HttpRequest &head) { return api.refusedBodyDrain(head); });

    // Stored files live as long as their meeting's window.
    api.sweepExpiredFiles();
    QTimer sweep;
    QObject::connect(&sweep, &QTimer::timeout, [&api] { api.sweepExpiredFiles(); });
    sweep.start(options->sweepIntervalMs);
    if (!server.listen(options->address, options->port)) {
        std::fprintf(stderr, "kessmar-backend: cannot listen on %s:%u: %s\n",
                     options->address.toString().toUtf8().constData(), options->port,
                     server.errorString().toUtf8().constData());
        return 1;
    }
    // The first line on stdout names the address; test harnesses that ask for port 0 read it.
    std::printf("listening on http://%s:%u\n", options->address.toString().toUtf8().constData(), server.port());
    // Stdout is usually fully buffered when it is a pipe, so without the flush a waiting harness
    // would not see the line.
    std::fflush(stdout);
    return app.exec();
}
