/*
 * Fills Config from build-time string macros by position, so their order here must match the order
 * of Config's members.
 */
#include "core/config.h"
#include "buildconfig.h"

namespace kv {

Config Config::fromBuild()
{
    return Config{
        QStringLiteral(KV_BUILD_API_BASE_URL),
        QStringLiteral(KV_BUILD_PUBLIC_SITE),
        QStringLiteral(KV_BUILD_LIVEKIT_URL),
        QStringLiteral(KV_BUILD_CHAT_DOMAIN),
        QStringLiteral(KV_BUILD_API_KEY),
        QStringLiteral(KV_BUILD_WHATSAPP_URL),
    };
}

} // namespace kv
