#pragma once
#include <QLoggingCategory>

// Logging of the room client, one category per layer. All are off below "critical" unless
// switched on with QT_LOGGING_RULES (for example "kv.livekit.*.debug=true"). Nothing logged
// here may carry a token, a key or a keyed link.
Q_DECLARE_LOGGING_CATEGORY(lcLkSignal) // kv.livekit.signal: WebSocket and signal messages
Q_DECLARE_LOGGING_CATEGORY(lcLkEngine) // kv.livekit.engine: peer connections and negotiation
Q_DECLARE_LOGGING_CATEGORY(lcLkRoom)   // kv.livekit.room: participants and tracks
Q_DECLARE_LOGGING_CATEGORY(lcLkMedia)  // kv.livekit.media: capture, encode, decode, playback
Q_DECLARE_LOGGING_CATEGORY(lcLkE2ee)   // kv.livekit.e2ee: frame and data encryption
