#include "platform/livekit/engine/receiver_reports.h"

#include <QList>
#include <QPair>
#include <gst/rtp/gstrtcpbuffer.h>

namespace kv::room::lk {
namespace {

using Report = QPair<quint32, int>; // SSRC reported on, fraction lost in 256ths

// On the RTCP input's streaming thread: reads the report blocks and posts them.
GstPadProbeReturn onRtcp(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!buffer || !gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp))
        return GST_PAD_PROBE_OK; // not valid RTCP: rtpbin deals with it
    QList<Report> reports;
    GstRTCPPacket packet;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet)) {
        const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
        if (type != GST_RTCP_TYPE_SR && type != GST_RTCP_TYPE_RR)
            continue;
        // The count is a 5-bit field: at most 31 blocks a packet.
        const guint blocks = gst_rtcp_packet_get_rb_count(&packet);
        for (guint i = 0; i < blocks; ++i) {
            guint32 ssrc = 0, highest = 0, jitter = 0, lsr = 0, dlsr = 0;
            guint8 fraction = 0;
            gint32 lost = 0;
            gst_rtcp_packet_get_rb(&packet, i, &ssrc, &fraction, &lost, &highest, &jitter, &lsr, &dlsr);
            reports.append({ssrc, int(fraction)});
        }
    }
    gst_rtcp_buffer_unmap(&rtcp);
    if (!reports.isEmpty()) {
        PeerBridge::of(data).post([reports](WebrtcPeer *p) {
            for (const Report &report : reports)
                emit p->lossReported(report.first, report.second);
        });
    }
    return GST_PAD_PROBE_OK;
}

void onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SINK || !g_str_has_prefix(GST_PAD_NAME(pad), "recv_rtcp_sink_"))
        return;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onRtcp,
                      PeerBridge::hold(*static_cast<PeerBridge::Ref *>(data)), PeerBridge::releasePlain);
}

} // namespace

void watchReceiverReports(GstElement *rtpbin, const PeerBridge::Ref &bridge)
{
    g_signal_connect_data(rtpbin, "pad-added", G_CALLBACK(onPadAdded), PeerBridge::hold(bridge),
                          PeerBridge::release, GConnectFlags(0));
}

} // namespace kv::room::lk
