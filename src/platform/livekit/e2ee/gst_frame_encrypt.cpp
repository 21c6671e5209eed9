/*
 * Wraps a FrameEncryptor in a GStreamer filter that writes each encoded frame, sealed, to a new
 * and larger buffer. Caps negotiation sets the frame kind, properties set key and index,
 * transformSize makes room for the overhead, and transform encrypts or drops the frame. The object
 * lock guards the fields, since properties may change on another thread while frames flow.
 */
#include "platform/livekit/e2ee/gst_frame_encrypt.h"

#include "platform/livekit/e2ee/frame_encryptor.h"
#include "platform/livekit/e2ee/gst_element_support.h"
#include "platform/livekit/livekit_log.h"

#include <gst/base/gstbasetransform.h>
#include <openssl/crypto.h>

using namespace kv::room::lk::e2ee;

struct KvFrameEncrypt {
    GstBaseTransform parent;
    FrameEncryptor *encryptor; // guarded by the object lock, like the fields below
    // Kept beside the encryptor so that a change of key-index can be applied without the key being
    // set again.
    FrameKey key;
    bool hasKey;
    guint keyIndex;
    FrameKind kind;
};

struct KvFrameEncryptClass {
    GstBaseTransformClass parent_class;
};

G_DEFINE_TYPE(KvFrameEncrypt, kv_frame_encrypt, GST_TYPE_BASE_TRANSFORM)

namespace {

enum { PROP_0, PROP_KEY, PROP_KEY_INDEX };

KvFrameEncrypt *self(gpointer p) { return reinterpret_cast<KvFrameEncrypt *>(p); }

// Hands key and index to the encryptor together; the caller holds the object lock. Before the
// first key it does nothing and the index just waits in its field, so the two properties can be
// set in either order.
void applyKey(KvFrameEncrypt *e)
{
    if (e->hasKey)
        e->encryptor->setKey(e->key, static_cast<std::uint8_t>(e->keyIndex));
}

void setProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    KvFrameEncrypt *e = self(object);
    GST_OBJECT_LOCK(e);
    switch (id) {
    case PROP_KEY:
        if (const auto key = gst::frameKeyFromBytes(static_cast<GBytes *>(g_value_get_boxed(value)))) {
            e->key = *key;
            e->hasKey = true;
            applyKey(e);
        } else {
            qCWarning(lcLkE2ee) << "kvframeencrypt: key must be 16 bytes; ignored";
        }
        break;
    case PROP_KEY_INDEX:
        e->keyIndex = g_value_get_uint(value);
        applyKey(e);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    GST_OBJECT_UNLOCK(e);
}

// The key is write-only, so key-index is the one property that can be read back.
void getProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    KvFrameEncrypt *e = self(object);
    if (id == PROP_KEY_INDEX) {
        GST_OBJECT_LOCK(e);
        g_value_set_uint(value, e->keyIndex);
        GST_OBJECT_UNLOCK(e);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void finalize(GObject *object)
{
    KvFrameEncrypt *e = self(object);
    delete e->encryptor;
    // Unlike a plain memset before the memory is freed, this call is not optimised away.
    OPENSSL_cleanse(e->key.bytes.data(), e->key.bytes.size());
    G_OBJECT_CLASS(kv_frame_encrypt_parent_class)->finalize(object);
}

gboolean setCaps(GstBaseTransform *trans, GstCaps *incaps, GstCaps *)
{
    return gst::setFrameKindFromCaps(GST_OBJECT(trans), incaps, self(trans)->kind);
}

// Tells the base class how large an output buffer to allocate. From the sink side the overhead of
// 30 bytes is added (16 tag, 12 IV, 1 IV length, 1 key index), so a 100-byte frame gets 130 bytes.
gboolean transformSize(GstBaseTransform *, GstPadDirection direction, GstCaps *, gsize size, GstCaps *, gsize *othersize)
{
    *othersize = direction == GST_PAD_SINK ? FrameEncryptor::encryptedSize(size) : size;
    return TRUE;
}

GstFlowReturn transform(GstBaseTransform *trans, GstBuffer *in, GstBuffer *out)
{
    KvFrameEncrypt *e = self(trans);
    GstMapInfo src, dst;
    if (!gst_buffer_map(in, &src, GST_MAP_READ))
        return GST_FLOW_ERROR;
    // From here on the input is mapped, so this failure path has to unmap it before returning.
    if (!gst_buffer_map(out, &dst, GST_MAP_WRITE)) {
        gst_buffer_unmap(in, &src);
        return GST_FLOW_ERROR;
    }
    // Held for the whole frame, so a property change cannot swap the key or index halfway through.
    GST_OBJECT_LOCK(e);
    const std::size_t written = e->encryptor->encrypt(e->kind, {src.data, src.size}, {dst.data, dst.size});
    GST_OBJECT_UNLOCK(e);
    gst_buffer_unmap(out, &dst);
    gst_buffer_unmap(in, &src);
    // encrypt reports a missing key and a frame shorter than its clear header with the same 0.
    // Dropping instead of returning an error keeps the stream running, so frames flow as soon as a
    // key is set.
    if (written == 0) {
        qCDebug(lcLkE2ee) << "kvframeencrypt: frame dropped (no key or not a frame), size" << src.size;
        return GST_BASE_TRANSFORM_FLOW_DROPPED;
    }
    gst_buffer_set_size(out, static_cast<gssize>(written));
    return GST_FLOW_OK;
}

} // namespace

static void kv_frame_encrypt_class_init(KvFrameEncryptClass *klass)
{
    GObjectClass *object = G_OBJECT_CLASS(klass);
    object->set_property = setProperty;
    object->get_property = getProperty;
    object->finalize = finalize;
    g_object_class_install_property(object, PROP_KEY,
        g_param_spec_boxed("key", "Key", "Derived frame key (16 bytes)", G_TYPE_BYTES,
                           GParamFlags(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(object, PROP_KEY_INDEX,
        g_param_spec_uint("key-index", "Key index", "Key index written into each frame", 0, kKeyRingSize - 1,
                          kSharedKeyIndex, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Frame encryptor", "Filter/Encoder",
                                          "Encrypts encoded frames in LiveKit's end-to-end layout", "Kessmar");
    gst::addEncodedFramePads(element);

    GstBaseTransformClass *base = GST_BASE_TRANSFORM_CLASS(klass);
    base->set_caps = setCaps;
    base->transform_size = transformSize;
    // Metas stay with the frame (the audio level the payloader writes into the RTP header).
    base->transform_meta = [](GstBaseTransform *, GstBuffer *, GstMeta *, GstBuffer *) -> gboolean { return TRUE; };
    // Uses transform rather than transform_ip because the frame grows and the encryptor needs
    // output that does not overlap its input.
    base->transform = transform;
}

// No C++ constructor runs for the instance, so each field after the parent is set here. The frame
// kind is only a starting value until setCaps.
static void kv_frame_encrypt_init(KvFrameEncrypt *e)
{
    e->encryptor = new FrameEncryptor;
    e->key = {};
    e->hasKey = false;
    e->keyIndex = kSharedKeyIndex;
    e->kind = FrameKind::Vp8;
}
