// Content checks for the hymn tunes of content/hymns/tunes/, the checker's own
// rules on small fixtures, and one recording rendered end to end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  Fraction, listTuneFiles, readMusicLine, readTune, splitWords, tuneFilePattern,
} from '../../tools/hymn-audio/abc.mjs';
import { hymnShape, sungShape } from '../../tools/hymn-audio/hymn-shape.mjs';
import { checkTune, checkTunes, loadHymns, tunesDir } from '../../tools/hymn-audio/check-tunes.mjs';
import { evenOutGain, measureLoudness } from '../../tools/hymn-audio/loudness.mjs';
import { performance } from '../../tools/hymn-audio/perform.mjs';
import { SETTINGS, renderHymns } from '../../tools/hymn-audio/render.mjs';

const HYMN_COUNT = 93;

const hymns = loadHymns();

test('every file of the tunes folder is one hymn\'s tune, named by its two-digit number', () => {
  const names = existsSync(tunesDir) ? readdirSync(tunesDir) : [];
  const strays = names.filter((name) => {
    const match = tuneFilePattern.exec(name);
    return !match || !hymns.has(Number(match[1]));
  });
  assert.deepEqual(strays, [], 'files that no hymn would be rendered from');
});

test('every tune written passes the checks against its hymn', () => {
  const faults = [];
  for (const [number, found] of checkTunes()) {
    for (const fault of found) faults.push(`hymn ${number}: ${fault}`);
  }
  assert.deepEqual(faults, []);
});

test(`all ${HYMN_COUNT} hymns have a tune`, () => {
  const tunes = listTuneFiles(tunesDir);
  const missing = [];
  for (let number = 1; number <= HYMN_COUNT; number += 1) {
    if (!tunes.has(number)) missing.push(number);
  }
  assert.deepEqual(missing, [], 'hymns without a tune file');
});

// A two-line hymn and its tune, melody and bass; each case below breaks one thing.
const FIXTURE_HYMN = {
  lyrics: 'All people that on earth\nDo dwell and sing!\n\nThe Lord, ye know, is God;\nIndeed we sing.',
};
const FIXTURE = `X:7
T:TEST TUNE
C:Anonymous
N:year 1850
N:died traditional
N:source A Book of Tunes (1850)
N:metre 6.4
M:4/4
L:1/4
Q:1/4=100
K:G
V:1
G | B B c c | d3
w: All peo-ple that on earth
d | B A G2 |]
w: Do dwell and sing!
V:2 clef=bass
G, | G, G, A, A, | B,3
B, | D D G,2 |]
`;

test('the checker passes a sound tune and names each fault of a broken one', () => {
  const dir = mkdtempSync(join(tmpdir(), 'tune-check-'));
  try {
    const cases = [
      ['a sound tune', (t) => t, null],
      ['a word that is not the lyrics\'', (t) => t.replace('on earth', 'on worth'), /words "All peo-ple that on worth" are not the lyric line/],
      ['a note without a word', (t) => t.replace('d | B A G2', 'd | B A G G'), /voice 1, line 2 .*: 5 notes but 4 words tokens/],
      ['a metre that the words do not have', (t) => t.replace('N:metre 6.4', 'N:metre 6.6'), /N:metre 6.6 names 6.6, the words carry 6.4 syllables/],
      ['a tune published too late', (t) => t.replace('N:year 1850', 'N:year 1931'), /N:year 1931 is not a year before 1927/],
      ['a composer who died too late', (t) => t.replace('N:died traditional', 'N:died 1960'), /N:died 1960 is neither/],
      ['the wrong hymn number', (t) => t.replace('X:7', 'X:8'), /X:8 is not the hymn number 7/],
      ['a name not in capitals', (t) => t.replace('T:TEST TUNE', 'T:Test Tune'), /not written in capitals/],
      ['a repeat', (t) => t.replace('d | B A G2 |]', 'd | B A G2 :|'), /repeat sign/],
      ['a tie in the melody', (t) => t.replace('d3\nw: All peo-ple that on earth', 'd2- d\nw: All peo-ple that on earth _'), /a tie/],
      ['a line without words', (t) => t.replace('w: Do dwell and sing!\n', ''), /0 "w:" lines follow it/],
      ['a bass line short of a beat', (t) => t.replace('B, | D D G,2 |]', 'B, | D D G, |]'), /voice 2, line 2 .*lasts 1 of a whole note, voice 1's line 5\/4/],
      ['a bar too long', (t) => t.replace('G | B B c c | d3\nw: All peo-ple that on earth', 'G | B B c c c | d3\nw: All peo-ple that on _ earth'), /abc2midi: Warning.*Bar/],
      ['a header out of order', (t) => t.replace('M:4/4\nL:1/4', 'L:1/4\nM:4/4'), /stand in the order X T C N L M Q K/],
      ['a stanza of another length', (t) => t, /stanza 2 has 3 lines, the first 2/, { lyrics: `${FIXTURE_HYMN.lyrics}\nAnd more.` }],
    ];
    for (const [name, change, expected, hymn = FIXTURE_HYMN] of cases) {
      const file = join(dir, '07.abc');
      const text = change(FIXTURE);
      writeFileSync(file, text);
      const faults = checkTune(7, text, hymn, { file });
      if (expected === null) assert.deepEqual(faults, [], name);
      else assert.ok(faults.some((fault) => expected.test(fault)), `${name}: ${JSON.stringify(faults)}`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a music line is read into its notes, bars and length', () => {
  const quarter = new Fraction(1, 4);
  const eighth = new Fraction(1, 8);
  const cases = [
    // Rests count among the notes here; only the checker leaves them out of the words.
    ['A B c d |', quarter, 4, 1, '1'],
    ['A3/2 B/ c2 |]', eighth, 3, 1, '1/2'],
    ['A>B c<d', eighth, 4, 0, '1/2'],
    ['(3ABc d2', eighth, 4, 0, '1/2'],
    ['[CEG]2 [C2E2] | z2 A', quarter, 4, 1, '7/4'],
    ['"D" !fermata!A2 {g}B2 | [L:1/8] A2 |]', quarter, 3, 2, '5/4'],
    ['^F,2 _B\'/2 =c// |', quarter, 3, 1, '11/16'],
  ];
  for (const [text, unit, notes, bars, length] of cases) {
    const read = readMusicLine(text, { unit, metre: '4/4', tempo: '1/4=60' });
    assert.deepEqual(read.faults, [], text);
    assert.equal(read.notes.length, notes, `${text}: notes`);
    assert.equal(read.bars, bars, `${text}: bars`);
    assert.equal(String(read.length), length, `${text}: length`);
  }
  assert.equal(readMusicLine('A4 |', { unit: new Fraction(1, 4), metre: '4/4', tempo: '1/4=60' }).seconds, 4);
});

test('words split into one token per note', () => {
  const cases = [
    ['All peo-ple that on earth', ['All', 'peo', 'ple', 'that', 'on', 'earth']],
    ['Ho - ly, _ ho-ly!', ['Ho', '-', 'ly,', '_', 'ho', 'ly!']],
    ['long\\-ex-pect-ed * heav\'n~and', ['long-ex', 'pect', 'ed', '*', 'heav\'n~and']],
  ];
  for (const [text, tokens] of cases) assert.deepEqual(splitWords(text).tokens, tokens, text);
});

test('a hymn is sung as plain stanzas, stanzas with a refrain, or with an opening line', () => {
  const four = 'a\nb\nc\nd';
  const three = `${four}\n\n${four}\n\n${four}`;
  const cases = [
    [three, {}, { stanzas: 3, firstLines: 4, joined: null, faults: 0 }],
    [`${four}\n\nR1\nR2\n\n${four}\n\n${four}`, {}, { stanzas: 3, firstLines: 6, joined: 'refrain', faults: 0 }],
    [`Alleluia!\n\n${four}\n\n${four}`, {}, { stanzas: 2, firstLines: 5, joined: 'opening', faults: 0 }],
    [`${four}\n\n${four}\n\n${four}\nE`, {}, { stanzas: 3, firstLines: 4, joined: null, faults: 1 }],
    // A refrain as long as a stanza: the tune that carries both blocks shows it.
    [three, { refrain: true, tuneLines: 8 }, { stanzas: 2, firstLines: 8, joined: 'refrain', faults: 0 }],
    [three, { refrain: true, tuneLines: 4 }, { stanzas: 3, firstLines: 4, joined: null, faults: 0 }],
    [three, { refrain: false, tuneLines: 8 }, { stanzas: 3, firstLines: 4, joined: null, faults: 0 }],
  ];
  for (const [lyrics, hints, expected] of cases) {
    const shape = hymnShape(lyrics, hints);
    assert.deepEqual(
      { stanzas: shape.stanzas, firstLines: shape.firstLines.length, joined: shape.joined, faults: shape.faults.length },
      expected,
      `${JSON.stringify(lyrics)} ${JSON.stringify(hints)}`,
    );
  }
});

test('loudness is measured as BS.1770 gives it, and the gain stops short of clipping', () => {
  const seconds = 3;
  const tone = (amplitude, channels, Kind = Float32Array) => {
    const samples = new Kind(48000 * seconds * 2);
    for (let i = 0; i < samples.length / 2; i += 1) {
      const value = amplitude * Math.sin((2 * Math.PI * 997 * i) / 48000);
      samples[2 * i] = value;
      if (channels === 2) samples[2 * i + 1] = value;
    }
    return samples;
  };
  const cases = [
    ['a 997 Hz tone at -20 dBFS in both channels', tone(0.1, 2), -20],
    ['the same tone in one channel', tone(0.1, 1), -23.01],
    ['a tone at -6 dBFS', tone(0.5, 2), -6.02],
    ['a tone at -20 dBFS in 16-bit samples', tone(3277, 2, Int16Array), -20, 32768],
  ];
  for (const [name, samples, lufs, fullScale] of cases) {
    const measured = measureLoudness(samples, 2, fullScale).lufs;
    assert.ok(Math.abs(measured - lufs) < 0.05, `${name}: ${measured}`);
  }
  assert.equal(measureLoudness(new Float32Array(48000 * 2)).lufs, -Infinity, 'silence');
  assert.equal(evenOutGain({ lufs: -24, peakDb: -12 }, -18, -1), 6);
  assert.equal(evenOutGain({ lufs: -24, peakDb: -4 }, -18, -1), 3, 'held down by the peak');
  assert.equal(evenOutGain({ lufs: -Infinity, peakDb: -Infinity }, -18, -1), 0, 'silence stays as it is');
});

/** Channels, input rate and length of an Ogg Opus file, from its first and last pages. */
function oggOpusInfo(bytes) {
  assert.equal(bytes.subarray(0, 4).toString('latin1'), 'OggS', 'not an Ogg file');
  const segments = bytes[26];
  const head = bytes.subarray(27 + segments);
  assert.equal(head.subarray(0, 8).toString('latin1'), 'OpusHead', 'not an Opus stream');
  const preSkip = head.readUInt16LE(10);
  const last = bytes.lastIndexOf(Buffer.from('OggS'));
  const granule = Number(bytes.readBigUInt64LE(last + 6));
  return { channels: head[9], inputRate: head.readUInt32LE(12), seconds: (granule - preSkip) / 48000 };
}

/** The loudness of an Opus file, decoded by opusdec. */
function decodedLoudness(file, dir) {
  const wav = join(dir, 'decoded.wav');
  const run = spawnSync('opusdec', ['--quiet', '--rate', '48000', '--force-wav', file, wav], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const bytes = readFileSync(wav);
  const data = bytes.indexOf(Buffer.from('data')) + 8;
  const pcm = bytes.subarray(data, data + Math.floor((bytes.length - data) / 4) * 4);
  const samples = new Float32Array(pcm.length / 2);
  for (let i = 0; i < samples.length; i += 1) samples[i] = pcm.readInt16LE(i * 2) / 32768;
  return measureLoudness(samples);
}

test('a hymn renders end to end into Ogg Opus of the length its tune gives, once until it changes', async (t) => {
  const tunes = listTuneFiles(tunesDir);
  const [number] = [...tunes.keys()];
  if (number === undefined) {
    t.skip('no tune written yet');
    return;
  }
  const out = mkdtempSync(join(tmpdir(), 'hymn-audio-'));
  try {
    const first = await renderHymns({ out, numbers: [number], jobs: 1 });
    assert.deepEqual(first.failed, []);
    assert.deepEqual(first.rendered, [number]);
    const file = join(out, `${String(number).padStart(2, '0')}.opus`);
    const info = oggOpusInfo(readFileSync(file));
    assert.equal(info.channels, 2);
    assert.equal(info.inputRate, 48000);

    const hymn = hymns.get(number);
    const tune = readTune(tunes.get(number).text);
    const { stanzas } = sungShape(hymn, tune);
    const expected = performance(tune, stanzas).seconds;
    assert.ok(Math.abs(info.seconds - expected) <= expected * 0.1,
      `hymn ${number}: ${info.seconds.toFixed(1)} s recorded, ${expected.toFixed(1)} s of music for ${stanzas} stanzas`);
    const kbps = (statSync(file).size * 8) / info.seconds / 1000;
    assert.ok(kbps > 32 && kbps < 48, `${kbps.toFixed(1)} kbit/s, not about ${SETTINGS.bitrateKbps}`);

    const { lufs, peakDb } = decodedLoudness(file, out);
    const atTarget = Math.abs(lufs - SETTINGS.targetLufs) < 1;
    const heldByPeak = lufs < SETTINGS.targetLufs && peakDb > SETTINGS.peakCeilingDb - 1;
    assert.ok(atTarget || heldByPeak, `loudness ${lufs.toFixed(1)} LUFS, peak ${peakDb.toFixed(1)} dBFS`);

    const modified = statSync(file).mtimeMs;
    const second = await renderHymns({ out, numbers: [number], jobs: 1 });
    assert.deepEqual({ rendered: second.rendered, unchanged: second.unchanged }, { rendered: [], unchanged: [number] });
    assert.equal(statSync(file).mtimeMs, modified, 'an unchanged tune was rendered again');
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
