#pragma once
#include <QSize>
#include <QVideoFrame>

#include <gst/gst.h>

namespace kv::room::lk::media {

// Where GStreamer's video buffers put the planes of an I420 picture when no video meta says
// otherwise (what a video buffer pool makes).
struct I420Planes {
    gsize offset[3] = {};
    int stride[3] = {};
    gsize size = 0;

    explicit I420Planes(QSize picture)
    {
        const int w = picture.width(), h = picture.height();
        stride[0] = GST_ROUND_UP_4(w);
        stride[1] = stride[2] = GST_ROUND_UP_4(GST_ROUND_UP_2(w) / 2);
        offset[1] = gsize(stride[0]) * GST_ROUND_UP_2(h);
        offset[2] = offset[1] + gsize(stride[1]) * (GST_ROUND_UP_2(h) / 2);
        size = offset[2] + gsize(stride[2]) * (GST_ROUND_UP_2(h) / 2);
    }
};

// Picture memory that is the bytes of a QVideoFrame: an element upstream (a decoder, a camera,
// a converter) writes the picture straight into the frame Qt shows, and the sink hands that frame on without
// copying it.
//
// Offered in a sink pad's allocation queries: answers them for I420 of a size whose Qt layout
// is GStreamer's own (then with the video meta, so strides are always stated), and lets every
// other query pass unanswered. Memory that came from it is never reused by its buffer pool once
// its frame was taken (takeFrame), so a frame handed to Qt never changes afterwards.
void offerQtFrameMemory(GstPad *sinkPad);

// Pictures made ahead for that memory and not yet taken, over all sizes; none once no stream
// has asked for any for a few seconds.
int stockedPictureCount();

// The frame the buffer's picture already is, if it came from that memory and its planes lie
// where the given plane pointers and strides say; marks the buffer so that its pool lets it go
// instead of writing the next picture into it. Otherwise an invalid frame (copy it yourself).
QVideoFrame takeFrame(GstBuffer *buffer, const uchar *const planes[3], const int strides[3]);

} // namespace kv::room::lk::media
