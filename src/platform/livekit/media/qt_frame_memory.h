#pragma once
#include <QSize>
#include <QVideoFrame>

#include <gst/gst.h>

namespace kv::room::lk::media {

// Picture memory that is the bytes of a QVideoFrame: an element upstream (the decoder) writes
// the picture straight into the frame Qt shows, and the sink hands that frame on without
// copying it.
//
// Offered in a sink pad's allocation queries: answers them for I420 of a size whose Qt layout
// is GStreamer's own (then with the video meta, so strides are always stated), and lets every
// other query pass unanswered. Memory that came from it is never reused by its buffer pool once
// its frame was taken (takeFrame), so a frame handed to Qt never changes afterwards.
void offerQtFrameMemory(GstPad *sinkPad);

// The frame the buffer's picture already is, if it came from that memory and its planes lie
// where the given plane pointers and strides say; marks the buffer so that its pool lets it go
// instead of writing the next picture into it. Otherwise an invalid frame (copy it yourself).
QVideoFrame takeFrame(GstBuffer *buffer, const uchar *const planes[3], const int strides[3]);

} // namespace kv::room::lk::media
