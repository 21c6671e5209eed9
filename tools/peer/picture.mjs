// A cheap moving test picture in I420: a fixed gradient background, copied per frame, with a
// light horizontal bar that moves down one step per frame. Whole-row fills only, no per-pixel loops
// after setup.
export class MovingBar {
  constructor(width, height) {
    this.width = width & ~1;
    this.height = height & ~1;
    const ySize = this.width * this.height;
    const cSize = (this.width / 2) * (this.height / 2);
    this.frame = new Uint8Array(ySize + 2 * cSize);
    this.background = new Uint8Array(this.frame.length);
    for (let y = 0; y < this.height; y++) // vertical luma gradient, neutral chroma
      this.background.fill(32 + Math.floor((160 * y) / this.height), y * this.width, (y + 1) * this.width);
    this.background.fill(128, ySize);
    this.barHeight = Math.max(2, Math.floor(this.height / 12)) & ~1;
    this.ySize = ySize;
    this.cSize = cSize;
    this.index = 0;
  }

  // The next frame; the same buffer each time, filled anew.
  next() {
    const { width, height, barHeight, ySize, cSize } = this;
    const top = ((this.index++ * 4) % (height - barHeight)) & ~1;
    this.frame.set(this.background);
    this.frame.fill(235, top * width, (top + barHeight) * width);
    // tint the bar blue-ish in chroma so colour conversion errors would show
    const cw = width / 2, c0 = (top / 2) * cw, c1 = ((top + barHeight) / 2) * cw;
    this.frame.fill(200, ySize + c0, ySize + c1);
    this.frame.fill(90, ySize + cSize + c0, ySize + cSize + c1);
    return this.frame;
  }
}

// One 20 ms block of a 400 Hz tone at 48 kHz: 960 samples hold exactly 8 periods, so the same
// block repeats without a seam.
export function toneBlock(sampleRate = 48000, hz = 400, ms = 20, amplitude = 0.3) {
  const n = (sampleRate * ms) / 1000;
  const block = new Int16Array(n);
  for (let i = 0; i < n; i++) block[i] = Math.round(amplitude * 32767 * Math.sin((2 * Math.PI * hz * i) / sampleRate));
  return block;
}
