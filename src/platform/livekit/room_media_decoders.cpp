// The decoders of incoming streams: made when a stream arrives, taken out of the running
// pipeline when its m-line stops carrying a track, made again when it carries one anew.
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/livekit_participant.h"
#include "platform/livekit/livekit_room.h"
#include "platform/livekit/livekit_track.h"
#include "platform/livekit/media/audio_playback.h"
#include "platform/livekit/media/audio_receive_chain.h"
#include "platform/livekit/media/freed_memory.h"
#include "platform/livekit/media/running_pipeline.h"
#include "platform/livekit/media/video_receive_chain.h"
#include "platform/livekit/room_media.h"

#include <gst/gst.h>

namespace kv::room::lk {

// A decoding chain for the stream's codec, running in the subscriber's pipeline (audio
// already feeding the playback mixer); false when we have none for it.
bool RoomMedia::makeDecoder(IncomingStream &stream)
{
    WebrtcPeer *subscriber = m_room.m_engine->subscriber();
    if (!subscriber || !subscriber->pipeline())
        return false;
    GstBin *pipeline = GST_BIN(subscriber->pipeline());
    const WebrtcPeer::Incoming &incoming = stream.incoming;
    if (incoming.media == QLatin1String("video") && incoming.encoding == QLatin1String("VP8")) {
        auto chain = std::make_unique<media::VideoReceiveChain>();
        media::addToRunning(pipeline, chain->bin());
        stream.track = std::make_shared<RemoteMediaTrack>(std::move(chain));
    } else if (incoming.media == QLatin1String("audio") && incoming.encoding == QLatin1String("OPUS") && m_playback) {
        auto chain = std::make_unique<media::AudioReceiveChain>();
        media::addToRunning(pipeline, chain->bin());
        stream.mixerInput = m_playback->addInput();
        GstPad *src = gst_element_get_static_pad(chain->bin(), "src");
        gst_pad_link(src, stream.mixerInput);
        gst_object_unref(src);
        stream.track = std::make_shared<RemoteMediaTrack>(std::move(chain));
    } else {
        return false;
    }
    prepareDecrypt(stream.track->decrypt());
    return true;
}

bool RoomMedia::resumeDecoder(IncomingStream &stream)
{
    if (!stream.drop || !makeDecoder(stream))
        return false;
    GstPad *target = gst_element_get_static_pad(stream.track->bin(), "sink");
    const bool linked = WebrtcPeer::resumeIncoming(stream.incoming.pad.get(), stream.drop, target);
    gst_object_unref(target);
    if (!linked) {
        qCWarning(lcLkMedia) << "could not link a stream to its new decoder";
        releaseDecoder(stream);
        return false;
    }
    stream.drop = 0;
    qCDebug(lcLkMedia) << "new decoder for m-line" << stream.incoming.mid;
    return true;
}

// The chain leaves the pipeline while the rest runs on: its pad drops from then on, what
// fed the mixer is given back, and a publication still showing it shows nothing.
void RoomMedia::releaseDecoder(IncomingStream &stream)
{
    if (!stream.track)
        return;
    const std::shared_ptr<RemoteMediaTrack> track = std::exchange(stream.track, nullptr);
    if (LivekitPublication *pub = remotePublication(QString(), stream.trackSid); pub && pub->sharedTrack() == track) {
        pub->setTrack(nullptr);
        pub->setUndecryptable(false);
        emit m_room.changed();
    }
    // Dropping before the unlink: no buffer meets an unlinked pad even if the pad stays busy.
    if (!stream.drop)
        stream.drop = WebrtcPeer::dropIncoming(stream.incoming.pad.get());
    media::RemovalHooks hooks;
    hooks.onDownstreamUnlinked = [this](GstPad *input) {
        if (m_playback)
            m_playback->removeInput(input);
    };
    media::removeFromRunning(track->bin(), hooks);
    stream.mixerInput = nullptr;
    // Stopped, the decoder has freed what it decoded with.
    media::returnFreedMemorySoon();
    qCDebug(lcLkMedia) << "decoder of m-line" << stream.incoming.mid << "released";
}

// Its sender is done with the m-line (gone, or followed by a new one): its jitter buffer
// goes too, once.
void RoomMedia::endStream(IncomingStream &stream)
{
    WebrtcPeer *subscriber = m_room.m_engine->subscriber();
    if (stream.ended || !subscriber)
        return;
    stream.ended = true;
    subscriber->endIncoming(stream.incoming);
}

namespace {

// The elements of bin (with those inside its bins when recurse), or only those factory made.
int countElements(GstBin *bin, bool recurse, const char *factory)
{
    struct Count {
        const char *factory;
        int n = 0;
    } count{factory};
    GstIterator *it = recurse ? gst_bin_iterate_recurse(bin) : gst_bin_iterate_elements(bin);
    const auto countOne = [](const GValue *value, gpointer data) {
        auto *c = static_cast<Count *>(data);
        GstElementFactory *made = gst_element_get_factory(GST_ELEMENT(g_value_get_object(value)));
        if (!c->factory || (made && qstrcmp(GST_OBJECT_NAME(made), c->factory) == 0))
            ++c->n;
    };
    while (gst_iterator_foreach(it, countOne, &count) == GST_ITERATOR_RESYNC) {
        count.n = 0;
        gst_iterator_resync(it);
    }
    gst_iterator_free(it);
    return count.n;
}

} // namespace

int RoomMedia::receivingElementCount(const char *factory) const
{
    WebrtcPeer *subscriber = m_room.m_engine ? m_room.m_engine->subscriber() : nullptr;
    if (!subscriber || !subscriber->pipeline())
        return 0;
    // Chains count as one; a factory's elements are looked for inside bins too.
    return countElements(GST_BIN(subscriber->pipeline()), factory != nullptr, factory);
}

} // namespace kv::room::lk
