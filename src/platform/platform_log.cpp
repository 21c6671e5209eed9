/*
 * Gives each category its one definition, with name and default threshold.
 */
#include "platform/platform_log.h"

Q_LOGGING_CATEGORY(lcDeepLink, "kv.deeplink", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcSettings, "kv.settings", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcRoomModule, "kv.roommodule", QtCriticalMsg)
