// Test peer on the official LiveKit Node SDK, driven over JSON lines.
//   KV_PEER_TOKEN=<token> node peer.mjs <url>
// (the token in the environment: on the command line, ps would show it)
// Shared-key E2EE comes from the environment (KV_PEER_KEY / KV_PEER_KEY_B64, KV_PEER_ENCRYPTION):
// see encryption.mjs.
// Writes one JSON object per line with an "ev" member to stdout; reads commands from stdin:
//   {"cmd":"send","b64":…,"reliable":true}       publish one data packet
//   {"cmd":"burst","prefix":"m","count":200}      publish prefix0…prefix199 reliably, in order
//   {"cmd":"echo","on":true}                      send every received packet back reliably
//   {"cmd":"participants"}                        report the remote participants
//   {"cmd":"ping","id":7}                         send "ping:7" reliably; {"ev":"pong","id":7,"ms":…}
//                                                 when it comes back (another peer echoing)
//   {"cmd":"publish","video":{"width":1280,"height":720,"fps":30},"audio":true}
//                                                 generated camera (VP8, one layer) and/or tone
//                                                 ("audio":{"red":true,"dtx":true} turns those on);
//                                                 {"ev":"published","video":sid|null,"audio":sid|null}
//   {"cmd":"mute","track":"audio"|"video"}        (no track: both) {"ev":"muted","track","sid"} each
//   {"cmd":"unmute","track":…}                    {"ev":"unmuted","track","sid"} each
//   {"cmd":"unpublish","track":…}                 (no track: both) {"ev":"unpublished","sids":[…]}
//   {"cmd":"counts"}                              {"ev":"counts","ms":…,"participants":{identity:{source:
//                                                 {kind,sid,frames,width,height} | {kind,sid,samples,loudSamples,rms,hz}}}}
//   {"cmd":"sources"}                             {"ev":"sources","list":[publication…]}
//   {"cmd":"leave"}                               disconnect and exit
// Unasked events: joined, left, disconnected, data, subscribed, unsubscribed, subscription_failed,
// track_published, track_unpublished (each with a publication), track_muted, track_unmuted
// ({identity,sid,source,kind}), encryption_status ({identity,encrypted}), encryption_error
// ({message}), e2ee_state ({identity,track,state}: the frame cryptor of one track: "ok",
// "decryption_failed", "missing_key", …), active_speakers ({identities}), quality ({identity,quality}).
// A publication: {identity,sid,source,kind,muted,encryption,subscribed[,width,height][,mime]}.
// Run with NODE_ENV=production to keep the SDK's own log lines down; they carry no "ev".
import { Room, RoomEvent, DataPacketKind, dispose } from '@livekit/rtc-node';
import { encryptionFromEnv } from './encryption.mjs';
import { commands, out } from './lines.mjs';
import { describePublication, kindName, qualityName, sourceName } from './names.mjs';
import { Publisher } from './publisher.mjs';
import { Receiver } from './receiver.mjs';

const [url] = process.argv.slice(2);
const token = process.env.KV_PEER_TOKEN || '';
const who = (p) => ({ identity: p.identity, name: p.name });
const b64 = (bytes) => Buffer.from(bytes).toString('base64');

const room = new Room();
const publisher = new Publisher(room);
const receiver = new Receiver();
let echo = false;
const pings = new Map(); // "ping:<id>" -> send time

room
  .on(RoomEvent.ParticipantConnected, (p) => out({ ev: 'joined', ...who(p) }))
  .on(RoomEvent.ParticipantDisconnected, (p) => out({ ev: 'left', identity: p.identity }))
  .on(RoomEvent.Disconnected, (reason) => out({ ev: 'disconnected', reason }))
  .on(RoomEvent.DataReceived, (payload, participant, kind, topic) => {
    const text = new TextDecoder().decode(payload);
    if (pings.has(text)) {
      const ms = Number(process.hrtime.bigint() - pings.get(text)) / 1e6;
      pings.delete(text);
      out({ ev: 'pong', id: Number(text.slice(5)), ms });
      return;
    }
    out({
      ev: 'data',
      from: participant?.identity ?? null,
      kind: kind === DataPacketKind.KIND_RELIABLE ? 'reliable' : 'lossy',
      topic: topic ?? null,
      b64: b64(payload),
    });
    if (echo) room.localParticipant.publishData(payload, { reliable: true }).catch(() => {});
  })
  .on(RoomEvent.TrackSubscribed, (track, pub, p) => {
    out({ ev: 'subscribed', ...describePublication(pub, p) });
    receiver.consume(track, pub, p).catch((e) => out({ ev: 'error', message: `receiving ${pub.sid}: ${e?.message ?? e}` }));
  })
  .on(RoomEvent.TrackUnsubscribed, (track, pub, p) => out({ ev: 'unsubscribed', ...describePublication(pub, p) }))
  .on(RoomEvent.TrackSubscriptionFailed, (p, sid, error) =>
    out({ ev: 'subscription_failed', identity: p.identity, sid, message: String(error) }))
  .on(RoomEvent.TrackPublished, (pub, p) => out({ ev: 'track_published', ...describePublication(pub, p) }))
  .on(RoomEvent.TrackUnpublished, (pub, p) => out({ ev: 'track_unpublished', ...describePublication(pub, p) }))
  .on(RoomEvent.TrackMuted, (pub, p) => out({ ev: 'track_muted', ...trackRef(pub, p) }))
  .on(RoomEvent.TrackUnmuted, (pub, p) => out({ ev: 'track_unmuted', ...trackRef(pub, p) }))
  .on(RoomEvent.ParticipantEncryptionStatusChanged, (encrypted, p) =>
    out({ ev: 'encryption_status', identity: p.identity, encrypted }))
  .on(RoomEvent.EncryptionError, (error) => out({ ev: 'encryption_error', message: String(error?.message ?? error) }))
  .on(RoomEvent.ActiveSpeakersChanged, (speakers) => out({ ev: 'active_speakers', identities: speakers.map((p) => p.identity) }))
  .on(RoomEvent.ConnectionQualityChanged, (quality, p) =>
    out({ ev: 'quality', identity: p.identity, quality: qualityName(quality) }));

// The SDK turns only internal frame-cryptor errors into room events; the per-track states
// (OK, DECRYPTION_FAILED, …) are read from its event stream on their way in.
const cryptorStates = ['new', 'ok', 'encryption_failed', 'decryption_failed', 'missing_key', 'key_ratcheted',
  'internal_error'];
const processFfiEvent = room.processFfiEvent;
if (typeof processFfiEvent === 'function') {
  room.processFfiEvent = async (ffiEvent) => {
    const message = ffiEvent?.message?.case === 'roomEvent' ? ffiEvent.message.value?.message : undefined;
    if (message?.case === 'e2eeStateChanged') {
      const v = message.value;
      out({ ev: 'e2ee_state', identity: v.participantIdentity, track: v.trackSid,
        state: cryptorStates[v.state] ?? String(v.state) });
    }
    return processFfiEvent(ffiEvent);
  };
}

function trackRef(pub, p) {
  return { identity: p.identity, sid: pub.sid, source: sourceName(pub.source), kind: kindName(pub.kind) };
}

function sources() {
  const list = [];
  for (const p of room.remoteParticipants.values())
    for (const pub of p.trackPublications.values()) list.push(describePublication(pub, p));
  return list;
}

const started = process.hrtime.bigint();
let encryption;
try {
  encryption = encryptionFromEnv();
  await room.connect(url, token, { autoSubscribe: true, dynacast: false, ...encryption.options });
} catch (e) {
  out({ ev: 'error', message: String(e?.message ?? e) });
  await dispose();
  process.exit(2);
}
const connectMs = Number(process.hrtime.bigint() - started) / 1e6;
out({
  ev: 'connected',
  ms: connectMs,
  identity: room.localParticipant.identity,
  participants: [...room.remoteParticipants.values()].map(who),
  encryption: encryption.mode,
});

// The media commands; each answers with its own event.
async function mediaCommand(c) {
  if (c.cmd === 'publish') {
    const video = c.video ? await publisher.publishVideo(c.video === true ? {} : c.video) : null;
    const audio = c.audio ? await publisher.publishAudio(c.audio === true ? {} : c.audio) : null;
    out({ ev: 'published', video, audio });
  } else if (c.cmd === 'mute' || c.cmd === 'unmute') {
    for (const m of publisher.setMuted(c.track, c.cmd === 'mute'))
      out({ ev: c.cmd === 'mute' ? 'muted' : 'unmuted', track: m.track, sid: m.sid });
  } else if (c.cmd === 'unpublish') {
    out({ ev: 'unpublished', sids: await publisher.unpublish(c.track) });
  } else if (c.cmd === 'counts') {
    out({ ev: 'counts', ms: Number(process.hrtime.bigint() - started) / 1e6, participants: receiver.snapshot() });
  } else if (c.cmd === 'sources') {
    out({ ev: 'sources', list: sources() });
  } else {
    return false;
  }
  return true;
}

for await (const c of commands()) {
  if (c.cmd === 'send') {
    await room.localParticipant.publishData(Buffer.from(c.b64, 'base64'), { reliable: c.reliable !== false });
    out({ ev: 'sent' });
  } else if (c.cmd === 'burst') {
    for (let i = 0; i < c.count; i++)
      await room.localParticipant.publishData(new TextEncoder().encode(`${c.prefix}${i}`), { reliable: true });
    out({ ev: 'sent' });
  } else if (c.cmd === 'echo') {
    echo = !!c.on;
    out({ ev: 'echo', on: echo });
  } else if (c.cmd === 'participants') {
    out({ ev: 'participants', list: [...room.remoteParticipants.values()].map(who) });
  } else if (c.cmd === 'ping') {
    const text = `ping:${c.id}`;
    pings.set(text, process.hrtime.bigint());
    await room.localParticipant.publishData(new TextEncoder().encode(text), { reliable: true });
  } else if (c.cmd === 'leave') {
    break;
  } else {
    try {
      if (!(await mediaCommand(c))) out({ ev: 'error', message: `unknown command ${c.cmd}` });
    } catch (e) {
      out({ ev: 'error', message: `${c.cmd}: ${e?.message ?? e}` });
    }
  }
}
publisher.stop();
await room.disconnect();
out({ ev: 'bye' });
await dispose();
process.exit(0); // stdin stays open otherwise and keeps the process alive
