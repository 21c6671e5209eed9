/*
 * Wraps a camera element in a bin that decodes whatever format the camera settles on. The
 * capsfilter steers negotiation through an ordered list of caps, and decodebin then picks a
 * decoder for the result. Since decodebin's pad appears only after data flows, the bin's own pad
 * starts without a target and gets one from the pad-added handler.
 */
#include "platform/livekit/media/camera_source.h"
#include "platform/livekit/media/gst_util.h"

#include <QString>

#include <gst/gst.h>

namespace kv::room::lk::media {

GstElement *makeCameraSource(GstElement *device, const VideoCaptureOptions &o)
{
    GstElement *bin = gst_bin_new(nullptr);
    GstElement *filter = makeElement("capsfilter", "prefer");
    // With 1280, 720 and 30 the first choice reads width=1280,height=720,framerate=30/1 and the
    // third allows 1 to 1280 by 1 to 720.
    const QByteArray caps = QStringLiteral("video/x-raw,width=%1,height=%2,framerate=%3/1;"
                                           "image/jpeg,width=%1,height=%2,framerate=%3/1;"
                                           "video/x-raw,width=[1,%1],height=[1,%2],framerate=[1/1,%3/1];"
                                           "image/jpeg,width=[1,%1],height=[1,%2],framerate=[1/1,%3/1];"
                                           "video/x-raw;image/jpeg")
                                .arg(o.width)
                                .arg(o.height)
                                .arg(o.maxFps)
                                .toLatin1();
    GstCaps *preferred = gst_caps_from_string(caps.constData());
    g_object_set(filter, "caps", preferred, nullptr);
    gst_caps_unref(preferred);
    GstElement *decode = makeElement("decodebin", "decode");
    gst_bin_add_many(GST_BIN(bin), device, filter, decode, nullptr);
    gst_element_link_many(device, filter, decode, nullptr);
    // decodebin names its output only once it has seen the stream.
    GstPad *src = gst_ghost_pad_new_no_target("src", GST_PAD_SRC);
    gst_element_add_pad(bin, src);
    // A later pad would replace the earlier target.
    g_signal_connect(decode, "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer ghost) {
                         gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), pad);
                     }),
                     src);
    return bin;
}

} // namespace kv::room::lk::media
