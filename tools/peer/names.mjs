// Plain names for the SDK's enums, shared by every event that describes a track.
import { ConnectionQuality, EncryptionType, TrackKind, TrackSource } from '@livekit/rtc-node';

// SOURCE_SCREENSHARE -> "screen_share", the spelling LiveKit's web client uses.
const SOURCE_NAMES = {
  [TrackSource.SOURCE_UNKNOWN]: 'unknown',
  [TrackSource.SOURCE_CAMERA]: 'camera',
  [TrackSource.SOURCE_MICROPHONE]: 'microphone',
  [TrackSource.SOURCE_SCREENSHARE]: 'screen_share',
  [TrackSource.SOURCE_SCREENSHARE_AUDIO]: 'screen_share_audio',
};

export const sourceName = (s) => SOURCE_NAMES[s] ?? 'unknown';
export const kindName = (k) => (k === TrackKind.KIND_VIDEO ? 'video' : k === TrackKind.KIND_AUDIO ? 'audio' : 'unknown');
export const encryptionName = (e) => (EncryptionType[e] ?? 'NONE').toLowerCase();
export const qualityName = (q) => (ConnectionQuality[q] ?? 'QUALITY_UNKNOWN').replace('QUALITY_', '').toLowerCase();

// What a remote publication looks like to the tests; width/height only for video, once known.
export function describePublication(pub, participant) {
  const d = {
    identity: participant.identity,
    sid: pub.sid,
    source: sourceName(pub.source),
    kind: kindName(pub.kind),
    muted: !!pub.muted,
    encryption: encryptionName(pub.encryptionType),
    subscribed: !!pub.track,
  };
  if (pub.kind === TrackKind.KIND_VIDEO && pub.width) Object.assign(d, { width: pub.width, height: pub.height });
  if (pub.mimeType) d.mime = pub.mimeType;
  return d;
}
