#include "platform/livekit/media/video_receive_chain.h"
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/media/gst_util.h"
#include "platform/livekit/media/video_frame_sink.h"

#include <algorithm>
#include <thread>

namespace kv::room::lk::media {

VideoReceiveChain::VideoReceiveChain()
    : m_frames(std::make_unique<VideoFrameSink>())
{
    m_bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));

    // Half a second of packets (the count bounds it should timestamps be missing): enough for
    // a key frame burst; beyond that old packets go.
    GstElement *queue = makeLeakyQueue("rtp-queue", 1000, 500 * GST_MSECOND);
    GstElement *depay = makeElement("rtpvp8depay", "depayloader");
    setPropertyIfPresent(depay, "request-keyframe", TRUE);
    setPropertyIfPresent(depay, "wait-for-keyframe", TRUE);
    GstElement *decoder = makeElement("vp8dec", "decoder");
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    // A broken frame (after loss) is dropped and a key frame asked for, never a pipeline error.
    g_object_set(decoder, "threads", std::clamp(cores / 2, 1, 4), "max-errors", -1, "discard-corrupted-frames", TRUE,
                 "automatic-request-sync-points", TRUE, nullptr);
    GstElement *convert = makeElement("videoconvert", "convert");

    gst_bin_add_many(GST_BIN(m_bin), queue, depay, decoder, convert, m_frames->element(), nullptr);
    if (!gst_element_link_many(queue, depay, decoder, convert, m_frames->element(), nullptr))
        qCCritical(lcLkMedia) << "video receive chain: linking failed";
    addGhostPad(m_bin, queue, "sink", "sink");
}

VideoReceiveChain::~VideoReceiveChain()
{
    gst_object_unref(m_bin);
}

} // namespace kv::room::lk::media
