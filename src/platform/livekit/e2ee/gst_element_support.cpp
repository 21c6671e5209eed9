/*
 * Gives the frame elements their common ground: pads limited to VP8 and Opus, the frame kind read
 * from negotiated caps, and a key read from a GBytes. Input that does not fit yields an empty
 * result, or false, and leaves the caller's fields as they were.
 */
#include "platform/livekit/e2ee/gst_element_support.h"

#include <cstring>

namespace kv::room::lk::e2ee::gst {

std::optional<FrameKind> frameKindOfCaps(GstCaps *caps)
{
    if (!caps || gst_caps_get_size(caps) == 0)
        return std::nullopt;
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    if (gst_structure_has_name(s, "video/x-vp8"))
        return FrameKind::Vp8;
    if (gst_structure_has_name(s, "audio/x-opus"))
        return FrameKind::Opus;
    return std::nullopt;
}

bool setFrameKindFromCaps(GstObject *element, GstCaps *caps, FrameKind &kind)
{
    const auto found = frameKindOfCaps(caps);
    if (!found)
        return false;
    // Takes the lock itself, so callers must not already hold it: the object lock is not
    // recursive.
    GST_OBJECT_LOCK(element);
    kind = *found;
    GST_OBJECT_UNLOCK(element);
    return true;
}

void addEncodedFramePads(GstElementClass *element)
{
    GstCaps *caps = gst_caps_from_string("video/x-vp8; audio/x-opus");
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    // The templates hold their own references; this drops the one from gst_caps_from_string.
    gst_caps_unref(caps);
}

std::optional<FrameKey> frameKeyFromBytes(GBytes *bytes)
{
    FrameKey key;
    gsize size = 0;
    const void *data = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
    if (!data || size != key.bytes.size())
        return std::nullopt;
    std::memcpy(key.bytes.data(), data, size);
    return key;
}

} // namespace kv::room::lk::e2ee::gst
