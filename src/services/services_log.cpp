/*
 * Defines the logging category that the backend requests write to.
 */
#include "services/services_log.h"

Q_LOGGING_CATEGORY(lcBackend, "kv.backend", QtCriticalMsg)
