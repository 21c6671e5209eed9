// Counts what arrives on subscribed tracks, per participant identity and track source, from the
// receivers' statistics: decoded video frames with their size, received audio samples with their
// level. Audio is played into an element (the browser runs muted), since Chromium decodes remote
// audio only for a sink; an analyser on the same track gives the pitch.
const LOUD = 0.01; // WebRTC audioLevel, linear, of full scale
const POLL_MS = 250;

export class Counters {
  constructor() {
    this.entries = new Map(); // "identity\nsource" -> counters, kept across re-subscriptions
    this.live = new Map(); // track -> {entry, base, last, element, analyser}
    this.audio = null;
    this.timer = setInterval(() => this.poll().catch(() => {}), POLL_MS);
  }

  add(track, pub, p) {
    const key = `${p.identity}\n${pub.source}`;
    let entry = this.entries.get(key);
    if (!entry) {
      entry = track.kind === 'video'
        ? { kind: 'video', sid: null, frames: 0, width: 0, height: 0 }
        : { kind: 'audio', sid: null, samples: 0, loudSamples: 0, rms: 0, hz: 0 };
      this.entries.set(key, entry);
    }
    entry.sid = pub.trackSid;
    const live = { entry, base: { ...entry }, last: 0 };
    if (track.kind === 'audio') {
      live.element = track.attach();
      document.getElementById('media').append(live.element);
      try {
        this.audio ??= new AudioContext();
        live.analyser = this.audio.createAnalyser();
        live.analyser.fftSize = 2048;
        this.audio.createMediaStreamSource(new MediaStream([track.mediaStreamTrack])).connect(live.analyser);
        live.buffer = new Float32Array(live.analyser.fftSize);
      } catch {
        live.analyser = null; // no pitch then
      }
    }
    this.live.set(track, live);
  }

  remove(track) {
    const live = this.live.get(track);
    if (!live) return;
    live.element?.remove();
    this.live.delete(track);
  }

  async poll() {
    for (const [track, live] of this.live) {
      const report = await track.getRTCStatsReport();
      if (!report) continue;
      for (const s of report.values()) {
        if (s.type !== 'inbound-rtp') continue;
        const e = live.entry;
        if (e.kind === 'video') {
          e.frames = live.base.frames + (s.framesDecoded ?? 0);
          if (s.frameWidth) Object.assign(e, { width: s.frameWidth, height: s.frameHeight });
        } else {
          const total = s.totalSamplesReceived ?? 0;
          e.samples = live.base.samples + total;
          e.rms = Math.round((s.audioLevel ?? 0) * 1e4) / 1e4;
          if (e.rms > LOUD) e.loudSamples += total - live.last;
          live.last = total;
          if (e.rms > LOUD && live.analyser) {
            live.analyser.getFloatTimeDomainData(live.buffer);
            let crossings = 0;
            for (let i = 1; i < live.buffer.length; i++) if ((live.buffer[i - 1] < 0) !== (live.buffer[i] < 0)) crossings++;
            e.hz = Math.round((crossings / 2) * (this.audio.sampleRate / live.buffer.length));
          }
        }
      }
    }
  }

  async snapshot() {
    await this.poll();
    const out = {};
    for (const [key, e] of this.entries) {
      const [identity, source] = key.split('\n');
      (out[identity] ??= {})[source] = { ...e };
    }
    return out;
  }

  stop() {
    clearInterval(this.timer);
  }
}
