// Test peer on LiveKit's web client in headless Chromium, driven over JSON lines like tools/peer:
//   KV_PEER_TOKEN=<token> node webpeer.mjs <url>
// (the token in the environment: on the command line, ps would show it)
// Same commands and events as tools/peer/peer.mjs (see there), with these differences:
// - publish uses Chromium's fake camera (a moving pattern) and fake microphone (beeps);
// - counts come from the receivers' statistics: frames = framesDecoded, rms = WebRTC's audioLevel;
// - the key must be text (KV_PEER_KEY): the web client derives text keys with PBKDF2 as the Node
//   SDK does, but raw bytes with HKDF, so KV_PEER_KEY_B64 is refused;
// - quality can also be "unknown";
// - the unasked events come from the web client's RoomEvents of the same names, plus
//   {"ev":"first_frame","ms",identity,sid,source,kind} once per subscribed video track when the
//   page presents its first frame (ms since the start of the connect).
// KV_PEER_ENCRYPTION and NODE_ENV as for tools/peer; KV_CHROMIUM overrides /usr/bin/chromium.
// Close stdin or send leave to end it: a killed peer leaves its temporary browser profile behind.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { commands, out } from '../peer/lines.mjs';
import { serve } from './serve.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [url] = process.argv.slice(2);
const token = process.env.KV_PEER_TOKEN || '';
const fail = (message) => {
  out({ ev: 'error', message });
  process.exit(2);
};

if (process.env.KV_PEER_KEY_B64) fail('the web peer takes a text key only (KV_PEER_KEY)');
const key = process.env.KV_PEER_KEY || '';
const mode = process.env.KV_PEER_ENCRYPTION || 'all';
if (key && mode !== 'media' && mode !== 'all') fail(`KV_PEER_ENCRYPTION must be "media" or "all", not "${mode}"`);

const { server, origin } = await serve({
  '/lk/': path.join(here, 'node_modules/livekit-client/dist'),
  '/': path.join(here, 'page'),
});
// Over a pipe, Chromium goes away with this process even when it is killed.
const browser = await puppeteer.launch({
  executablePath: process.env.KV_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  pipe: true,
  args: [
    '--use-fake-device-for-media-stream=fps=30', // the fake camera's default is 20 fps
    '--use-fake-ui-for-media-stream',
    '--autoplay-policy=no-user-gesture-required',
    '--mute-audio', // silent at the device; element volume would scale the levels we measure
    '--no-sandbox', // root in containers has no user namespaces for the sandbox
    '--disable-gpu',
    '--disable-dev-shm-usage',
  ],
});

async function shutdown(code) {
  await browser.close().catch(() => {}); // also removes the temporary profile
  server.close();
  process.exit(code);
}

const page = await browser.newPage();
page.on('pageerror', (e) => process.stderr.write(`page error: ${e.message}\n`));
page.on('console', (m) => {
  if (m.type() === 'error' || m.type() === 'warn') process.stderr.write(`page ${m.type()}: ${m.text()}\n`);
});
await page.exposeFunction('kvEvent', (o) => out(o));
await page.goto(`${origin}/index.html`);
await page.waitForFunction(() => window.kvReady === true);

if (!(await page.evaluate((u, t, k, m) => window.kvStart(u, t, k, m), url, token, key, mode))) await shutdown(2);

let left = false;
for await (const c of commands()) {
  try {
    if (!(await page.evaluate((cmd) => window.kvCommand(cmd), c))) out({ ev: 'error', message: `unknown command ${c.cmd}` });
  } catch (e) {
    out({ ev: 'error', message: `${c.cmd}: ${e?.message ?? e}` });
  }
  if (c.cmd === 'leave') {
    left = true;
    break;
  }
}
// stdin closed without a leave: leave anyway, so the server does not keep a ghost
if (!left) await page.evaluate(() => window.kvCommand({ cmd: 'leave' })).catch(() => {});
await shutdown(0);
