// Publishes a generated camera picture and a tone, and mutes/unmutes/unpublishes them.
import {
  AudioFrame, AudioSource, LocalAudioTrack, LocalVideoTrack, TrackPublishOptions, TrackSource,
  VideoBufferType, VideoCodec, VideoFrame, VideoSource,
} from '@livekit/rtc-node';
import { LocalTrackMuteRequest } from '@livekit/rtc-ffi-bindings';
import { MovingBar, toneBlock } from './picture.mjs';

const SAMPLE_RATE = 48000;

// The Node SDK has no mute call of its own; the FFI request it wraps for other SDKs does the
// same as theirs (disables the track and signals the mute to the server).
function setMuted(track, muted) {
  globalThis._ffiClientInstance.request({
    message: { case: 'localTrackMute', value: new LocalTrackMuteRequest({ trackHandle: track.ffi_handle.handle, mute: muted }) },
  });
}

export class Publisher {
  constructor(room) {
    this.room = room;
    this.video = null; // {track, source, pub, timer, muted}
    this.audio = null; // {track, source, pub, running, muted}
  }

  async publishVideo({ width = 1280, height = 720, fps = 30 } = {}) {
    const picture = new MovingBar(width, height);
    const source = new VideoSource(picture.width, picture.height);
    const track = LocalVideoTrack.createVideoTrack('camera', source);
    const options = new TrackPublishOptions({
      source: TrackSource.SOURCE_CAMERA,
      videoCodec: VideoCodec.VP8,
      simulcast: false,
      red: false,
      dtx: false,
      videoEncoding: { maxBitrate: BigInt(width * height >= 921600 ? 2_500_000 : 1_200_000), maxFramerate: fps },
    });
    const pub = await this.room.localParticipant.publishTrack(track, options);
    const v = { track, source, pub, muted: false, fps, width: picture.width, height: picture.height, sent: 0 };
    // Paced on absolute times so timer drift does not lower the rate.
    const period = 1000 / fps;
    const start = performance.now();
    const tick = () => {
      if (!v.muted) {
        source.captureFrame(new VideoFrame(picture.next(), picture.width, picture.height, VideoBufferType.I420));
        v.sent++;
      }
      v.n = (v.n ?? 0) + 1;
      v.timer = setTimeout(tick, Math.max(0, start + v.n * period - performance.now()));
    };
    tick();
    this.video = v;
    return pub.sid;
  }

  // red/dtx default to off, so a receiver sees plain Opus unless a test asks for them.
  async publishAudio({ red = false, dtx = false } = {}) {
    const source = new AudioSource(SAMPLE_RATE, 1);
    const track = LocalAudioTrack.createAudioTrack('microphone', source);
    const options = new TrackPublishOptions({ source: TrackSource.SOURCE_MICROPHONE, red, dtx });
    const pub = await this.room.localParticipant.publishTrack(track, options);
    const a = { track, source, pub, muted: false, running: true };
    const block = toneBlock(SAMPLE_RATE);
    // captureFrame paces itself to real time.
    (async () => {
      while (a.running) {
        try {
          await source.captureFrame(new AudioFrame(block, SAMPLE_RATE, 1, block.length));
        } catch {
          break; // source closed by unpublish
        }
      }
    })();
    this.audio = a;
    return pub.sid;
  }

  // kind: "audio", "video" or undefined for both. Returns what changed: [{track, sid, muted}].
  setMuted(kind, muted) {
    const changed = [];
    for (const [name, t] of [['video', this.video], ['audio', this.audio]]) {
      if (!t || (kind && kind !== name)) continue;
      setMuted(t.track, muted);
      t.muted = muted;
      changed.push({ track: name, sid: t.pub.sid, muted });
    }
    return changed;
  }

  async unpublish(kind) {
    const sids = [];
    if (this.video && (!kind || kind === 'video')) {
      clearTimeout(this.video.timer);
      sids.push(this.video.pub.sid);
      await this.room.localParticipant.unpublishTrack(this.video.pub.sid);
      await this.video.track.close();
      this.video = null;
    }
    if (this.audio && (!kind || kind === 'audio')) {
      this.audio.running = false;
      sids.push(this.audio.pub.sid);
      await this.room.localParticipant.unpublishTrack(this.audio.pub.sid);
      await this.audio.track.close();
      this.audio = null;
    }
    return sids;
  }

  stop() {
    if (this.video) clearTimeout(this.video.timer);
    if (this.audio) this.audio.running = false;
  }
}
