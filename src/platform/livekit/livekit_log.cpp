/*
 * Holds the one definition behind each category the header declares; the string is what logging
 * rules match on.
 */
#include "platform/livekit/livekit_log.h"

Q_LOGGING_CATEGORY(lcLkSignal, "kv.livekit.signal", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcLkEngine, "kv.livekit.engine", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcLkRoom, "kv.livekit.room", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcLkMedia, "kv.livekit.media", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcLkE2ee, "kv.livekit.e2ee", QtCriticalMsg)
