// Content checks for the hymn collection, web/data/hymns.json, its side file
// of sources, and the rule that turns a devotion's hymn suggestion into a hymn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { normalize } from '../../web/lib/core.js';
import { findSuggestedHymn } from './content/hymn-lookup.js';
import {
  parseHymnSource, addTuneSources, sourcePath, sourcesPath, hymnsPath,
} from '../../content/hymns/build-hymns.js';

const HYMN_COUNT = 93;
const FIELDS = ['title', 'lyrics', 'id', 'number'];
const PUBLIC_DOMAIN_BEFORE = 1927;

const hymns = JSON.parse(readFileSync(hymnsPath, 'utf8'));
const sources = JSON.parse(readFileSync(sourcesPath, 'utf8'));

/** Every fault of the lyrics' layout, each naming the hymn. */
function lyricsFaults(label, lyrics) {
  const faults = [];
  if (lyrics.length < 255 || lyrics.length > 1865) faults.push(`${label}: lyrics are ${lyrics.length} characters, not 255 to 1,865`);
  if (lyrics !== lyrics.trim()) faults.push(`${label}: lyrics begin or end with white space`);
  if (/[\t\r\v\f]/.test(lyrics)) faults.push(`${label}: lyrics hold a tab, carriage return or other control space`);
  if (/\n\n\n/.test(lyrics)) faults.push(`${label}: more than one empty line between stanzas`);
  lyrics.split('\n').forEach((line, index) => {
    if (line !== line.trim()) faults.push(`${label}: line ${index + 1} has white space at an end`);
  });
  return faults;
}

test(`the collection holds ${HYMN_COUNT} hymns in list order, each id and number its place`, () => {
  assert.ok(Array.isArray(hymns), 'hymns.json is not a list');
  const faults = [];
  hymns.forEach((hymn, index) => {
    if (hymn.id !== index + 1) faults.push(`entry ${index + 1} has id ${hymn.id}`);
    if (hymn.number !== hymn.id) faults.push(`entry ${index + 1} shows number ${hymn.number}, not its id`);
  });
  assert.deepEqual(faults, []);
  assert.equal(hymns.length, HYMN_COUNT, `the hymns page would list ${hymns.length} hymns`);
});

test('every hymn has exactly the fields of a hymn entry, of the right type and length', () => {
  const faults = [];
  hymns.forEach((hymn, index) => {
    const label = `hymn ${index + 1}`;
    if (hymn === null || typeof hymn !== 'object' || Array.isArray(hymn)) {
      faults.push(`${label} is not an object`);
      return;
    }
    const keys = Object.keys(hymn).sort();
    if (keys.join() !== [...FIELDS].sort().join()) faults.push(`${label} has the fields ${keys.join(', ')}`);
    if (!Number.isInteger(hymn.id) || hymn.id < 1 || hymn.id > HYMN_COUNT) faults.push(`${label}: id ${hymn.id} is not 1 to ${HYMN_COUNT}`);
    if (!Number.isInteger(hymn.number)) faults.push(`${label}: number ${hymn.number} is not an integer`);
    if (typeof hymn.title !== 'string') faults.push(`${label}: title is not text`);
    else {
      if (hymn.title.length < 11 || hymn.title.length > 39) faults.push(`${label}: title "${hymn.title}" is ${hymn.title.length} characters, not 11 to 39`);
      if (hymn.title !== hymn.title.trim() || /\s\s|\n/.test(hymn.title)) faults.push(`${label}: title "${hymn.title}" has stray white space`);
    }
    if (typeof hymn.lyrics !== 'string') faults.push(`${label}: lyrics are not text`);
    else faults.push(...lyricsFaults(`${label} (${hymn.title})`, hymn.lyrics));
  });
  assert.deepEqual(faults, []);
});

test('no two titles are the same once normalised, so a suggestion by title finds one hymn', () => {
  const seen = new Map();
  const faults = [];
  for (const hymn of hymns) {
    const key = normalize(hymn.title);
    if (key === '') faults.push(`hymn ${hymn.id}: title "${hymn.title}" has no letters or digits`);
    if (seen.has(key)) faults.push(`"${hymn.title}" (${hymn.id}) reads as "${seen.get(key).title}" (${seen.get(key).id})`);
    seen.set(key, hymn);
  }
  assert.deepEqual(faults, []);
});

test('every hymn has a source entry with its title, author and a public-domain year', () => {
  const faults = [];
  for (const hymn of hymns) {
    const source = sources[String(hymn.id)];
    if (!source) {
      faults.push(`hymn ${hymn.id} (${hymn.title}) has no source entry`);
      continue;
    }
    if (source.title !== hymn.title) faults.push(`hymn ${hymn.id}: the source names "${source.title}", the page "${hymn.title}"`);
    for (const name of ['author', 'note']) {
      if (typeof source[name] !== 'string' || source[name].trim() === '') faults.push(`hymn ${hymn.id}: no ${name} in its source entry`);
    }
    if (!Number.isInteger(source.year) || source.year >= PUBLIC_DOMAIN_BEFORE) {
      faults.push(`hymn ${hymn.id} (${hymn.title}): year ${source.year} is not before ${PUBLIC_DOMAIN_BEFORE}`);
    }
  }
  const extra = Object.keys(sources).filter((key) => !/^[1-9]\d*$/.test(key) || Number(key) > HYMN_COUNT);
  assert.deepEqual(extra, [], 'the source file names hymns that the collection cannot hold');
  assert.deepEqual(faults, []);
});

test('the committed hymn files are what the authored source builds', () => {
  const built = parseHymnSource(readFileSync(sourcePath, 'utf8'));
  assert.deepEqual(hymns, built.hymns, 'web/data/hymns.json is stale: run node content/hymns/build-hymns.js');
  assert.deepEqual(sources, addTuneSources(built.sources), 'content/hymns/sources.json is stale: run node content/hymns/build-hymns.js');
});

test('a suggestion finds its hymn by "#" and number first, else by normalised title', () => {
  const fixture = [
    { title: 'Abide with Me', number: 1 },
    { title: 'Psalms of Praise', number: 7 },
    { title: 'Psalms', number: 3 },
    { title: "Rock of Ages, Cleft for Me", number: 12 },
  ];
  const cases = [
    ['Abide with Me #7', 7],
    ['Any title at all #7', 7],
    ['#12', 12],
    ['Abide with Me #007', 7],
    ['Abide with Me #8', null],
    ['Abide with Me #1 #12', 1],
    ['Hymn # 7', null],
    ['Abide with Me #', 1],
    ['  ABIDE WITH ME!  ', 1],
    ['rock of ages cleft for me', 12],
    ["Rock of Ages, Cleft for Me (Toplady)", null],
    ['Psalm', 3],
    ['Psalm of Praise', null],
    ['Abide', null],
    ['', null],
  ];
  for (const [text, number] of cases) {
    assert.equal(findSuggestedHymn(fixture, text)?.number ?? null, number, `suggestion "${text}"`);
  }
});

test('every hymn of the collection is found by its own title and by its number', () => {
  for (const hymn of hymns) {
    assert.equal(findSuggestedHymn(hymns, hymn.title), hymn, `"${hymn.title}"`);
    assert.equal(findSuggestedHymn(hymns, `${hymn.title} #${hymn.number}`), hymn, `"${hymn.title} #${hymn.number}"`);
  }
});
