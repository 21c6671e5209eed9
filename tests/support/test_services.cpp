#include "test_services.h"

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
    AppServices::install(nullptr);
}

} // namespace kv::test
