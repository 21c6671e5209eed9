/*
 * Wraps a FrameDecryptor in a GStreamer filter that works on each buffer in place. Caps
 * negotiation sets the frame kind and properties supply keys and the trailer of injected frames;
 * transformInPlace then decrypts, counts the outcome, and trims or drops the buffer. Properties
 * may be set from another thread while frames flow, so the object lock guards all fields after the
 * parent. Log lines and bus messages about a change of state are sent only after that lock is
 * released.
 */
#include "platform/livekit/e2ee/gst_frame_decrypt.h"

#include "platform/livekit/e2ee/frame_decryptor.h"
#include "platform/livekit/e2ee/gst_element_support.h"
#include "platform/livekit/livekit_log.h"

#include <gst/base/gstbasetransform.h>

using namespace kv::room::lk::e2ee;

namespace {
// Unknown lasts until a frame decrypts or fails. Leaving it counts as a change, so the first such
// frame is reported whichever way it goes.
enum class State { Unknown, Decrypting, Failing };
}

struct KvFrameDecrypt {
    GstBaseTransform parent;
    FrameDecryptor *decryptor; // guarded by the object lock, like the fields below
    // Slot for the next key to be set; changing it does not move keys that are already in a slot.
    guint keyIndex;
    FrameKind kind;
    guint64 decrypted;
    guint64 failed;
    guint64 injected;
    State state;
    gboolean active; // false: frames pass untouched (a track its publisher does not encrypt)
};

struct KvFrameDecryptClass {
    GstBaseTransformClass parent_class;
};

G_DEFINE_TYPE(KvFrameDecrypt, kv_frame_decrypt, GST_TYPE_BASE_TRANSFORM)

namespace {

enum { PROP_0, PROP_KEY, PROP_KEY_INDEX, PROP_SIF_TRAILER, PROP_ACTIVE, PROP_DECRYPTED, PROP_FAILED, PROP_INJECTED };

KvFrameDecrypt *self(gpointer p) { return reinterpret_cast<KvFrameDecrypt *>(p); }

void setProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    KvFrameDecrypt *d = self(object);
    GST_OBJECT_LOCK(d);
    switch (id) {
    case PROP_KEY:
        // The key goes to the slot selected at this moment, so key-index has to be set first:
        // key-index 3 followed by key fills slot 3, while the reverse order fills the slot
        // selected before. A value of the wrong size leaves the earlier key in place.
        if (const auto key = gst::frameKeyFromBytes(static_cast<GBytes *>(g_value_get_boxed(value))))
            d->decryptor->setKey(static_cast<std::uint8_t>(d->keyIndex), *key);
        else
            qCWarning(lcLkE2ee) << "kvframedecrypt: key must be 16 bytes; ignored";
        break;
    case PROP_KEY_INDEX:
        d->keyIndex = g_value_get_uint(value);
        break;
    case PROP_ACTIVE:
        d->state = State::Unknown; // the next frame tells its state again, to whoever set this
        d->active = g_value_get_boolean(value);
        break;
    case PROP_SIF_TRAILER: {
        auto *bytes = static_cast<GBytes *>(g_value_get_boxed(value));
        gsize size = 0;
        // A null value becomes an empty span, so the decryptor decides on it like on any other
        // trailer.
        const auto *data = bytes ? static_cast<const std::uint8_t *>(g_bytes_get_data(bytes, &size)) : nullptr;
        if (!d->decryptor->setSifTrailer({data, data ? size : 0}))
            qCWarning(lcLkE2ee) << "kvframedecrypt: SIF trailer of" << size << "bytes refused";
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    GST_OBJECT_UNLOCK(d);
}

void getProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    KvFrameDecrypt *d = self(object);
    GST_OBJECT_LOCK(d);
    switch (id) {
    case PROP_KEY_INDEX:
        g_value_set_uint(value, d->keyIndex);
        break;
    case PROP_ACTIVE:
        g_value_set_boolean(value, d->active);
        break;
    case PROP_DECRYPTED:
        g_value_set_uint64(value, d->decrypted);
        break;
    case PROP_FAILED:
        g_value_set_uint64(value, d->failed);
        break;
    case PROP_INJECTED:
        g_value_set_uint64(value, d->injected);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    GST_OBJECT_UNLOCK(d);
}

void finalize(GObject *object)
{
    // Must come before chaining up, since the instance is not to be used once the parent has
    // finalized it.
    delete self(object)->decryptor;
    G_OBJECT_CLASS(kv_frame_decrypt_parent_class)->finalize(object);
}

gboolean setCaps(GstBaseTransform *trans, GstCaps *incaps, GstCaps *)
{
    // Returns FALSE for caps other than VP8 or Opus, which makes the negotiation fail instead of
    // decrypting with the wrong clear header size.
    return gst::setFrameKindFromCaps(GST_OBJECT(trans), incaps, self(trans)->kind);
}

GstFlowReturn transformInPlace(GstBaseTransform *trans, GstBuffer *buffer)
{
    KvFrameDecrypt *d = self(trans);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE))
        return GST_FLOW_ERROR;
    GST_OBJECT_LOCK(d);
    // Passes the buffer on with its size, the counters and the state unchanged.
    if (!d->active) {
        GST_OBJECT_UNLOCK(d);
        gst_buffer_unmap(buffer, &map);
        return GST_FLOW_OK;
    }
    // Input and output are the same memory. The lock is held throughout, so a key or trailer
    // cannot change in the middle of a frame.
    const DecryptResult result = d->decryptor->decrypt(d->kind, {map.data, map.size}, {map.data, map.size});
    const State before = d->state;
    switch (result.outcome) {
    case DecryptOutcome::Decrypted:
        ++d->decrypted;
        d->state = State::Decrypting;
        break;
    // Leaves the state alone, so an injected frame between two decrypted ones causes no message.
    case DecryptOutcome::ServerInjected:
        ++d->injected; // says nothing about our key
        break;
    default:
        ++d->failed;
        d->state = State::Failing;
        break;
    }
    // Copied under the lock so that the log and the message show the same moment. Posting has to
    // wait for the unlock, because gst_element_post_message takes the object lock too.
    const State after = d->state;
    const guint64 decrypted = d->decrypted, failed = d->failed;
    GST_OBJECT_UNLOCK(d);
    gst_buffer_unmap(buffer, &map);

    // Reports changes, not frames. If the first frame decrypts, a message says true with 1
    // decrypted and 0 failed; if the second fails, another says false with 1 and 1; further
    // failures stay silent until a frame decrypts again.
    if (after != before) {
        qCInfo(lcLkE2ee) << "kvframedecrypt:" << (after == State::Decrypting ? "decrypting" : "failing")
                         << "after" << decrypted << "decrypted," << failed << "failed";
        gst_element_post_message(GST_ELEMENT(trans),
            gst_message_new_element(GST_OBJECT(trans),
                gst_structure_new(KV_FRAME_DECRYPT_MESSAGE, "decrypting", G_TYPE_BOOLEAN, after == State::Decrypting,
                                  "decrypted", G_TYPE_UINT64, decrypted, "failed", G_TYPE_UINT64, failed, nullptr)));
    }
    if (!result.usable()) {
        qCDebug(lcLkE2ee) << "kvframedecrypt: frame dropped, outcome" << int(result.outcome);
        // This return value skips one buffer without an error, so the stream goes on and can
        // recover once the right key is set.
        return GST_BASE_TRANSFORM_FLOW_DROPPED;
    }
    // The base class keeps the input size for in-place work, so the bytes left behind the result
    // must be cut off here. A sealed frame carries 30 bytes more than the plain one: 16 of tag and
    // 14 of trailer.
    gst_buffer_set_size(buffer, static_cast<gssize>(result.size));
    return GST_FLOW_OK;
}

} // namespace

static void kv_frame_decrypt_class_init(KvFrameDecryptClass *klass)
{
    GObjectClass *object = G_OBJECT_CLASS(klass);
    object->set_property = setProperty;
    object->get_property = getProperty;
    object->finalize = finalize;
    const auto rw = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    const auto wo = GParamFlags(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS);
    const auto ro = GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(object, PROP_KEY,
        g_param_spec_boxed("key", "Key", "Derived frame key (16 bytes) for the slot of key-index", G_TYPE_BYTES, wo));
    // The upper limit of 15 keeps the index inside the 16-slot ring and makes the later cast to 8
    // bits lossless.
    g_object_class_install_property(object, PROP_KEY_INDEX,
        g_param_spec_uint("key-index", "Key index", "Slot the next key goes to", 0, kKeyRingSize - 1, kSharedKeyIndex, rw));
    g_object_class_install_property(object, PROP_SIF_TRAILER,
        g_param_spec_boxed("sif-trailer", "SIF trailer", "Trailer of server-injected frames", G_TYPE_BYTES, wo));
    g_object_class_install_property(object, PROP_ACTIVE,
        g_param_spec_boolean("active", "Active", "Decrypt (else pass frames untouched)", TRUE, rw));
    g_object_class_install_property(object, PROP_DECRYPTED,
        g_param_spec_uint64("decrypted", "Decrypted", "Frames decrypted", 0, G_MAXUINT64, 0, ro));
    g_object_class_install_property(object, PROP_FAILED,
        g_param_spec_uint64("failed", "Failed", "Frames dropped because they did not decrypt", 0, G_MAXUINT64, 0, ro));
    g_object_class_install_property(object, PROP_INJECTED,
        g_param_spec_uint64("server-injected", "Server-injected", "Frames passed on as injected by the server", 0,
                            G_MAXUINT64, 0, ro));

    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Frame decryptor", "Filter/Decoder",
                                          "Decrypts encoded frames in LiveKit's end-to-end layout", "Kessmar");
    gst::addEncodedFramePads(element);

    GstBaseTransformClass *base = GST_BASE_TRANSFORM_CLASS(klass);
    base->set_caps = setCaps;
    // With transform_ip alone, the base class works in place and hands over a writable buffer.
    base->transform_ip = transformInPlace;
}

// GObject allocates the instance without running C++ constructors, so the decryptor is created
// with new and the fields are set by hand.
static void kv_frame_decrypt_init(KvFrameDecrypt *d)
{
    d->decryptor = new FrameDecryptor;
    d->keyIndex = kSharedKeyIndex;
    // Only a starting value; setCaps replaces it when caps are negotiated.
    d->kind = FrameKind::Vp8;
    d->decrypted = d->failed = d->injected = 0;
    d->state = State::Unknown;
    d->active = TRUE;
}
