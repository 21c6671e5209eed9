#pragma once

typedef struct _GstElement GstElement;

namespace kv::room::lk {

// Closes the way in to every SCTP decoder in the pipeline, before it is stopped: data from
// the far end is dropped from then on, and the call returns once none is being decoded.
// GStreamer's SCTP decoder removes its stream pads while it stops and aborts the whole
// process when data then still arrives for one of them; a stream opened by the far end at
// that moment leaves a pad task running on freed memory. A far end that is still sending
// when we leave (a server, a guest's browser) would otherwise take the app down now and then.
void closeSctpInput(GstElement *pipeline);

} // namespace kv::room::lk
