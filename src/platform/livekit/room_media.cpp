#include "platform/livekit/room_media.h"

#include "platform/livekit/e2ee/e2ee_elements.h"
#include "platform/livekit/e2ee/meeting_key.h"
#include "platform/livekit/engine/sdp_msids.h"
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/livekit_participant.h"
#include "platform/livekit/livekit_room.h"
#include "platform/livekit/livekit_track.h"
#include "platform/livekit/local_devices.h"
#include "platform/livekit/media/audio_playback.h"
#include "platform/livekit/media/audio_receive_chain.h"
#include "platform/livekit/media/audio_send_chain.h"
#include "platform/livekit/media/discard_sink.h"
#include "platform/livekit/media/media_devices.h"
#include "platform/livekit/media/running_pipeline.h"
#include "platform/livekit/media/video_receive_chain.h"
#include "platform/livekit/media/video_send_chain.h"

#include <gst/gst.h>

namespace kv::room::lk {
namespace {

const char *kStreamId = "kv-media"; // msid stream id of what we send; the server regroups by source

lkproto::TrackSource wireSource(TrackSource source)
{
    switch (source) {
    case TrackSource::Camera: return lkproto::CAMERA;
    case TrackSource::Microphone: return lkproto::MICROPHONE;
    case TrackSource::ScreenShare: return lkproto::SCREEN_SHARE;
    case TrackSource::ScreenShareAudio: return lkproto::SCREEN_SHARE_AUDIO;
    default: return lkproto::UNKNOWN;
    }
}

const char *trackName(TrackSource source)
{
    switch (source) {
    case TrackSource::Camera: return "camera";
    case TrackSource::Microphone: return "microphone";
    case TrackSource::ScreenShare: return "screen_share";
    default: return "track";
    }
}

// The size a chain sends when it fits the source inside width × height: unknown before the
// first frame, so the asked size stands for it.
QSize announcedSize(int width, int height)
{
    return QSize(width, height);
}

} // namespace

RoomMedia::RoomMedia(LivekitRoom &room, std::shared_ptr<media::MediaDevices> devices)
    : m_room(room)
    , m_devices(std::move(devices))
{
    // The room is the context object of the connections here, so they end with it.
    QObject::connect(m_room.m_engine.get(), &RtcEngine::incomingStream, &m_room,
                     [this](const WebrtcPeer::Incoming &incoming) { onIncoming(incoming); });
    m_settingsTimer.setSingleShot(true);
    m_settingsTimer.setInterval(100); // one message for a burst of layout changes
    m_settingsTimer.callOnTimeout([this] { sendTrackSettings(); });
}

RoomMedia::~RoomMedia() = default;

// Falls back to the system's devices on first use when the constructor was given none.
media::MediaDevices &RoomMedia::devices()
{
    if (!m_devices)
        m_devices = media::systemMediaDevices();
    return *m_devices;
}

LocalDevices &RoomMedia::localDevices()
{
    // Made on first use and then kept, so the two signals are connected to the room just once.
    if (!m_localDevices) {
        m_localDevices = std::make_unique<LocalDevices>(devices(), m_room.m_options.devices);
        QObject::connect(m_localDevices.get(), &LocalDevices::changed, &m_room, &RoomClient::devicesChanged);
        QObject::connect(m_localDevices.get(), &LocalDevices::notice, &m_room, &RoomClient::deviceNotice);
    }
    return *m_localDevices;
}

// ---- session ----

void RoomMedia::onJoined(const lkproto::JoinResponse &join)
{
    // Stored before the early return below, because prepareDecrypt() hands it to the decryptors of
    // later streams.
    m_sifTrailer = QByteArray::fromStdString(join.sif_trailer());
    WebrtcPeer *subscriber = m_room.m_engine->subscriber();
    if (!subscriber || !subscriber->pipeline())
        return;
    // Playback runs from the start: the microphone's echo canceller needs its probe.
    GstElement *output = nullptr;
    // Without a sound output the session goes on: the discard sink takes the place of the device,
    // so playback is still built and can still offer its echo probe.
    try {
        output = localDevices().audioOutput();
    } catch (const RoomError &error) {
        qCWarning(lcLkMedia) << "no sound output:" << error.what();
        output = media::makeDiscardSink("kv-no-output");
    }
    m_playback = std::make_unique<media::AudioPlayback>(output);
    media::addToRunning(GST_BIN(subscriber->pipeline()), m_playback->bin());
    // Each applied offer can give an m-line to another track, so the streams are matched again
    // after it.
    QObject::connect(subscriber, &WebrtcPeer::remoteDescriptionApplied, &m_room, [this] { remap(); });
    QObject::connect(subscriber, &WebrtcPeer::frameDecryptState, &m_room,
                     [this](quintptr decryptor, bool decrypting) { onDecryptState(decryptor, decrypting); });
}

void RoomMedia::reset()
{
    // The engine has stopped both pipelines by now; what was in them only needs letting go.
    m_settingsTimer.stop();
    m_settingsDue.clear();
    m_incoming.clear();
    m_published.clear();
    m_starting.clear();
    m_playback.reset();
    // Only the devices are let go; the object and its connections to the room stay for a next
    // session.
    if (m_localDevices)
        m_localDevices->release();
}

void RoomMedia::onSignal(const lkproto::SignalResponse &response)
{
    using R = lkproto::SignalResponse;
    switch (response.message_case()) {
    case R::kMute: {
        // The server (a moderator) mutes one of our tracks.
        const QString sid = QString::fromStdString(response.mute().sid());
        if (m_room.m_local) {
            // tellServer is false: the request came from the server, so sending it back would only
            // repeat it.
            if (LivekitPublication *pub = m_room.m_local->publication(sid))
                setLocalMuted(pub, response.mute().muted(), false);
        }
        break;
    }
    case R::kTrackUnpublished: {
        if (auto track = localTrack(QString::fromStdString(response.track_unpublished().track_sid()))) {
            removeLocal(track);
            emit m_room.changed();
        }
        break;
    }
    case R::kSubscribedQualityUpdate: {
        if (!m_room.m_options.dynacast)
            break;
        const auto &update = response.subscribed_quality_update();
        auto track = localTrack(QString::fromStdString(update.track_sid()));
        if (!track)
            break;
        // We send a single layer, so one enabled quality of one codec is enough to keep it going:
        // LOW on with HIGH off still means wanted. If nothing is enabled, or nothing is listed,
        // the track pauses.
        bool wanted = false;
        for (const auto &codec : update.subscribed_codecs()) {
            for (const auto &quality : codec.qualities())
                wanted |= quality.enabled();
        }
        // The flat list counts only when the message has no list per codec.
        if (update.subscribed_codecs_size() == 0) {
            for (const auto &quality : update.subscribed_qualities())
                wanted |= quality.enabled();
        }
        qCDebug(lcLkMedia) << "our track" << track->publicationSid << (wanted ? "is received" : "has no receivers");
        track->setPaused(!wanted);
        break;
    }
    // Only logged; no state of the track changes here.
    case R::kStreamStateUpdate:
        // The server pauses what it cannot send (too little bandwidth) and says when it resumes.
        for (const auto &info : response.stream_state_update().stream_states())
            qCDebug(lcLkMedia) << "track" << QString::fromStdString(info.track_sid())
                               << (info.state() == lkproto::ACTIVE ? "flows" : "paused by the server");
        break;
    default:
        break;
    }
}

// ---- publishing ----

std::optional<e2ee::FrameKey> RoomMedia::sendKey() const
{
    // In a meeting with a key every chain encrypts from its first frame: none leaves in the clear.
    if (!m_room.m_key)
        return std::nullopt;
    return m_room.m_key->frameKey();
}

// The echo canceller finds the playback by the name of its probe. Without playback, or with an
// empty name, echo cancellation is switched off in this copy of the options, and the room's own
// options keep the user's choice.
std::shared_ptr<LocalMediaTrack> RoomMedia::makeMicrophone()
{
    GstElement *source = localDevices().microphone();
    const QString probe = m_playback ? m_playback->echoProbeName() : QString();
    AudioCaptureOptions capture = m_room.m_options.audio;
    if (probe.isEmpty())
        capture.echoCancellation = false;
    // Asked once and used for both the chain and the encrypted flag, so what the server is told
    // agrees with what the chain does.
    const auto key = sendKey();
    auto chain = std::make_unique<media::AudioSendChain>(source, capture, m_room.m_options.audioPublish, probe, key);
    auto track = std::make_shared<LocalMediaTrack>(TrackSource::Microphone, std::move(chain));
    track->encrypted = key.has_value();
    return track;
}

std::shared_ptr<LocalMediaTrack> RoomMedia::makeCamera()
{
    const VideoCaptureOptions &camera = m_room.m_options.camera;
    GstElement *source = localDevices().camera(camera);
    const auto key = sendKey();
    auto chain = std::make_unique<media::VideoSendChain>(source, camera.width, camera.height, camera.maxFps,
                                                         camera.maxBitrate, key);
    auto track = std::make_shared<LocalMediaTrack>(TrackSource::Camera, std::move(chain),
                                                   announcedSize(camera.width, camera.height));
    track->encrypted = key.has_value();
    return track;
}

// Three cases, tested in this order. While a publish of the source runs, only the wish is stored.
// If the source is published already, it is muted or unmuted, except that switching off a screen
// share unpublishes it. Otherwise switching on makes a new track and publishes it.
QCoro::Task<void> RoomMedia::setSourceEnabled(TrackSource source, bool on)
{
    LivekitParticipant *local = m_room.m_local;
    if (!local)
        throw RoomError("niet verbonden");
    if (m_starting.contains(source)) {
        m_starting[source] = on; // applied once the running publish is done
        co_return;
    }
    // Muting keeps the publication, so switching a camera or microphone back on needs no new
    // announcement or negotiation.
    if (LivekitPublication *pub = local->publicationBySource(source)) {
        if (source == TrackSource::ScreenShare && !on) {
            co_await unpublish(pub->sid());
            co_return;
        }
        setLocalMuted(pub, !on, true);
        co_return;
    }
    if (!on || source == TrackSource::ScreenShare)
        co_return; // nothing published, so off holds already; a share starts from the picker
    std::shared_ptr<LocalMediaTrack> track = source == TrackSource::Microphone ? makeMicrophone() : makeCamera();
    co_await publishSource(track);
}

// Publishes one of our sources; what the user asks meanwhile (m_starting) holds afterwards.
QCoro::Task<void> RoomMedia::publishSource(std::shared_ptr<LocalMediaTrack> track)
{
    const TrackSource source = track->source();
    // Must be set before the first wait: it makes a second setSourceEnabled() store its wish
    // instead of publishing the same source twice.
    m_starting.insert(source, !track->isMuted());
    // The room can be destroyed while we wait, and this object's members are then out of reach.
    // The guard lives in the coroutine itself and is therefore tested first.
    QPointer<LivekitRoom> room(&m_room);
    Publication *pub = nullptr;
    try {
        pub = co_await publishTrack(track);
    } catch (...) {
        // A leftover entry would make later calls for this source believe that a publish is still
        // running, and they would only store their wish.
        if (room && !m_room.m_disposing)
            m_starting.remove(source);
        throw;
    }
    if (!room || m_room.m_disposing)
        co_return;
    // Example: the camera is switched on and, before the server answers, off again. The entry is
    // then false and the track is not muted; the two values are equal, so the track gets muted now
    // and the server is told. With an entry of true nothing is left to do.
    const bool wanted = m_starting.take(source);
    if (wanted == track->isMuted())
        setLocalMuted(static_cast<LivekitPublication *>(pub), !wanted, true);
}

QCoro::Task<Publication *> RoomMedia::publishTrack(std::shared_ptr<LocalMediaTrack> track)
{
    RtcEngine *engine = m_room.m_engine.get();
    WebrtcPeer *publisher = engine->publisher();
    if (!publisher || !m_room.m_local)
        throw RoomError("niet verbonden");
    track->stream = publisher->addSendStream(track->bin(), QString::fromLatin1(kStreamId));
    if (track->stream.trackId.isEmpty()) {
        publisher->removeSendStream(track->stream);
        track->stream = {};
        throw RoomError("de track kon niet aan de verbinding worden toegevoegd");
    }
    if (track->kind() == TrackKind::Audio)
        QObject::connect(publisher, &WebrtcPeer::lossReported, track.get(), &LocalMediaTrack::reportLoss,
                         Qt::UniqueConnection);

    lkproto::AddTrackRequest request;
    request.set_cid(track->stream.trackId.toStdString());
    request.set_name(trackName(track->source()));
    request.set_source(wireSource(track->source()));
    request.set_muted(track->isMuted());
    request.set_encryption(track->encrypted ? lkproto::Encryption::GCM : lkproto::Encryption::NONE);
    if (track->kind() == TrackKind::Video) {
        const VideoCaptureOptions &camera = m_room.m_options.camera;
        const int bitrate = track->source() == TrackSource::ScreenShare ? m_room.m_options.screenShare.maxBitrate
                                                                         : camera.maxBitrate;
        request.set_type(lkproto::VIDEO);
        request.set_width(uint32_t(track->size().width()));
        request.set_height(uint32_t(track->size().height()));
        // One layer: webrtcbin 1.22 cannot send simulcast to the server.
        lkproto::VideoLayer layer;
        layer.set_quality(lkproto::HIGH);
        layer.set_width(uint32_t(track->size().width()));
        layer.set_height(uint32_t(track->size().height()));
        layer.set_bitrate(uint32_t(bitrate));
        *request.add_layers() = layer;
        auto *codec = request.add_simulcast_codecs();
        codec->set_codec("vp8");
        codec->set_cid(request.cid());
        *codec->add_layers() = layer;
        if (track->encrypted)
            request.set_disable_red(true);
    } else {
        request.set_type(lkproto::AUDIO);
        request.set_disable_red(true); // plain Opus: we neither send nor expect redundancy
    }

    QPointer<LivekitRoom> room(&m_room);
    lkproto::TrackInfo info;
    try {
        info = co_await engine->addTrack(request);
    } catch (...) {
        if (room && !m_room.m_disposing && m_room.m_engine->publisher() == publisher)
            publisher->removeSendStream(track->stream);
        track->stream = {};
        throw;
    }
    if (!room || m_room.m_disposing || !m_room.m_local)
        throw RoomError("verbinding afgebroken");
    engine->negotiatePublisher();
    auto *publication = new LivekitPublication(info, m_room.m_local);
    publication->setTrack(track);
    track->publicationSid = publication->sid();
    m_published.append(track);
    m_room.m_local->addPublication(publication);
    qCDebug(lcLkMedia) << "published" << trackName(track->source()) << publication->sid();
    emit m_room.changed();
    co_return publication;
}

// Keeps track and publication in the same state. A request for the state that already holds ends
// early, with no message and no signal; so does one for a publication that is not in m_published.
void RoomMedia::setLocalMuted(LivekitPublication *publication, bool muted, bool tellServer)
{
    auto track = localTrack(publication->sid());
    if (!track || track->isMuted() == muted)
        return;
    track->setMuted(muted);
    publication->setMuted(muted);
    if (tellServer) {
        lkproto::SignalRequest request;
        request.mutable_mute()->set_sid(publication->sid().toStdString());
        request.mutable_mute()->set_muted(muted);
        m_room.m_engine->sendSignal(request);
    }
    emit m_room.changed();
}

// Only builds the track; nothing is sent until publish() is called with it. The source id and
// options are kept on the track, so it still tells what it captures.
QCoro::Task<std::shared_ptr<LocalTrack>> RoomMedia::createScreenShareTrack(QString sourceId,
                                                                           ScreenShareCaptureOptions options)
{
    GstElement *source = devices().createScreen(sourceId, options);
    const auto key = sendKey();
    auto chain = std::make_unique<media::VideoSendChain>(source, options.width, options.height, options.maxFps,
                                                         options.maxBitrate, key);
    auto track = std::make_shared<LocalMediaTrack>(TrackSource::ScreenShare, std::move(chain),
                                                   announcedSize(options.width, options.height));
    track->encrypted = key.has_value();
    track->captureSourceId = sourceId;
    track->captureOptions = options;
    co_return track;
}

QCoro::Task<Publication *> RoomMedia::publish(std::shared_ptr<LocalTrack> track)
{
    auto ours = std::dynamic_pointer_cast<LocalMediaTrack>(track);
    // Refuses tracks of another type, and a track whose stream is set because it is being
    // published or is published already.
    if (!ours || ours->stream.bin)
        throw RoomError("deze track kan niet worden gepubliceerd");
    // Encryption is fixed when the chain is built, so a track made without a key cannot be
    // switched to encrypted here and is refused in a meeting that has one.
    if (m_room.m_key && !ours->encrypted)
        throw RoomError("deze track is niet versleuteld en kan in deze vergadering niet worden gepubliceerd");
    co_return co_await publishTrack(ours);
}

QCoro::Task<void> RoomMedia::unpublish(QString publicationSid)
{
    auto track = localTrack(publicationSid);
    if (!track)
        throw RoomError("deze track is niet gepubliceerd");
    removeLocal(track);
    // After the removal, so the new offer no longer carries the stream.
    m_room.m_engine->negotiatePublisher();
    emit m_room.changed();
    co_return;
}

void RoomMedia::stop(const std::shared_ptr<LocalTrack> &track)
{
    auto ours = std::dynamic_pointer_cast<LocalMediaTrack>(track);
    if (!ours)
        return;
    // The sid stays on a track after removeLocal(), so a filled sid does not prove that it is
    // published; the lookup does. A second stop() therefore does nothing.
    if (!ours->publicationSid.isEmpty() && localTrack(ours->publicationSid)) {
        removeLocal(ours);
        m_room.m_engine->negotiatePublisher();
        emit m_room.changed();
    }
}

// Stops sending it and forgets its publication.
void RoomMedia::removeLocal(const std::shared_ptr<LocalMediaTrack> &track)
{
    if (WebrtcPeer *publisher = m_room.m_engine->publisher())
        publisher->removeSendStream(track->stream);
    // An empty stream marks the track as free, so publish() can take it again.
    track->stream = {};
    m_published.removeAll(track);
    if (m_room.m_local)
        m_room.m_local->removePublication(track->publicationSid);
}

std::shared_ptr<LocalMediaTrack> RoomMedia::localTrack(const QString &publicationSid) const
{
    for (const auto &track : m_published) {
        if (track->publicationSid == publicationSid)
            return track;
    }
    return nullptr;
}

// ---- receiving ----

void RoomMedia::onIncoming(const WebrtcPeer::Incoming &incoming)
{
    WebrtcPeer *subscriber = m_room.m_engine->subscriber();
    if (!subscriber || !subscriber->pipeline() || !incoming.pad)
        return;
    // Bounded: a server that makes up streams gets them discarded beyond a large room's worth.
    constexpr qsizetype kMaxIncoming = 512;
    if (m_incoming.size() >= kMaxIncoming) {
        WebrtcPeer::relinkIncoming(incoming, nullptr);
        return;
    }
    IncomingStream stream{incoming, nullptr, QString(), nullptr, 0, false};
    GstPad *target = nullptr;
    if (makeDecoder(stream))
        target = gst_element_get_static_pad(stream.track->bin(), "sink");
    else
        qCDebug(lcLkMedia) << "no decoder for" << incoming.media << incoming.encoding << "- discarded";
    WebrtcPeer::relinkIncoming(incoming, target);
    if (target)
        gst_object_unref(target);
    // Where the remote description names no SSRCs, a new stream on an m-line ends the one
    // before on it (the server put a new track there): that one's decoder goes, and its
    // jitter buffer. Otherwise the description says which stream is whose (remap).
    const QString key = incoming.mid + QLatin1Char('/') + QString::number(incoming.ssrc);
    const bool bySsrc = incoming.ssrc != 0 && !subscriber->remoteSsrcMids().isEmpty();
    for (auto it = m_incoming.begin(); it != m_incoming.end();) {
        if (it.key() == key || (!bySsrc && it->incoming.mid == incoming.mid)) {
            releaseDecoder(it.value());
            // An SSRC that comes back after its end (late packets, or the sender anew) is not
            // cleared again: packets that keep coming would make a new jitter buffer and pad each.
            if (it->incoming.ssrc == incoming.ssrc)
                stream.ended = it->ended;
            else
                endStream(it.value());
            it = m_incoming.erase(it);
        } else {
            ++it;
        }
    }
    m_incoming.insert(key, stream);
    remap();
}

void RoomMedia::attachWaitingTracks()
{
    remap();
}

// Gives each incoming stream to the publication its m-line carries now (the server reuses
// m-lines for later tracks), as the subscriber's last offer names it.
void RoomMedia::remap()
{
    WebrtcPeer *subscriber = m_room.m_engine->subscriber();
    if (!subscriber)
        return;
    const auto msids = subscriber->remoteMsids();
    const auto ssrcMids = subscriber->remoteSsrcMids();
    QStringList over;
    bool changedAny = false;
    for (auto it = m_incoming.begin(); it != m_incoming.end(); ++it) {
        IncomingStream &stream = it.value();
        // A stream belongs to the m-line whose description names its SSRC: on one peer
        // connection the server sends as it answers, and a new stream's first packets, ahead of
        // that answer, land on the first receiving m-line, whatever its kind.
        QString mid = stream.incoming.mid;
        if (stream.incoming.ssrc != 0 && !ssrcMids.isEmpty()) {
            mid = ssrcMids.value(stream.incoming.ssrc);
            stream.named = stream.named || !mid.isEmpty();
        }
        const auto msid = mid.isEmpty() ? QPair<QString, QString>() : msids.value(mid);
        const RemoteTrackIds ids = remoteTrackIds(msid.first, msid.second);
        if (ids.trackSid != stream.trackSid) {
            if (LivekitPublication *old = remotePublication(QString(), stream.trackSid);
                old && stream.track && old->sharedTrack() == stream.track) {
                old->setTrack(nullptr);
                old->setUndecryptable(false);
                changedAny = true;
            }
            stream.trackSid = ids.trackSid;
        }
        if (ids.trackSid.isEmpty()) {
            // The m-line carries nothing now (unsubscribed, unpublished, its sender gone), or
            // the stream's SSRC is not named yet; one named before and no more is over.
            releaseDecoder(stream);
            // Not named yet, it waits for the answer that names it; otherwise its sender is
            // done with it, and its jitter buffer goes too.
            const bool unnamedYet = mid.isEmpty() && !stream.named;
            if (!unnamedYet)
                endStream(stream);
            if (stream.named && mid.isEmpty())
                over.append(it.key());
            continue;
        }
        LivekitPublication *pub = remotePublication(ids.participantSid, ids.trackSid);
        // A track again on a pad whose decoder went: a new one.
        if (!stream.track && !(pub && resumeDecoder(stream)))
            continue;
        if (pub && pub->sharedTrack() != stream.track) {
            // Decrypted only when its publisher encrypts it; the rest passes as it comes.
            g_object_set(stream.track->decrypt(), "active", gboolean(pub->encrypted()), nullptr);
            pub->setTrack(stream.track);
            RemoteMediaTrack *track = stream.track.get();
            if (!track->watched) {
                track->watched = true;
                QObject::connect(track, &RemoteMediaTrack::sinksChanged, &m_room,
                                 [this, track] { scheduleTrackSettings(track); });
            }
            scheduleTrackSettings(track);
            qCDebug(lcLkMedia) << "track" << ids.trackSid << "subscribed";
            changedAny = true;
        }
    }
    for (const QString &key : std::as_const(over))
        m_incoming.remove(key);
    if (changedAny)
        emit m_room.changed();
}

// A new stream decrypts (or, without a key, drops) until its publication says it is not
// encrypted: what nobody has vouched for never reaches a decoder as if it were clear.
void RoomMedia::prepareDecrypt(GstElement *decrypt)
{
    // Key and trailer are set before the element is made active below, so it does not start
    // decrypting without them.
    if (m_room.m_key) {
        e2ee::setElementKey(decrypt, m_room.m_key->frameKey());
        e2ee::setSifTrailer(decrypt, m_sifTrailer);
    }
    g_object_set(decrypt, "active", gboolean(m_room.m_key != nullptr), nullptr);
}

void RoomMedia::onDecryptState(quintptr decryptor, bool decrypting)
{
    for (const IncomingStream &stream : std::as_const(m_incoming)) {
        // The number is the address of the decrypt element. It is only compared and not followed,
        // so a report from an element that has gone does no lookup through it.
        if (!stream.track || quintptr(stream.track->decrypt()) != decryptor)
            continue;
        // The publication must still hold this stream's track, or the report would mark one that
        // is now fed by something else.
        if (LivekitPublication *pub = remotePublication(QString(), stream.trackSid);
            pub && pub->sharedTrack() == stream.track) {
            qCDebug(lcLkE2ee) << "track" << stream.trackSid << (decrypting ? "decrypts" : "does not decrypt");
            pub->setUndecryptable(!decrypting);
            emit m_room.changed();
        }
        return;
    }
}

LivekitPublication *RoomMedia::remotePublication(const QString &participantSid, const QString &trackSid) const
{
    if (trackSid.isEmpty())
        return nullptr;
    // The participant is only a shortcut. With an empty or unknown sid, or a track that is not
    // under that participant, the search goes on through all remote participants.
    if (LivekitParticipant *p = participantSid.isEmpty() ? nullptr : m_room.findParticipant(participantSid)) {
        if (LivekitPublication *pub = p->publication(trackSid))
            return pub;
    }
    for (LivekitParticipant *p : m_room.m_remotes) {
        if (LivekitPublication *pub = p->publication(trackSid))
            return pub;
    }
    return nullptr;
}

// ---- adaptive stream: the server sends each video at the size it is shown, or not at all ----

void RoomMedia::scheduleTrackSettings(RemoteMediaTrack *track)
{
    if (!m_room.m_options.adaptiveStream || track->kind() != TrackKind::Video)
        return;
    // The sid is read from the stream because the track object serves whichever publication its
    // m-line carries now. Being a set, m_settingsDue holds a sid once however often its size
    // changes.
    for (const IncomingStream &stream : std::as_const(m_incoming)) {
        if (stream.track.get() == track && !stream.trackSid.isEmpty())
            m_settingsDue.insert(stream.trackSid);
    }
    // A running timer is not restarted, so steady resizing cannot put the message off: it goes out
    // about 100 ms after the first change.
    if (!m_settingsDue.isEmpty() && !m_settingsTimer.isActive())
        m_settingsTimer.start();
}

void RoomMedia::sendTrackSettings()
{
    // Emptied before the loop, so a change that comes in while sending is kept for the next round.
    const QSet<QString> due = std::exchange(m_settingsDue, {});
    for (const QString &sid : due) {
        LivekitPublication *pub = remotePublication(QString(), sid);
        auto *track = pub ? dynamic_cast<RemoteMediaTrack *>(pub->track()) : nullptr;
        // The publication may have gone, or lost its track, since the timer started; there is then
        // nothing to set.
        if (!track)
            continue;
        lkproto::SignalRequest request;
        auto *settings = request.mutable_track_setting();
        settings->add_track_sids(sid.toStdString());
        settings->set_disabled(!track->isShown());
        QSize size = track->shownSize();
        // The size shown comes first, then the published size, then 1280x720. A hidden 1920x1080
        // video without a shown size is sent as disabled with 1920x1080. An empty QSize has a side
        // of zero or less, so the casts below get positive numbers.
        if (size.isEmpty())
            size = pub->dimensions().isEmpty() ? QSize(1280, 720) : pub->dimensions();
        settings->set_width(uint32_t(size.width()));
        settings->set_height(uint32_t(size.height()));
        settings->set_quality(lkproto::HIGH);
        qCDebug(lcLkMedia) << "track" << sid << (track->isShown() ? "shown at" : "hidden") << size;
        m_room.m_engine->sendSignal(request);
    }
}

} // namespace kv::room::lk
