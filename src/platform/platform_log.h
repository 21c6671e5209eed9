#pragma once
#include <QLoggingCategory>

// Off below "critical" unless switched on (QT_LOGGING_RULES="kv.deeplink.debug=true"). Never
// a token, password, key or keyed link: the call sites redact (core/redact.h).
Q_DECLARE_LOGGING_CATEGORY(lcDeepLink) // kv.deeplink: single instance and handed-over links
Q_DECLARE_LOGGING_CATEGORY(lcSettings) // kv.settings: keychain or fallback file (keys, never values)
Q_DECLARE_LOGGING_CATEGORY(lcRoomModule) // kv.roommodule: opening the call's media module
