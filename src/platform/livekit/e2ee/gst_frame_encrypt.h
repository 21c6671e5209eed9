#pragma once
#include <gst/gst.h>

// kvframeencrypt: encoded VP8 or Opus frames in, LiveKit-encrypted frames out (same caps).
// Properties: "key" (GBytes, 16 bytes of a derived frame key, write-only) and "key-index".
// Without a key every frame is dropped: nothing leaves in the clear.
GType kv_frame_encrypt_get_type();
