/*
 * Splits VP8 frames into RTP packets by size alone, so encrypted frames pass as well as plain
 * ones. For each frame, handleBuffer asks the packetizer for a plan that fits the MTU, fills one
 * packet per fragment, and pushes them as a single list. The base class supplies the RTP header
 * fields, while the packetizer holds the picture id from frame to frame.
 */
#include "platform/livekit/e2ee/gst_vp8_pay.h"

#include "platform/livekit/e2ee/vp8_packetizer.h"
#include "platform/livekit/livekit_log.h"

#include <gst/rtp/gstrtpbasepayload.h>
#include <gst/rtp/gstrtpbuffer.h>

using namespace kv::room::lk::e2ee;

struct KvVp8Pay {
    GstRTPBasePayload parent;
    Vp8Packetizer *packetizer; // streaming thread only
};

struct KvVp8PayClass {
    GstRTPBasePayloadClass parent_class;
};

G_DEFINE_TYPE(KvVp8Pay, kv_vp8_pay, GST_TYPE_RTP_BASE_PAYLOAD)

namespace {

KvVp8Pay *self(gpointer p) { return reinterpret_cast<KvVp8Pay *>(p); }

void finalize(GObject *object)
{
    delete self(object)->packetizer;
    G_OBJECT_CLASS(kv_vp8_pay_parent_class)->finalize(object);
}

gboolean setCaps(GstRTPBasePayload *pay, GstCaps *)
{
    // TRUE marks the payload type as dynamic; 90000 is the RTP clock rate for VP8.
    gst_rtp_base_payload_set_options(pay, "video", TRUE, "VP8", 90000);
    // Null adds no further fields to the output caps.
    return gst_rtp_base_payload_set_outcaps(pay, nullptr);
}

// Owns the frame it is given, so each way out has to unref it, the error paths included.
GstFlowReturn handleBuffer(GstRTPBasePayload *pay, GstBuffer *frame)
{
    GstMapInfo map;
    if (!gst_buffer_map(frame, &map, GST_MAP_READ)) {
        gst_buffer_unref(frame);
        return GST_FLOW_ERROR;
    }
    // Room left after the RTP header, without padding or CSRCs: an MTU of 1400 gives 1400 - 12 =
    // 1388 bytes.
    const guint maxPayload = gst_rtp_buffer_calc_payload_len(GST_RTP_BASE_PAYLOAD_MTU(pay), 0, 0);
    const Vp8Packetizer::Plan plan = self(pay)->packetizer->plan(map.size, maxPayload);
    if (plan.fragments.empty()) {
        gst_buffer_unmap(frame, &map);
        gst_buffer_unref(frame);
        // An empty plan has two causes. An empty frame is skipped quietly; with data in the frame
        // the MTU is too small, which would fail for later frames too, so the stream stops with an
        // error.
        if (map.size == 0)
            return GST_FLOW_OK; // nothing to send
        GST_ELEMENT_ERROR(pay, STREAM, ENCODE, ("MTU %u leaves no room for VP8 data", GST_RTP_BASE_PAYLOAD_MTU(pay)),
                          (nullptr));
        return GST_FLOW_ERROR;
    }

    GstBufferList *list = gst_buffer_list_new_sized(static_cast<guint>(plan.fragments.size()));
    for (const Vp8Packetizer::Fragment &f : plan.fragments) {
        GstBuffer *packet = gst_rtp_base_payload_allocate_output_buffer(
            pay, static_cast<guint>(Vp8Packetizer::payloadSize(f)), 0, 0);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(packet, GST_MAP_WRITE, &rtp);
        // Copies out of the mapped frame, which therefore stays mapped until the loop has ended.
        Vp8Packetizer::writePayload(static_cast<std::uint8_t *>(gst_rtp_buffer_get_payload(&rtp)), {map.data, map.size},
                                    f, plan.pictureId);
        gst_rtp_buffer_set_marker(&rtp, f.last);
        gst_rtp_buffer_unmap(&rtp);
        // Packets of one frame share its times and so get the same RTP timestamp, which receivers
        // such as Vp8Depacketizer use to tell that they belong together.
        GST_BUFFER_PTS(packet) = GST_BUFFER_PTS(frame);
        GST_BUFFER_DTS(packet) = GST_BUFFER_DTS(frame);
        GST_BUFFER_DURATION(packet) = GST_BUFFER_DURATION(frame);
        // The list takes over the packet, so it is not unreffed here.
        gst_buffer_list_add(list, packet);
    }
    gst_buffer_unmap(frame, &map);
    gst_buffer_unref(frame);
    // Takes over the list as well; its flow result goes back upstream unchanged.
    return gst_rtp_base_payload_push_list(pay, list);
}

} // namespace

static void kv_vp8_pay_class_init(KvVp8PayClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = finalize;

    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "VP8 RTP payloader for encrypted frames", "Codec/Payloader/Network/RTP",
                                          "Packetises VP8 frames without parsing them (RFC 7741)", "Kessmar");
    // The lambda is called at once and only serves to give the template static storage within the
    // expression.
    gst_element_class_add_static_pad_template(element, [] {
        static GstStaticPadTemplate sink = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                                    GST_STATIC_CAPS("video/x-vp8"));
        return &sink;
    }());
    gst_element_class_add_static_pad_template(element, [] {
        static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE(
            "src", GST_PAD_SRC, GST_PAD_ALWAYS,
            GST_STATIC_CAPS("application/x-rtp, media=(string)video, payload=(int)[96, 127], "
                            "clock-rate=(int)90000, encoding-name=(string){ VP8, VP8-DRAFT-IETF-01 }"));
        return &src;
    }());

    GstRTPBasePayloadClass *base = GST_RTP_BASE_PAYLOAD_CLASS(klass);
    base->set_caps = setCaps;
    base->handle_buffer = handleBuffer;
}

// The upper bound of g_random_int_range is exclusive, so the first id lies between 0 and 0x7FFF
// and fits 15 bits.
static void kv_vp8_pay_init(KvVp8Pay *p)
{
    // Start at a random picture id, as receivers expect of a new stream.
    p->packetizer = new Vp8Packetizer(static_cast<std::uint16_t>(g_random_int_range(0, 0x8000)));
}
