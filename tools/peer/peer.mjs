// Test peer on the official LiveKit Node SDK, driven over JSON lines.
//   node peer.mjs <url> <token>
// Writes one JSON object per line with an "ev" member to stdout; reads commands from stdin:
//   {"cmd":"send","b64":…,"reliable":true}       publish one data packet
//   {"cmd":"burst","prefix":"m","count":200}      publish prefix0…prefix199 reliably, in order
//   {"cmd":"echo","on":true}                      send every received packet back reliably
//   {"cmd":"participants"}                        report the remote participants
//   {"cmd":"ping","id":7}                         send "ping:7" reliably; {"ev":"pong","id":7,"ms":…}
//                                                 when it comes back (another peer echoing)
//   {"cmd":"leave"}                               disconnect and exit
// Run with NODE_ENV=production to keep the SDK's own log lines down; they carry no "ev".
import readline from 'node:readline';
import { Room, RoomEvent, DataPacketKind, dispose } from '@livekit/rtc-node';

const [url, token] = process.argv.slice(2);
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const who = (p) => ({ identity: p.identity, name: p.name });
const b64 = (bytes) => Buffer.from(bytes).toString('base64');

const room = new Room();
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
  });

const started = process.hrtime.bigint();
try {
  await room.connect(url, token, { autoSubscribe: true, dynacast: false });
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
});

for await (const line of readline.createInterface({ input: process.stdin })) {
  let c;
  try {
    c = JSON.parse(line);
  } catch {
    out({ ev: 'error', message: 'bad command' });
    continue;
  }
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
  }
}
await room.disconnect();
out({ ev: 'bye' });
await dispose();
