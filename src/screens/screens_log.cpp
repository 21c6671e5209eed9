/*
 * Defines the logging categories the header declares, once for the program.
 */
#include "screens/screens_log.h"

Q_LOGGING_CATEGORY(lcHub, "kv.hub", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcCall, "kv.call", QtCriticalMsg)
