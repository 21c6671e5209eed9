#include "platform/livekit/media/x11_capture_source.h"
#include "platform/livekit/media/gst_util.h"

#include <gst/gst.h>

namespace kv::room::lk::media {

GstElement *makeX11CaptureSource(const QByteArray &display, const CaptureSourceId &source, const QRect &area, int maxFps)
{
    GstElement *capture = makeElement("ximagesrc", "capture");
    // XDamage tracking costs more than it saves for a changing desktop, and some servers
    // lack it; the pointer belongs in a shared screen.
    g_object_set(capture, "use-damage", FALSE, "show-pointer", TRUE, nullptr);
    if (!display.isEmpty())
        g_object_set(capture, "display-name", display.constData(), nullptr);
    if (source.kind == CaptureSourceId::Kind::Window) {
        g_object_set(capture, "xid", guint64(source.number), nullptr);
    } else if (!area.isEmpty()) {
        // ximagesrc's end coordinates are inclusive; no area means the whole display.
        g_object_set(capture, "startx", guint(area.left()), "starty", guint(area.top()), "endx", guint(area.right()),
                     "endy", guint(area.bottom()), nullptr);
    }
    // ximagesrc grabs at the frame rate downstream asks for.
    const QByteArray caps = "video/x-raw,framerate=" + QByteArray::number(maxFps) + "/1";
    return makeFilteredSource(capture, caps.constData());
}

} // namespace kv::room::lk::media
