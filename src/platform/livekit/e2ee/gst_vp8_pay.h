#pragma once
#include <gst/gst.h>

// kvvp8pay: VP8 frames, plain or encrypted, to RTP (RFC 7741) without parsing the frame,
// which GStreamer's rtpvp8pay insists on and encrypted frames defeat. Payload descriptor with
// a 15-bit picture id, S on a frame's first packet, marker on its last; SSRC, sequence
// numbers, timestamps, payload type and MTU come from GstRTPBasePayload.
GType kv_vp8_pay_get_type();
