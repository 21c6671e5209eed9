#pragma once
#include <QLoggingCategory>

// Off below "critical" unless switched on (QT_LOGGING_RULES="kv.backend.debug=true"). Never
// a token, password, key or keyed link: the call sites redact (core/redact.h).
Q_DECLARE_LOGGING_CATEGORY(lcBackend) // kv.backend: requests to the Meeting backend and token service
