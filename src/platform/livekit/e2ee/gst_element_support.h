#pragma once
#include "platform/livekit/e2ee/frame_key.h"
#include "platform/livekit/e2ee/frame_layout.h"

#include <gst/gst.h>
#include <optional>

// What the frame encryption elements share.
namespace kv::room::lk::e2ee::gst {

// VP8 or Opus from the caps of an encoded stream; nothing for anything else.
std::optional<FrameKind> frameKindOfCaps(GstCaps *caps);

// Takes the frame kind from negotiated caps, under the element's object lock.
bool setFrameKindFromCaps(GstObject *element, GstCaps *caps, FrameKind &kind);

// The "key" property: exactly 16 bytes of a derived frame key.
std::optional<FrameKey> frameKeyFromBytes(GBytes *bytes);

// Sink and source pads for encoded VP8 or Opus frames.
void addEncodedFramePads(GstElementClass *element);

} // namespace kv::room::lk::e2ee::gst
