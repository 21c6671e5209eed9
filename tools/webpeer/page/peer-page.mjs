// The browser side of the web test peer: LiveKit's web client in this page, driven by
// webpeer.mjs through window.kvStart/kvCommand; events go back through window.kvEvent.
// Commands and events are those of tools/peer/peer.mjs, as far as the web client allows.
import {
  Room, RoomEvent, ExternalE2EEKeyProvider, DataPacket_Kind, Track, createLocalVideoTrack, createLocalAudioTrack,
} from '/lk/livekit-client.esm.mjs';
import { Counters } from './counters.mjs';

const out = (o) => window.kvEvent(o);
const ENCRYPTION = ['none', 'gcm', 'custom'];
const who = (p) => ({ identity: p.identity, name: p.name });
function b64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return btoa(s);
}
const unb64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));

function describePublication(pub, p) {
  const d = {
    identity: p.identity,
    sid: pub.trackSid,
    source: pub.source,
    kind: pub.kind,
    muted: !!pub.isMuted,
    encryption: ENCRYPTION[pub.encryption ?? 0] ?? 'none',
    subscribed: !!pub.track,
  };
  if (pub.kind === 'video' && pub.dimensions?.width) Object.assign(d, { width: pub.dimensions.width, height: pub.dimensions.height });
  if (pub.mimeType) d.mime = pub.mimeType;
  return d;
}
const trackRef = (pub, p) => ({ identity: p.identity, sid: pub.trackSid, source: pub.source, kind: pub.kind });

let room, echo = false, started = performance.now();
const pings = new Map();
const counters = new Counters();
const local = { video: null, audio: null }; // LocalTrack per kind

window.kvStart = async (url, token, key, mode) => {
  started = performance.now();
  let e2ee;
  if (key) {
    const keyProvider = new ExternalE2EEKeyProvider();
    // A text key goes through PBKDF2, as the Node SDK derives its shared key.
    await keyProvider.setKey(key);
    const worker = new Worker(new URL('/lk/livekit-client.e2ee.worker.mjs', location.href), { type: 'module' });
    e2ee = { keyProvider, worker };
  }
  room = new Room({ adaptiveStream: false, dynacast: false, ...(e2ee && (mode === 'media' ? { e2ee } : { encryption: e2ee })) });
  wire(room);
  if (e2ee) await room.setE2EEEnabled(true);
  try {
    await room.connect(url, token, { autoSubscribe: true });
  } catch (e) {
    out({ ev: 'error', message: String(e?.message ?? e) });
    return false;
  }
  out({
    ev: 'connected',
    ms: performance.now() - started,
    identity: room.localParticipant.identity,
    participants: [...room.remoteParticipants.values()].map(who),
    encryption: key ? mode : 'none',
  });
  return true;
};

// The first frame of a remote video track the page presents, timed from kvStart: attached to
// a small visible element of its own (a hidden one is never composited), as an application
// shows it.
function reportFirstFrame(track, pub, p) {
  const element = track.attach();
  element.muted = true;
  element.style.width = '160px';
  document.body.append(element);
  element.requestVideoFrameCallback(() => {
    out({ ev: 'first_frame', ms: performance.now() - started, ...trackRef(pub, p) });
    track.detach(element);
    element.remove();
  });
}

function wire(r) {
  r.on(RoomEvent.ParticipantConnected, (p) => out({ ev: 'joined', ...who(p) }))
    .on(RoomEvent.ParticipantDisconnected, (p) => out({ ev: 'left', identity: p.identity }))
    .on(RoomEvent.Disconnected, (reason) => out({ ev: 'disconnected', reason }))
    .on(RoomEvent.DataReceived, (payload, participant, kind, topic) => {
      const text = new TextDecoder().decode(payload);
      if (pings.has(text)) {
        out({ ev: 'pong', id: Number(text.slice(5)), ms: performance.now() - pings.get(text) });
        pings.delete(text);
        return;
      }
      out({
        ev: 'data',
        from: participant?.identity ?? null,
        kind: kind === DataPacket_Kind.LOSSY ? 'lossy' : 'reliable',
        topic: topic ?? null,
        b64: b64(payload),
      });
      if (echo) r.localParticipant.publishData(payload, { reliable: true }).catch(() => {});
    })
    .on(RoomEvent.TrackSubscribed, (track, pub, p) => {
      out({ ev: 'subscribed', ...describePublication(pub, p) });
      counters.add(track, pub, p);
      if (track.kind === 'video') reportFirstFrame(track, pub, p);
    })
    .on(RoomEvent.TrackUnsubscribed, (track, pub, p) => {
      counters.remove(track);
      out({ ev: 'unsubscribed', ...describePublication(pub, p) });
    })
    .on(RoomEvent.TrackSubscriptionFailed, (sid, p, error) =>
      out({ ev: 'subscription_failed', identity: p?.identity ?? null, sid, message: String(error ?? '') }))
    .on(RoomEvent.TrackPublished, (pub, p) => out({ ev: 'track_published', ...describePublication(pub, p) }))
    .on(RoomEvent.TrackUnpublished, (pub, p) => out({ ev: 'track_unpublished', ...describePublication(pub, p) }))
    .on(RoomEvent.TrackMuted, (pub, p) => out({ ev: 'track_muted', ...trackRef(pub, p) }))
    .on(RoomEvent.TrackUnmuted, (pub, p) => out({ ev: 'track_unmuted', ...trackRef(pub, p) }))
    .on(RoomEvent.ParticipantEncryptionStatusChanged, (encrypted, p) =>
      out({ ev: 'encryption_status', identity: p?.identity ?? null, encrypted }))
    .on(RoomEvent.EncryptionError, (error) => out({ ev: 'encryption_error', message: String(error?.message ?? error) }))
    .on(RoomEvent.ActiveSpeakersChanged, (speakers) => out({ ev: 'active_speakers', identities: speakers.map((p) => p.identity) }))
    .on(RoomEvent.ConnectionQualityChanged, (quality, p) => out({ ev: 'quality', identity: p.identity, quality }));
}

function sources() {
  const list = [];
  for (const p of room.remoteParticipants.values())
    for (const pub of p.trackPublications.values()) list.push(describePublication(pub, p));
  return list;
}

async function publish(c) {
  const result = { ev: 'published', video: null, audio: null };
  if (c.video) {
    const { width = 1280, height = 720, fps = 30 } = c.video === true ? {} : c.video;
    const track = await createLocalVideoTrack({ resolution: { width, height, frameRate: fps } });
    const pub = await room.localParticipant.publishTrack(track, {
      source: Track.Source.Camera, videoCodec: 'vp8', simulcast: false,
      videoEncoding: { maxBitrate: width * height >= 921600 ? 2_500_000 : 1_200_000, maxFramerate: fps },
    });
    local.video = track;
    result.video = pub.trackSid;
  }
  if (c.audio) {
    const track = await createLocalAudioTrack();
    const { red = false, dtx = false } = c.audio === true ? {} : c.audio;
    const pub = await room.localParticipant.publishTrack(track, { source: Track.Source.Microphone, red, dtx });
    local.audio = track;
    result.audio = pub.trackSid;
  }
  out(result);
}

// Returns whether it knew the command; each known one answers with its event.
window.kvCommand = async (c) => {
  const lp = room.localParticipant;
  if (c.cmd === 'send') {
    await lp.publishData(unb64(c.b64), { reliable: c.reliable !== false });
    out({ ev: 'sent' });
  } else if (c.cmd === 'burst') {
    for (let i = 0; i < c.count; i++) await lp.publishData(new TextEncoder().encode(`${c.prefix}${i}`), { reliable: true });
    out({ ev: 'sent' });
  } else if (c.cmd === 'echo') {
    echo = !!c.on;
    out({ ev: 'echo', on: echo });
  } else if (c.cmd === 'participants') {
    out({ ev: 'participants', list: [...room.remoteParticipants.values()].map(who) });
  } else if (c.cmd === 'ping') {
    const text = `ping:${c.id}`;
    pings.set(text, performance.now());
    await lp.publishData(new TextEncoder().encode(text), { reliable: true });
  } else if (c.cmd === 'publish') {
    await publish(c);
  } else if (c.cmd === 'mute' || c.cmd === 'unmute') {
    for (const kind of ['video', 'audio']) {
      const track = local[kind];
      if (!track || (c.track && c.track !== kind)) continue;
      if (c.cmd === 'mute') await track.mute();
      else await track.unmute();
      out({ ev: c.cmd === 'mute' ? 'muted' : 'unmuted', track: kind, sid: track.sid });
    }
  } else if (c.cmd === 'unpublish') {
    const sids = [];
    for (const kind of ['video', 'audio']) {
      const track = local[kind];
      if (!track || (c.track && c.track !== kind)) continue;
      sids.push(track.sid);
      await lp.unpublishTrack(track, true);
      local[kind] = null;
    }
    out({ ev: 'unpublished', sids });
  } else if (c.cmd === 'counts') {
    out({ ev: 'counts', ms: performance.now() - started, participants: await counters.snapshot() });
  } else if (c.cmd === 'sources') {
    out({ ev: 'sources', list: sources() });
  } else if (c.cmd === 'leave') {
    counters.stop();
    await room.disconnect();
    out({ ev: 'bye' });
  } else {
    return false;
  }
  return true;
};

window.kvReady = true;
