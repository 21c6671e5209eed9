#pragma once
#include <gst/gst.h>

#include <chrono>
#include <functional>

namespace kv::room::lk::media {

// Adds an element (usually a chain's bin) to a bin that may already be PLAYING, runs link
// (if given; it should link the element's pads and say whether that worked), then brings the
// element to the parent's state. A bin that produces data (a send chain) must be linked
// before it starts, or its first buffers meet an unlinked pad and fail the pipeline.
bool addToRunning(GstBin *parent, GstElement *element, const std::function<bool()> &link = {});

// Takes an element out of a running pipeline without stopping the rest:
// 1. each upstream peer is blocked when idle and unlinked there; onUpstreamUnlinked runs
//    inside that block, so the caller can relink the peer (to a discard sink, say) before
//    any buffer meets an unlinked pad;
// 2. the element is stopped (NULL), its downstream links are cut and onDownstreamUnlinked
//    is called for each former downstream peer (to release a mixer's request pad, say);
// 3. it is removed from its parent.
// A peer that stays busy longer than idleTimeout (a stuck element) is unlinked after the
// element has been stopped instead.
struct RemovalHooks {
    std::function<void(GstPad *upstreamPeer)> onUpstreamUnlinked;
    std::function<void(GstPad *downstreamPeer)> onDownstreamUnlinked;
    std::chrono::milliseconds idleTimeout{1000};
};
void removeFromRunning(GstElement *element, const RemovalHooks &hooks = {});

} // namespace kv::room::lk::media
