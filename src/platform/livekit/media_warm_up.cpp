#include "platform/livekit/media_warm_up.h"

#include <gst/gst.h>
#include <iterator>

namespace kv::room::lk {
namespace {

// The elements a call makes (peer connections with ICE, DTLS and SRTP; Opus and VP8; capture,
// processing and playback). Loading their plugins is most of what a first call otherwise
// waits for; one that is not installed is passed over here and reported when a call needs it.
constexpr const char *kCallElements[] = {
    "webrtcbin", "nicesrc", "nicesink", "dtlsenc", "dtlsdec", "srtpenc", "srtpdec", "rtpbin", "rtpfunnel",
    "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay", "vp8enc", "vp8dec", "rtpvp8pay", "rtpvp8depay",
    "webrtcdsp", "webrtcechoprobe", "pulsesrc", "pulsesink", "autoaudiosink", "audioconvert", "audioresample",
    "audiomixer", "level", "volume", "v4l2src", "videoconvert", "videoscale", "videorate", "queue", "tee",
    "valve", "appsrc", "appsink", "decodebin",
};

// The DTLS certificate of our peer connections: GStreamer makes one per process (an RSA key,
// a few hundred milliseconds of CPU) when the first DTLS element is made, which would otherwise
// be in the middle of the first join.
void makeDtlsCertificate()
{
    if (GstElement *dtls = gst_element_factory_make("dtlsdec", nullptr)) {
        gst_object_ref_sink(dtls);
        gst_object_unref(dtls);
    }
}

} // namespace

bool warmUpMediaStep(int step)
{
    constexpr int kElementSteps = int(std::size(kCallElements));
    if (step == 0) {
        if (!gst_is_initialized())
            gst_init(nullptr, nullptr);
        return true;
    }
    if (step == kElementSteps + 1) {
        makeDtlsCertificate();
        return true;
    }
    if (step < 1 || step > kElementSteps)
        return false;
    if (GstPluginFeature *feature = gst_registry_find_feature(gst_registry_get(), kCallElements[step - 1],
                                                              GST_TYPE_ELEMENT_FACTORY)) {
        if (GstPluginFeature *loaded = gst_plugin_feature_load(feature))
            gst_object_unref(loaded);
        gst_object_unref(feature);
    }
    return true;
}

} // namespace kv::room::lk
