// Checks the hymn tune files against the hymns they are sung to.
//
// For one tune: the header fields (number, name, composer, a year before 1927,
// a composer who died before 1956 or a traditional melody, source, the metre
// of the words, time signature, unit length, tempo, key), that abc2midi reads
// it without an error or a warning, that the melody (voice 1) carries the first stanza's words, note
// for note and line for line, that the metre named is the syllables of those
// lines, and that every other voice keeps pace with the melody line by line.
// For the hymn: that its stanzas are all of one shape (see hymn-shape.mjs).
//
// Usage: node tools/hymn-audio/check-tunes.mjs [hymn number ...]
//   With no numbers it checks every tune file there is. Prints each fault and
//   exits with 1 when there is one.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import {
  Fraction, barLength, isSyllable, letters, listTuneFiles, metreCounts,
  readTune, secondsPerWhole, splitWords, tuneFileName,
} from './abc.mjs';
import { sungShape } from './hymn-shape.mjs';
import { parseHymnSource, sourcePath } from '../../content/hymns/build-hymns.js';

export const tunesDir = fileURLToPath(new URL('../../content/hymns/tunes/', import.meta.url));
export const PUBLISHED_BEFORE = 1927;
export const COMPOSER_DIED_BEFORE = 1956;

const HEADER_ORDER = ['X', 'T', 'C', 'N', 'M', 'L', 'Q', 'K'];
const NOTE_ORDER = ['year', 'died', 'source', 'metre', 'note'];
const REQUIRED_NOTES = ['year', 'died', 'source', 'metre'];

/**
 * The hymns of the collection by number, read from the authored source, each
 * marked with whether its source note speaks of a refrain.
 */
export function loadHymns() {
  const { hymns, sources } = parseHymnSource(readFileSync(sourcePath, 'utf8'));
  return new Map(hymns.map((hymn) => [
    hymn.number,
    { ...hymn, refrain: /\brefrain\b/i.test(sources[String(hymn.number)]?.note ?? '') },
  ]));
}

/**
 * Converts a tune file with abc2midi and returns every error or warning it
 * printed (its banner and "writing MIDI file" are not faults).
 * @param {string} file
 * @returns {string[]}
 */
export function abc2midiFaults(file) {
  const dir = mkdtempSync(join(tmpdir(), 'hymn-tune-'));
  try {
    const run = spawnSync('abc2midi', [file, '-o', join(dir, 'tune.mid')], { encoding: 'utf8' });
    if (run.error) return [`abc2midi could not run: ${run.error.message}`];
    const faults = `${run.stdout}\n${run.stderr}`.split('\n')
      .map((line) => line.trim())
      .filter((line) => /error|warning/i.test(line))
      .map((line) => `abc2midi: ${line}`);
    if (run.status !== 0) faults.push(`abc2midi exited with ${run.status}`);
    if (!existsSync(join(dir, 'tune.mid'))) faults.push('abc2midi wrote no MIDI file');
    return faults;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function headerFaults(number, tune) {
  const faults = [];
  const { fields, notes, header } = tune;
  const order = header.map((field) => field.name).filter((name, index, all) => all[index - 1] !== name);
  const known = order.filter((name) => HEADER_ORDER.includes(name));
  if (known.join('') !== HEADER_ORDER.filter((name) => known.includes(name)).join('') || order[0] !== 'X') {
    faults.push(`the header's fields stand in the order ${order.join(' ')}, not ${HEADER_ORDER.join(' ')}`);
  }
  const unknown = order.filter((name) => !HEADER_ORDER.includes(name));
  if (unknown.length > 0) faults.push(`the header holds the fields ${unknown.join(', ')}, which tune files do not use`);
  for (const name of HEADER_ORDER.filter((n) => n !== 'N')) {
    const count = header.filter((field) => field.name === name).length;
    if (count === 0) faults.push(`no ${name}: field`);
    if (count > 1) faults.push(`${count} ${name}: fields`);
  }
  const noteKeys = header.filter((field) => field.name === 'N').map((field) => field.value.split(/\s+/)[0]);
  for (const key of noteKeys) {
    if (!NOTE_ORDER.includes(key)) faults.push(`an N: line "${key} ..." (only ${NOTE_ORDER.join(', ')})`);
  }
  for (const key of NOTE_ORDER) {
    const count = noteKeys.filter((k) => k === key).length;
    if (count > 1) faults.push(`${count} "N:${key}" lines`);
    if (count === 0 && REQUIRED_NOTES.includes(key)) faults.push(`no "N:${key}" line`);
  }
  const knownNotes = noteKeys.filter((key) => NOTE_ORDER.includes(key));
  if (knownNotes.join() !== NOTE_ORDER.filter((key) => knownNotes.includes(key)).join()) {
    faults.push(`the N: lines stand in the order ${knownNotes.join(', ')}, not ${NOTE_ORDER.join(', ')}`);
  }
  if ('X' in fields && fields.X !== String(number)) faults.push(`X:${fields.X} is not the hymn number ${number}`);
  if ('T' in fields && (!/[A-Z]/.test(fields.T) || fields.T !== fields.T.toUpperCase())) {
    faults.push(`the tune name "${fields.T}" is not written in capitals`);
  }
  if ('C' in fields && fields.C === '') faults.push('the C: field (composer or source) is empty');
  if ('year' in notes) {
    const year = Number(notes.year);
    if (!/^\d{3,4}$/.test(notes.year) || year >= PUBLISHED_BEFORE) {
      faults.push(`N:year ${notes.year} is not a year before ${PUBLISHED_BEFORE}`);
    }
  }
  if ('died' in notes && notes.died !== 'traditional') {
    if (!/^\d{3,4}$/.test(notes.died) || Number(notes.died) >= COMPOSER_DIED_BEFORE) {
      faults.push(`N:died ${notes.died} is neither a year before ${COMPOSER_DIED_BEFORE} nor "traditional"`);
    }
  }
  if ('source' in notes && notes.source === '') faults.push('N:source is empty');
  if ('metre' in notes && metreCounts(notes.metre) === null) {
    faults.push(`N:metre "${notes.metre}" is not dotted numbers with an optional " D" and "(name)"`);
  }
  if ('note' in notes && notes.note === '') faults.push('N:note is empty');
  if ('M' in fields && fields.M !== 'none' && barLength(fields.M) === null) {
    faults.push(`M:${fields.M} is neither a metre of bars like 3/4, C or C|, nor "none" (free rhythm)`);
  }
  if ('L' in fields && Fraction.parse(fields.L) === null) faults.push(`L:${fields.L} is not a note length like 1/4`);
  if ('Q' in fields && secondsPerWhole(fields.Q) === null) faults.push(`Q:${fields.Q} is not a tempo like 1/4=92`);
  return faults;
}

function musicFaults(label, line) {
  const faults = line.read.faults.map((fault) => `${label}: ${fault}`);
  if (line.read.repeats) faults.push(`${label}: a repeat sign or ending (write the tune straight through)`);
  return faults;
}

function melodyFaults(shape, melody, metre) {
  const faults = [];
  const expected = shape.firstLines;
  if (melody.lines.length !== expected.length) {
    faults.push(`voice 1 has ${melody.lines.length} music lines; the first stanza${shape.joined ? ` with its ${shape.joined}` : ''} has ${expected.length} lines`);
  }
  const syllables = [];
  melody.lines.forEach((line, index) => {
    const label = `voice 1, line ${index + 1} (file line ${line.lineNumber})`;
    faults.push(...musicFaults(label, line));
    if (line.read.ties > 0) faults.push(`${label}: a tie (write the longer note, or "_" in the words for a note held over a bar)`);
    if (line.wordsLines !== 1) {
      faults.push(`${label}: ${line.wordsLines} "w:" lines follow it, not 1`);
      if (line.words === null) return;
    }
    const { tokens, faults: wordFaults } = splitWords(line.words);
    faults.push(...wordFaults.map((fault) => `${label}: ${fault}`));
    const sung = line.read.notes.filter((note) => !note.rest).length;
    if (tokens.length !== sung) faults.push(`${label}: ${sung} notes but ${tokens.length} words tokens`);
    const sungSyllables = tokens.filter(isSyllable);
    syllables.push(sungSyllables.length);
    if (tokens[0] !== undefined && !isSyllable(tokens[0])) {
      faults.push(`${label}: the words begin with "${tokens[0]}", which carries no syllable`);
    }
    const lyric = expected[index];
    if (lyric !== undefined && letters(sungSyllables.join('')) !== letters(lyric)) {
      faults.push(`${label}: the words "${line.words}" are not the lyric line "${lyric}"`);
    }
  });
  const counts = metreCounts(metre);
  if (counts && counts.join('.') !== syllables.join('.')) {
    faults.push(`N:metre ${metre} names ${counts.join('.')}, the words carry ${syllables.join('.')} syllables per line`);
  }
  return faults;
}

function harmonyFaults(melody, voice) {
  const faults = [];
  if (voice.lines.length !== melody.lines.length) {
    faults.push(`voice ${voice.id} has ${voice.lines.length} music lines, voice 1 has ${melody.lines.length}`);
  }
  voice.lines.forEach((line, index) => {
    const label = `voice ${voice.id}, line ${index + 1} (file line ${line.lineNumber})`;
    faults.push(...musicFaults(label, line));
    if (line.wordsLines > 0) faults.push(`${label}: words under a voice other than 1`);
    const lead = melody.lines[index];
    if (!lead) return;
    if (line.read.bars !== lead.read.bars) faults.push(`${label}: ${line.read.bars} bar lines, voice 1 has ${lead.read.bars}`);
    if (!line.read.length.equals(lead.read.length)) {
      faults.push(`${label}: lasts ${line.read.length} of a whole note, voice 1's line ${lead.read.length}`);
    }
  });
  return faults;
}

/**
 * Every fault of one hymn's tune.
 * @param {number} number the hymn number
 * @param {string} text the tune file's text
 * @param {{lyrics: string, refrain?: boolean}|undefined} hymn the hymn it is sung to
 * @param {{file?: string}} [options] file: the tune file, to be read by abc2midi
 * @returns {string[]}
 */
export function checkTune(number, text, hymn, { file } = {}) {
  if (!hymn) return [`there is no hymn ${number} in the collection`];
  const tune = readTune(text);
  const shape = sungShape(hymn, tune);
  const faults = [...tune.faults, ...shape.faults, ...headerFaults(number, tune)];
  for (const line of tune.stray) faults.push(`file line ${line.lineNumber}: "${line.text}" belongs to no voice (begin the body with V:1)`);
  const [melody, ...others] = tune.voices;
  if (!melody || melody.id !== '1') faults.push('the body does not begin with voice V:1');
  if (melody) faults.push(...melodyFaults(shape, melody, tune.notes.metre));
  const ids = new Set();
  for (const voice of tune.voices) {
    if (ids.has(voice.id)) faults.push(`two voices V:${voice.id}`);
    ids.add(voice.id);
  }
  for (const voice of others) faults.push(...harmonyFaults(melody, voice));
  if (file) faults.push(...abc2midiFaults(file));
  return faults;
}

/**
 * Checks the tunes of the given hymn numbers (all tune files when none).
 * @returns {Map<number, string[]>} the faults of each hymn checked
 */
export function checkTunes(numbers = [], dir = tunesDir, hymns = loadHymns()) {
  const files = listTuneFiles(dir);
  const wanted = numbers.length > 0 ? numbers : [...files.keys()];
  const results = new Map();
  for (const number of wanted) {
    const found = files.get(number);
    if (!found) {
      results.set(number, [`no tune file ${tuneFileName(number)}`]);
      continue;
    }
    results.set(number, checkTune(number, found.text, hymns.get(number), { file: found.file }));
  }
  return results;
}

function main(args) {
  const numbers = args.map((arg) => {
    if (!/^\d+$/.test(arg)) {
      console.error(`usage: node tools/hymn-audio/check-tunes.mjs [hymn number ...] ("${arg}" is not a number)`);
      process.exit(2);
    }
    return Number(arg);
  });
  const results = checkTunes(numbers);
  let failed = 0;
  for (const [number, faults] of results) {
    if (faults.length === 0) {
      console.log(`${tuneFileName(number)}: ok`);
      continue;
    }
    failed += 1;
    console.log(`${tuneFileName(number)}: ${faults.length} fault${faults.length === 1 ? '' : 's'}`);
    for (const fault of faults) console.log(`  - ${fault}`);
  }
  console.log(`${results.size - failed} of ${results.size} tunes pass.`);
  process.exitCode = failed > 0 ? 1 : 0;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) main(process.argv.slice(2));
