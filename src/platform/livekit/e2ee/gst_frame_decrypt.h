#pragma once
#include <gst/gst.h>

// kvframedecrypt: LiveKit-encrypted VP8 or Opus frames in (after the depayloader), plain
// frames out; frames that fail to decrypt are dropped, server-injected ones pass with their
// trailer stripped.
// Properties: "key" (GBytes, 16 bytes, write-only) for slot "key-index", "sif-trailer"
// (GBytes), "active" (boolean, default true; false passes frames untouched), and the counters "decrypted", "failed", "server-injected".
// Posts an element message "kv-frame-decrypt" (fields "decrypting" boolean, "decrypted" and
// "failed" guint64) when frames start or stop failing, so the call can say it cannot decrypt.
GType kv_frame_decrypt_get_type();

#define KV_FRAME_DECRYPT_MESSAGE "kv-frame-decrypt"
