/*
 * Holds the one process-wide pointer to the services, which must stay alive while screens use it.
 */
#include "platform/app_services.h"

#include <QtGlobal>

namespace kv {

namespace {
AppServices *g_services = nullptr;
}

AppServices &AppServices::current()
{
    Q_ASSERT_X(g_services, "AppServices::current", "install() the services before creating screens");
    return *g_services;
}

void AppServices::install(AppServices *services)
{
    g_services = services;
}

} // namespace kv
