#include "platform/livekit/media/microphone_level.h"
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/media/gst_util.h"

#include <gst/gst.h>

#include <cmath>

// A bin that keeps the "level" messages of its children to itself: they come 20 times a
// second and would only crowd the pipeline's bus.
struct KvLevelBin {
    GstBin parent;
    std::shared_ptr<std::atomic<double>> *level; // owned
};
struct KvLevelBinClass {
    GstBinClass parent_class;
};

G_DEFINE_TYPE(KvLevelBin, kv_level_bin, GST_TYPE_BIN)

namespace {

// The loudest channel's RMS ("rms" holds one dB value per channel, in a GValueArray) as a
// linear value.
double loudestRms(const GstStructure *s)
{
    const GValue *rms = gst_structure_get_value(s, "rms");
    if (!rms || !G_VALUE_HOLDS_BOXED(rms))
        return 0;
    double loudest = -200;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS // level still reports in a GValueArray
    const auto *channels = static_cast<const GValueArray *>(g_value_get_boxed(rms));
    for (guint i = 0; channels && i < channels->n_values; ++i) {
        const GValue *channel = g_value_array_get_nth(const_cast<GValueArray *>(channels), i);
        if (G_VALUE_HOLDS_DOUBLE(channel))
            loudest = std::max(loudest, g_value_get_double(channel));
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return std::clamp(std::pow(10.0, loudest / 20.0), 0.0, 1.0);
}

void handleMessage(GstBin *bin, GstMessage *message)
{
    auto *self = reinterpret_cast<KvLevelBin *>(bin);
    const GstStructure *s = gst_message_get_structure(message);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && s && gst_structure_has_name(s, "level")) {
        (*self->level)->store(loudestRms(s));
        gst_message_unref(message);
        return;
    }
    GST_BIN_CLASS(kv_level_bin_parent_class)->handle_message(bin, message);
}

void finalize(GObject *object)
{
    delete reinterpret_cast<KvLevelBin *>(object)->level;
    G_OBJECT_CLASS(kv_level_bin_parent_class)->finalize(object);
}

} // namespace

static void kv_level_bin_class_init(KvLevelBinClass *klass)
{
    GST_BIN_CLASS(klass)->handle_message = handleMessage;
    G_OBJECT_CLASS(klass)->finalize = finalize;
}

static void kv_level_bin_init(KvLevelBin *self)
{
    self->level = new std::shared_ptr<std::atomic<double>>(std::make_shared<std::atomic<double>>(0.0));
}

namespace kv::room::lk::media {

MicrophoneLevel::MicrophoneLevel(GstElement *source)
{
    m_bin = GST_ELEMENT(g_object_new(kv_level_bin_get_type(), nullptr));
    m_level = *reinterpret_cast<KvLevelBin *>(m_bin)->level;
    GstElement *convert = makeElement("audioconvert", "level-convert"); // level takes few formats
    GstElement *level = makeElement("level", "level");
    g_object_set(level, "interval", guint64(50 * GST_MSECOND), "post-messages", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(m_bin), source, convert, level, nullptr);
    if (!gst_element_link_many(source, convert, level, nullptr))
        qCCritical(lcLkMedia) << "microphone level: linking failed";
    addGhostPad(m_bin, level, "src", "src");
}

} // namespace kv::room::lk::media
