#pragma once
#include <QString>

namespace kv {

// The reverse-domain identifier: keychain service name, method channel prefix, single-instance key.
inline constexpr auto kAppId = "nl.kessmar.vergaderen";
inline constexpr auto kAppTitle = "Kessmar Vergaderen";

// The six configuration values, fixed at build time. Code takes them through this value so
// tests can hand in their own (loopback URLs, for example).
struct Config {
    QString apiBaseUrl;   // Meeting backend
    QString publicSite;   // where invitation links open
    QString livekitUrl;   // used when the backend names no server
    QString chatDomain;   // X-JID domain of the token service
    QString apiKey;       // X-API-Key of the token service
    QString whatsappUrl;  // WhatsApp's public share address

    static Config fromBuild();
};

} // namespace kv
