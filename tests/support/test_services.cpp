#include "test_services.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QTest>

namespace kv::test {

TestServices::TestServices()
{
    services.config = Config{QStringLiteral("http://127.0.0.1:1"), QStringLiteral("https://meet.example"),
                             QStringLiteral("ws://127.0.0.1:2"), QStringLiteral("chat.example"),
                             QStringLiteral("test-api-key1"), QStringLiteral("https://wa.example")};
    services.settings = &settings;
    services.network = &network;
    services.launcher = &launcher;
    services.clipboard = &clipboard;
    services.screenAwake = &screenAwake;
    services.shareOverlay = &shareOverlay;
    AppServices::install(&services);
}

TestServices::~TestServices()
{
    // Operations a test left waiting end now, while everything they use is still here: open
    // requests are aborted and the event loop runs until their replies are gone.
    for (QNetworkReply *reply : network.findChildren<QNetworkReply *>())
        reply->abort();
    (void)QTest::qWaitFor([this] { return network.findChildren<QNetworkReply *>().isEmpty(); }, 2000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    AppServices::install(nullptr);
}

} // namespace kv::test
