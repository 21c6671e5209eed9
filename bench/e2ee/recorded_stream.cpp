/*
 * Runs a GStreamer pipeline that encodes a generated moving picture to VP8 and copies the encoded
 * frames into memory. The stream is recorded on the first request and the same one is returned
 * from then on, so a caller should ask for it before its timing starts. A pipeline that cannot be
 * built or yields no frames ends in an exception.
 */
#include "recorded_stream.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <stdexcept>

namespace {

RecordedStream record()
{
    gst_init(nullptr, nullptr);
    // A moving zone plate keeps the rate controller near its target, as a camera picture does
    // (a static pattern undershoots it, snow overshoots it several times).
    GError *err = nullptr;
    GstElement *pipeline = gst_parse_launch(
        "videotestsrc pattern=zone-plate kx2=20 ky2=20 kt=1 num-buffers=150 ! video/x-raw,width=1280,height=720,framerate=30/1 "
        "! vp8enc deadline=1 cpu-used=8 end-usage=cbr target-bitrate=1700000 keyframe-max-dist=30 threads=2 "
        "! appsink name=sink sync=false",
        &err);
    if (!pipeline)
        throw std::runtime_error(err ? err->message : "no pipeline");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    RecordedStream stream;
    // Blocks until the next frame and returns null at the end of the stream, here after 150
    // pictures or 5 s of video.
    while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // Copied, because the mapped memory is valid only until the unmap below.
            stream.frames.emplace_back(map.data, map.data + map.size);
            stream.bytes += map.size;
            stream.keyFrames += (map.size > 0 && (map.data[0] & 1) == 0) ? 1 : 0;
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    // gst_bin_get_by_name returned a reference of its own, released apart from the pipeline's.
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    if (stream.frames.empty())
        throw std::runtime_error("vp8enc produced no frames");
    return stream;
}

} // namespace

const RecordedStream &recorded720pVp8()
{
    static const RecordedStream stream = record();
    return stream;
}
