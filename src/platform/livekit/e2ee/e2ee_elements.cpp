#include "platform/livekit/e2ee/e2ee_elements.h"

#include "platform/livekit/e2ee/gst_frame_decrypt.h"
#include "platform/livekit/e2ee/gst_frame_encrypt.h"
#include "platform/livekit/e2ee/gst_vp8_pay.h"

#include <gst/gst.h>
#include <mutex>

namespace kv::room::lk::e2ee {

void registerElements()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gst_element_register(nullptr, "kvframeencrypt", GST_RANK_NONE, kv_frame_encrypt_get_type());
        gst_element_register(nullptr, "kvframedecrypt", GST_RANK_NONE, kv_frame_decrypt_get_type());
        gst_element_register(nullptr, "kvvp8pay", GST_RANK_NONE, kv_vp8_pay_get_type());
    });
}

void setElementKey(GstElement *element, const FrameKey &key, std::uint8_t index)
{
    // Static: the elements copy the key at once, so no further heap copy of it is made.
    GBytes *bytes = g_bytes_new_static(key.bytes.data(), key.bytes.size());
    // Index first: the decryptor files the key under the index set at that moment.
    g_object_set(element, "key-index", guint(index), "key", bytes, nullptr);
    g_bytes_unref(bytes);
}

void setSifTrailer(GstElement *decrypt, const QByteArray &trailer)
{
    GBytes *bytes = g_bytes_new(trailer.constData(), static_cast<gsize>(trailer.size()));
    g_object_set(decrypt, "sif-trailer", bytes, nullptr);
    g_bytes_unref(bytes);
}

std::optional<bool> frameDecryptStateOf(GstMessage *message)
{
    if (!message || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT
        || !gst_message_has_name(message, KV_FRAME_DECRYPT_MESSAGE))
        return std::nullopt;
    gboolean decrypting = FALSE;
    if (!gst_structure_get_boolean(gst_message_get_structure(message), "decrypting", &decrypting))
        return std::nullopt;
    return decrypting != FALSE;
}

} // namespace kv::room::lk::e2ee
