// Shared-key E2EE for the peer, read from the environment so the key never shows in `ps`:
//   KV_PEER_KEY          the meeting key as text (its UTF-8 bytes are the shared key), or
//   KV_PEER_KEY_B64      the shared key as base64 (any bytes)
//   KV_PEER_ENCRYPTION   "media" (the deprecated e2ee option: tracks only, data stays plaintext)
//                        or "all" (the encryption option: tracks and data packets); default "all"
// Returns the room options to merge into connect(), and a description for the connected event.
export function encryptionFromEnv(env = process.env) {
  let key = null;
  if (env.KV_PEER_KEY_B64) key = new Uint8Array(Buffer.from(env.KV_PEER_KEY_B64, 'base64'));
  else if (env.KV_PEER_KEY) key = new TextEncoder().encode(env.KV_PEER_KEY);
  if (!key) return { options: {}, mode: 'none' };
  const mode = env.KV_PEER_ENCRYPTION || 'all';
  if (mode !== 'media' && mode !== 'all') throw new Error(`KV_PEER_ENCRYPTION must be "media" or "all", not "${mode}"`);
  const e2ee = { keyProviderOptions: { sharedKey: key } };
  return { options: mode === 'all' ? { encryption: e2ee } : { e2ee }, mode };
}
