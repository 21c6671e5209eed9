#pragma once
// The receivers' reports on what we send (RTCP SR/RR report blocks), for the peer's
// lossReported signal. Private to the engine's transport.
#include "platform/livekit/engine/peer_bridge.h"

namespace kv::room::lk {

// Watches every RTCP input rtpbin gets from now on; each report block read there is posted
// to the bridge's peer as lossReported(ssrc, fraction lost).
void watchReceiverReports(GstElement *rtpbin, const PeerBridge::Ref &bridge);

} // namespace kv::room::lk
