/*
 * Small helpers with which the media chains build their GStreamer bins. The other builders here go
 * through makeElement, so a missing plugin surfaces as an exception rather than a null element.
 */
#include "platform/livekit/media/gst_util.h"
#include "platform/livekit/livekit_log.h"
#include "platform/room_client.h"

namespace kv::room::lk::media {

GstElement *makeElement(const char *factory, const char *name)
{
    GstElement *element = gst_element_factory_make(factory, name);
    if (!element) {
        qCCritical(lcLkMedia) << "GStreamer element missing:" << factory;
        throw RoomError(std::string("mediaonderdeel ontbreekt: ") + factory);
    }
    return element;
}

bool setPropertyIfPresent(GstElement *element, const char *property, gboolean value)
{
    // g_object_set only logs a warning for an unknown property, so the lookup is what lets the
    // caller learn of it.
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(element), property))
        return false;
    g_object_set(element, property, value, nullptr);
    return true;
}

void addGhostPad(GstElement *bin, GstElement *inner, const char *innerPad, const char *name)
{
    GstPad *pad = gst_element_get_static_pad(inner, innerPad);
    // The ghost pad keeps its own reference to its target, so the one from the lookup is dropped
    // below.
    gst_element_add_pad(bin, gst_ghost_pad_new(name, pad));
    gst_object_unref(pad);
}

GstElement *makeLeakyQueue(const char *name, guint maxBuffers, GstClockTime maxTime)
{
    GstElement *queue = makeElement("queue", name);
    // g_object_set reads variadic arguments by each property's type, hence the explicit 0u and
    // guint64.
    g_object_set(queue, "max-size-buffers", maxBuffers, "max-size-bytes", 0u, "max-size-time", guint64(maxTime),
                 nullptr);
    gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
    return queue;
}

GstElement *makeFilteredSource(GstElement *source, const char *caps)
{
    GstElement *bin = gst_bin_new(nullptr);
    GstElement *filter = makeElement("capsfilter");
    GstCaps *fixed = gst_caps_from_string(caps);
    g_object_set(filter, "caps", fixed, nullptr);
    gst_caps_unref(fixed);
    gst_bin_add_many(GST_BIN(bin), source, filter, nullptr);
    gst_element_link(source, filter);
    addGhostPad(bin, filter, "src", "src");
    return bin;
}

} // namespace kv::room::lk::media
