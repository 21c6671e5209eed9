#pragma once
#include "platform/livekit/engine/rtc_engine.h"

#include <QString>

// The application as a user has it, for what a call costs it: the real QML (start-up gate,
// hub, call page) offscreen on test services (the reference backend, a generated 720p30
// camera and a tone), idle in the hub until told, then in the call through the hub's own
// route to the call page, which switches microphone and camera on as it always does.
// Lines on stdout: "hub" once the hub is shown; after a line "call" on stdin,
// "frames <identity>=<n> …" every second (frames decoded from each remote camera so far).
// Leaves when stdin closes.
int callAppSide(const QString &url, const QString &token, const QString &roomName);

// The timings our sides join with: KV_BENCH_SINGLE_PC_PATH, when set, replaces the single peer
// connection's path ("/rtc/v1"); set empty, the sides join on /rtc with two peer connections.
kv::room::lk::LivekitTimings benchSideTimings();
