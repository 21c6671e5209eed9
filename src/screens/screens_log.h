#pragma once
#include <QLoggingCategory>

// Off below "critical" unless switched on (QT_LOGGING_RULES="kv.hub.debug=true"). Never a
// token, password, key or keyed link: the call sites redact (core/redact.h).
Q_DECLARE_LOGGING_CATEGORY(lcHub)  // kv.hub: joins, creates, shares
Q_DECLARE_LOGGING_CATEGORY(lcCall) // kv.call: call start, teardown, data messages, files
