// Independent reference for LiveKit's shared-key E2EE, on WebCrypto only (no packages).
// Reads one command per line on stdin and answers one line each (hex, or "error <why>"):
//   derive <keyText>                              raw AES-128 key
//   encrypt-frame <keyText> <vp8|opus> <hex>      frame in LiveKit's layout, key index 0
//   decrypt-frame <keyText> <vp8|opus> <hex> [sifHex]
//   encrypt-data <keyText> <hexPayload>           serialized EncryptedPacket
//   decrypt-data <keyText> <hexEncryptedPacket>   payload of its user packet
// The IV follows the web client: SSRC, RTP timestamp, timestamp - sendCount % 0xFFFF.
import { createInterface } from 'node:readline';

const subtle = globalThis.crypto.subtle;
const utf8 = new TextEncoder();
const SALT = utf8.encode('LKFrameEncryptionKey');
const IV_LENGTH = 12;

const keys = new Map();
async function keyFor(text) {
  if (!keys.has(text)) {
    const material = await subtle.importKey('raw', utf8.encode(text), 'PBKDF2', false, ['deriveBits']);
    const bits = await subtle.deriveBits({ name: 'PBKDF2', salt: SALT, iterations: 100000, hash: 'SHA-256' }, material, 128);
    const key = await subtle.importKey('raw', bits, 'AES-GCM', true, ['encrypt', 'decrypt']);
    keys.set(text, { key, raw: new Uint8Array(bits) });
  }
  return keys.get(text);
}

const fromHex = (h) => Uint8Array.from(h.match(/../g) ?? [], (b) => parseInt(b, 16));
const toHex = (a) => Buffer.from(a).toString('hex');

function clearBytes(kind, frame) {
  if (kind === 'opus') return 1;
  return (frame[0] & 1) === 0 ? 10 : 3;
}

let sendCount = Math.floor(Math.random() * 0xffff);
const ssrc = Math.floor(Math.random() * 0xffffffff);
let rtpTimestamp = Math.floor(Math.random() * 0xffffffff);

function makeIv() {
  const iv = new DataView(new ArrayBuffer(IV_LENGTH));
  rtpTimestamp = (rtpTimestamp + 3000) >>> 0;
  iv.setUint32(0, ssrc);
  iv.setUint32(4, rtpTimestamp);
  iv.setUint32(8, (rtpTimestamp - (sendCount % 0xffff)) >>> 0);
  sendCount++;
  return new Uint8Array(iv.buffer);
}

async function encryptFrame(text, kind, frame) {
  const { key } = await keyFor(text);
  const n = clearBytes(kind, frame);
  const iv = makeIv();
  const sealed = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv, additionalData: frame.subarray(0, n) },
    key, frame.subarray(n)));
  const out = new Uint8Array(n + sealed.length + IV_LENGTH + 2);
  out.set(frame.subarray(0, n));
  out.set(sealed, n);
  out.set(iv, n + sealed.length);
  out[out.length - 2] = IV_LENGTH;
  out[out.length - 1] = 0;
  return out;
}

async function decryptFrame(text, kind, frame, sif) {
  if (sif.length > 0 && frame.length >= sif.length && toHex(frame.subarray(frame.length - sif.length)) === toHex(sif))
    return frame.subarray(0, frame.length - sif.length);
  const { key } = await keyFor(text);
  const n = clearBytes(kind, frame);
  if (frame.length < n + 16 + IV_LENGTH + 2) throw new Error('too short');
  const ivLength = frame[frame.length - 2];
  if (ivLength !== IV_LENGTH) throw new Error('iv length');
  if (frame[frame.length - 1] !== 0) throw new Error('key index');
  const ivStart = frame.length - 2 - ivLength;
  const plain = await subtle.decrypt({ name: 'AES-GCM', iv: frame.subarray(ivStart, ivStart + ivLength),
    additionalData: frame.subarray(0, n) }, key, frame.subarray(n, ivStart));
  const out = new Uint8Array(n + plain.byteLength);
  out.set(frame.subarray(0, n));
  out.set(new Uint8Array(plain), n);
  return out;
}

// Just enough protobuf for EncryptedPacket{1 type, 2 iv, 3 key_index, 4 value} and
// EncryptedPacketPayload{1 user: UserPacket{2 payload}}.
function varint(n) {
  const out = [];
  do { out.push((n & 0x7f) | (n > 0x7f ? 0x80 : 0)); n >>>= 7; } while (n > 0);
  return out;
}
const lenField = (no, bytes) => [...varint((no << 3) | 2), ...varint(bytes.length), ...bytes];
const intField = (no, v) => [...varint(no << 3), ...varint(v)];

function parseFields(bytes) {
  const fields = new Map();
  let at = 0;
  const readVarint = () => {
    let v = 0, shift = 0, b;
    do {
      if (at >= bytes.length || shift > 28) throw new Error('bad varint');
      b = bytes[at++]; v += (b & 0x7f) * 2 ** shift; shift += 7;
    } while (b & 0x80);
    return v;
  };
  while (at < bytes.length) {
    const tag = readVarint();
    const no = tag >>> 3, type = tag & 7;
    if (type === 0) fields.set(no, readVarint());
    else if (type === 2) {
      const len = readVarint();
      if (at + len > bytes.length) throw new Error('truncated');
      fields.set(no, bytes.subarray(at, at + len)); at += len;
    } else throw new Error('wire type');
  }
  return fields;
}

async function encryptData(text, payload) {
  const { key } = await keyFor(text);
  const iv = globalThis.crypto.getRandomValues(new Uint8Array(IV_LENGTH));
  const plain = Uint8Array.from(lenField(1, lenField(2, payload)));
  const sealed = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, key, plain));
  return Uint8Array.from([...intField(1, 1), ...lenField(2, iv), ...lenField(4, sealed)]);
}

async function decryptData(text, packet) {
  const { key } = await keyFor(text);
  const fields = parseFields(packet);
  if (fields.get(1) !== 1 || (fields.get(3) ?? 0) !== 0) throw new Error('type or key index');
  const plain = new Uint8Array(await subtle.decrypt({ name: 'AES-GCM', iv: fields.get(2) }, key, fields.get(4)));
  const user = parseFields(plain).get(1);
  if (!(user instanceof Uint8Array)) throw new Error('no user packet');
  return parseFields(user).get(2) ?? new Uint8Array();
}

async function answer(line) {
  const [cmd, ...args] = line.trim().split(/\s+/);
  switch (cmd) {
    case 'derive': return toHex((await keyFor(args[0])).raw);
    case 'encrypt-frame': return toHex(await encryptFrame(args[0], args[1], fromHex(args[2])));
    case 'decrypt-frame': return toHex(await decryptFrame(args[0], args[1], fromHex(args[2]), fromHex(args[3] ?? '')));
    case 'encrypt-data': return toHex(await encryptData(args[0], fromHex(args[1] ?? '')));
    case 'decrypt-data': return toHex(await decryptData(args[0], fromHex(args[1])));
    default: throw new Error(`unknown command ${cmd}`);
  }
}

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
for await (const line of lines) {
  if (!line.trim()) continue;
  try {
    process.stdout.write(`${await answer(line)}\n`);
  } catch (e) {
    process.stdout.write(`error ${e.message.replace(/\s+/g, '_')}\n`);
  }
}
