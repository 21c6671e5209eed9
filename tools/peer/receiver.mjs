// Counts what arrives on subscribed tracks, per participant identity and track source: decoded
// video frames (with the last frame's size) and audio samples (with their loudness).
import { AudioStream, TrackKind, VideoStream } from '@livekit/rtc-node';
import { sourceName } from './names.mjs';

const SAMPLE_RATE = 48000;
const LOUD_RMS = 0.01; // of full scale; digital silence and comfort noise stay far below

export class Receiver {
  constructor() {
    this.tracks = new Map(); // "identity\nsource" -> counters
  }

  entry(identity, source, kind) {
    const key = `${identity}\n${source}`;
    let e = this.tracks.get(key);
    if (!e) {
      e = kind === 'video'
        ? { kind, sid: null, frames: 0, width: 0, height: 0 }
        : { kind, sid: null, samples: 0, loudSamples: 0, rms: 0, hz: 0 };
      this.tracks.set(key, e);
    }
    return e;
  }

  // Starts counting a freshly subscribed track; the loop ends when the track goes away.
  async consume(track, pub, participant) {
    const source = sourceName(pub.source);
    if (track.kind === TrackKind.KIND_VIDEO) {
      const e = this.entry(participant.identity, source, 'video');
      e.sid = pub.sid;
      for await (const { frame } of new VideoStream(track)) {
        e.frames++;
        e.width = frame.width;
        e.height = frame.height;
      }
    } else {
      const e = this.entry(participant.identity, source, 'audio');
      e.sid = pub.sid;
      for await (const frame of new AudioStream(track, SAMPLE_RATE, 1)) {
        const d = frame.data;
        let sum = 0, crossings = 0;
        for (let i = 0; i < d.length; i++) {
          sum += d[i] * d[i];
          if (i > 0 && (d[i - 1] < 0) !== (d[i] < 0)) crossings++;
        }
        const rms = Math.sqrt(sum / Math.max(1, d.length)) / 32768;
        e.samples += frame.samplesPerChannel;
        e.rms = 0.8 * e.rms + 0.2 * rms; // smoothed over the last few 10 ms blocks
        if (rms > LOUD_RMS) {
          e.loudSamples += frame.samplesPerChannel;
          // Zero crossings give a tone's pitch; audio decoded from ciphertext is loud too, but
          // noise, so its crossing rate lands in the kHz.
          const hz = (crossings / 2) * (SAMPLE_RATE / Math.max(1, d.length));
          e.hz = e.hz ? 0.9 * e.hz + 0.1 * hz : hz;
        }
      }
    }
  }

  // {identity: {source: counters}}; counts run on across re-subscriptions of the same source.
  snapshot() {
    const out = {};
    for (const [key, e] of this.tracks) {
      const [identity, source] = key.split('\n');
      (out[identity] ??= {})[source] = e.kind === 'video' ? { ...e } : { ...e, rms: Math.round(e.rms * 1e4) / 1e4, hz: Math.round(e.hz) };
    }
    return out;
  }
}
