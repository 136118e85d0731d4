// Loudness of a stereo recording as broadcasters measure it (ITU-R BS.1770):
// each channel K-weighted (a high shelf, then a high pass), its mean square
// taken over blocks of 400 ms that overlap by three quarters, and the blocks
// averaged after two gates, an absolute one at -70 LUFS and a relative one 10
// LU under the loudness of the blocks that pass the first. The recordings are
// all brought to one loudness with this, so that no hymn plays louder than the
// next.

// K-weighting at 48 kHz: [b0, b1, b2, a1, a2] of each stage.
const SHELF = [1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585];
const HIGH_PASS = [1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621];
export const MEASURED_RATE = 48000;

const BLOCK_SECONDS = 0.4;
const STEP_SECONDS = 0.1;
const ABSOLUTE_GATE = -70;
const RELATIVE_GATE = -10;

function toLoudness(meanSquare) {
  return -0.691 + 10 * Math.log10(meanSquare);
}

/** The K-weighted squares of one channel of interleaved samples, with their sums per 100 ms step. */
function weightedSteps(samples, channel, channels, stepFrames) {
  const frames = Math.floor(samples.length / channels);
  const steps = new Float64Array(Math.floor(frames / stepFrames));
  let x1 = 0; let x2 = 0; let y1 = 0; let y2 = 0;
  let z1 = 0; let z2 = 0;
  for (let frame = 0, at = channel; frame < steps.length * stepFrames; frame += 1, at += channels) {
    const x = samples[at];
    const y = SHELF[0] * x + SHELF[1] * x1 + SHELF[2] * x2 - SHELF[3] * y1 - SHELF[4] * y2;
    // The shelf's outputs are the high pass's inputs: y1 and y2 serve both stages.
    const z = HIGH_PASS[0] * y + HIGH_PASS[1] * y1 + HIGH_PASS[2] * y2 - HIGH_PASS[3] * z1 - HIGH_PASS[4] * z2;
    x2 = x1; x1 = x;
    y2 = y1; y1 = y;
    z2 = z1; z1 = z;
    steps[Math.floor(frame / stepFrames)] += z * z;
  }
  return steps;
}

/**
 * Integrated loudness and sample peak of interleaved samples at 48 kHz.
 * @param {ArrayLike<number>} samples
 * @param {number} channels
 * @param {number} fullScale the value of a full-scale sample: 1 for numbers
 *   from -1 to 1, 32768 for 16-bit samples
 * @returns {{ lufs: number, peakDb: number }} relative to full scale; lufs is
 *   -Infinity for silence
 */
export function measureLoudness(samples, channels = 2, fullScale = 1) {
  const { lufs, peakDb } = measureUnscaled(samples, channels);
  const scaleDb = 20 * Math.log10(fullScale);
  return { lufs: lufs - scaleDb, peakDb: peakDb - scaleDb };
}

function measureUnscaled(samples, channels) {
  let peak = 0;
  for (let i = 0; i < samples.length; i += 1) {
    const value = Math.abs(samples[i]);
    if (value > peak) peak = value;
  }
  const stepFrames = Math.round(MEASURED_RATE * STEP_SECONDS);
  const perBlock = Math.round(BLOCK_SECONDS / STEP_SECONDS);
  const summed = [];
  for (let channel = 0; channel < channels; channel += 1) {
    const steps = weightedSteps(samples, channel, channels, stepFrames);
    steps.forEach((value, index) => { summed[index] = (summed[index] ?? 0) + value; });
  }
  const blocks = [];
  for (let start = 0; start + perBlock <= summed.length; start += 1) {
    let sum = 0;
    for (let k = 0; k < perBlock; k += 1) sum += summed[start + k];
    blocks.push(sum / (perBlock * stepFrames));
  }
  const aboveAbsolute = blocks.filter((power) => toLoudness(power) > ABSOLUTE_GATE);
  if (aboveAbsolute.length === 0) return { lufs: -Infinity, peakDb: 20 * Math.log10(peak) };
  const mean = (list) => list.reduce((sum, power) => sum + power, 0) / list.length;
  const relative = toLoudness(mean(aboveAbsolute)) + RELATIVE_GATE;
  const gated = aboveAbsolute.filter((power) => toLoudness(power) > relative);
  return { lufs: toLoudness(mean(gated)), peakDb: 20 * Math.log10(peak) };
}

/**
 * The gain in dB that brings a recording to the target loudness, held down so
 * that its peak stays under the ceiling.
 */
export function evenOutGain({ lufs, peakDb }, targetLufs, ceilingDb) {
  if (!Number.isFinite(lufs)) return 0;
  return Math.min(targetLufs - lufs, ceilingDb - peakDb);
}
