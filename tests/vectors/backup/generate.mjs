#!/usr/bin/env node
// Writes the shared archive-rule cases: hand.json from hand-cases.mjs (answers
// worked out by hand) and generated.json from a seeded generator whose
// answers come from web/lib/backup-format.js. Run it after a deliberate change
// of the rules: node tests/vectors/backup/generate.mjs
// The form of both files is described in README.md beside this script.
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import * as format from '../../../web/lib/backup-format.js';
import { seededRandom } from '../../js/seeded-random.js';
import { handCases, RawNumber } from './hand-cases.mjs';

const folder = dirname(fileURLToPath(import.meta.url));
const SEED = 20261217;

/** The functions the cases call, with their arguments as the file gives them. */
export const functions = {
  recordKey: (kind, id) => format.recordKey(kind, id),
  unpack: (key) => format.unpack(key),
  validRef: (text) => format.validRef(text),
  checkValue: (key, value) => format.checkValue(key, value) ?? null,
  canonical: (value) => format.canonicalText(value),
  equal: (a, b) => format.equal(a, b),
  fingerprint: (text) => format.fingerprint(text),
  validateArchive: (archive) => (format.validateArchive(archive), null),
  changesFor: (values, checkpoint) => format.changesFor(values, checkpoint),
  mergeChanges: (archive, changes, options) => {
    const merged = format.mergeChanges(archive, changes, options);
    return { format: merged.format, revision: merged.revision, records: Object.entries(merged.records) };
  },
  liveValues: (archive) => Object.entries(format.liveValues(archive)),
  acknowledge: (values, previous, archive) => Object.entries(format.acknowledge(values, previous, archive)),
  splitText: (...input) => format.splitText(...input),
};

/** Runs one case: its output, or its error's message. */
export function run(fn, input) {
  try {
    return { output: functions[fn](...input) };
  } catch (error) {
    return { error: error.message, type: error.constructor.name };
  }
}

// ---- The file form: JSON in ASCII, objects in the order built, -0 kept. ----

const arrayIndex = /^(0|[1-9][0-9]*)$/;
const isIndex = (key) => arrayIndex.test(key) && Number(key) < 4294967295;

/** JSON text in ASCII: every non-ASCII code unit, paired or not, as a \u escape. */
function asciiString(text) {
  return JSON.stringify(text).replace(/[\u007f-\uffff]/g, (unit) => `\\u${unit.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

/**
 * The file text of a value. Objects keep their order, which is why no input
 * object may hold a key that JavaScript would move to the front (a list
 * index) next to other keys where order matters.
 */
function fileText(value, orderMatters) {
  if (value instanceof RawNumber) return value.text;
  if (value === null) return 'null';
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) throw new Error(`no JSON form for ${value}`);
    return Object.is(value, -0) ? '-0' : String(value);
  }
  if (typeof value === 'string') return asciiString(value);
  if (typeof value === 'boolean') return String(value);
  if (Array.isArray(value)) return `[${value.map((item) => fileText(item, orderMatters)).join(',')}]`;
  if (typeof value === 'object') {
    const keys = Object.keys(value);
    if (orderMatters && keys.length > 1 && keys.some(isIndex)) {
      throw new Error(`an ordered input holds a list-index key: ${keys.join(', ')}`);
    }
    return `{${keys.map((key) => `${asciiString(key)}:${fileText(value[key], orderMatters)}`).join(',')}}`;
  }
  throw new Error(`no JSON form for a ${typeof value}`);
}

const orderFree = new Set(['canonical', 'equal', 'checkValue']);

function caseText(entry) {
  const fields = [`"name":${asciiString(entry.name)}`, `"function":${asciiString(entry.function)}`];
  fields.push(`"input":${fileText(entry.input, !orderFree.has(entry.function))}`);
  if (entry.error !== undefined) fields.push(`"error":${asciiString(entry.error)}`);
  else fields.push(`"output":${fileText(entry.output, false)}`);
  return `{${fields.join(',')}}`;
}

const fileOf = (cases) => `{"cases":[\n${cases.map(caseText).join(',\n')}\n]}\n`;

// ---- Seeded cases ----

export function generator(seed) {
  const random = seededRandom(seed);
  const int = (low, high) => low + Math.floor(random() * (high - low + 1));
  const pick = (list) => list[Math.floor(random() * list.length)];
  const chance = (p) => random() < p;

  const pieces = [
    'a', 'Grace', 'lux', 'Psalm 23', ' ', '-', '_', '.', '~', '*', "'", '(', '/', ':', '%', '?', '#', '+',
    'é', 'ß', '€', 'Ω', 'שלום', 'ص', '中文', '\u0301', '😀', '𝄞', '🙏🏽', '\u0000', '\n', '\t', '"', '\\',
    '\u007f', '\u2028', '\uFEFF',
  ];
  const lonely = ['\uD800', '\uDBFF', '\uDC00', '\uDFFF', '\uDE00\uD83D'];
  const text = (max = 6, broken = true) => {
    let result = '';
    for (let count = int(0, max); count > 0; count -= 1) {
      result += broken && chance(0.08) ? pick(lonely) : pick(pieces);
    }
    return result;
  };
  const id = () => {
    const result = text(5, false);
    return result === '' || result === '__proto__' ? `id${int(0, 999)}` : result;
  };
  const special = [
    0, -0, 1, -1, 1e21, 1e20, 1e-7, 1e-6, 5e-324, -5e-324, 1.7976931348623157e308, -1.7976931348623157e308,
    333333333.3333333, 0.1, 0.30000000000000004, 9007199254740991, -9007199254740991, 9007199254740992,
    2 ** 31, 4.35, 1e-300, 123456789.123, 1 / 3, 2 / 3, 100, 1e15, 1e16, 1e17,
  ];
  const number = () => {
    if (chance(0.5)) return pick(special);
    if (chance(0.3)) return int(-1e6, 1e6);
    const scaled = (random() - 0.5) * 10 ** int(-25, 25);
    return Number.isFinite(scaled) ? scaled : 0;
  };
  const count = () => (chance(0.15) ? pick([0, 9007199254740991, 100000000, 100000001]) : int(0, 50));
  const verseKey = () => `${int(1, 66)}:${int(1, 150)}:${int(1, 176)}`;
  const dateKey = () => `${int(2020, 2027)}-${String(int(1, 12)).padStart(2, '0')}-${String(int(1, 28)).padStart(2, '0')}`;
  const colour = () => pick(['#FFF6D0', '#d8f9d4', '#ADB9F2', '#123456', 'gold']);
  const fieldName = () => pick(['a', 'title', 'coins', 'updated', 'created', 'B2', `x${'y'.repeat(47)}`, 'Constructor', 'z_9']);
  const flat = () => {
    const object = {};
    for (let count2 = int(0, 4); count2 > 0; count2 -= 1) {
      object[fieldName()] = pick([() => null, () => text(), () => chance(0.5), number])();
    }
    return object;
  };
  const noteValue = () => {
    const value = { title: text(), body: text(8), folder: text(3) };
    if (chance(0.2)) value.pinned = chance(0.5);
    return value;
  };
  /** A valid id and value of each kind. */
  const kinds = {
    bookmark: () => [verseKey(), true],
    excerpt: () => [verseKey(), text()],
    label: () => [verseKey(), text()],
    highlight: () => [verseKey(), colour()],
    webhighlight: () => [`${pick(['kjv', 'asv', 'web', 'ylt'])}:${verseKey()}`, colour()],
    verse: () => [verseKey(), text(8)],
    note: () => [id(), noteValue()],
    noteinfo: () => [`${pick(['reader:', 'mobile:'])}${id()}`, flat()],
    folder: () => [id(), true],
    day: () => [dateKey(), true],
    chapter: () => [`${dateKey()}:${int(1, 66)}:${int(1, 150)}`, true],
    cleared: () => [id(), true],
    devotion: () => [dateKey(), true],
    level: () => [id(), count()],
    levelinfo: () => [id(), flat()],
    wins: () => [id(), count()],
    hints: () => [dateKey(), count()],
    wallet: () => [id(), flat()],
    daily: () => [id(), flat()],
    wisdom: () => [id(), flat()],
    position: () => [id(), flat()],
    mobileday: () => [id(), flat()],
    imported: () => [id(), true],
    unmapped: () => [id(), flat()],
  };
  const kindNames = Object.keys(kinds);
  // Reflections and counts meet the interesting rules, so they come up more often.
  const busyKinds = [...kindNames, 'note', 'note', 'verse', 'wins', 'level', 'highlight'];
  const valueOfKind = (kind) => kinds[kind]()[1];
  const kindOf = (key) => key.slice(0, key.indexOf('/'));
  const newRecord = () => {
    const kind = pick(busyKinds);
    const [itemId, value] = kinds[kind]();
    return [format.recordKey(kind, itemId), value];
  };

  const archive = () => {
    const revision = chance(0.1) ? int(1000, 9007199254740000) : int(1, 40);
    const records = {};
    for (let count2 = int(0, 18); count2 > 0; count2 -= 1) {
      const [key, value] = newRecord();
      records[key] = { rev: chance(0.2) ? revision : int(1, Math.min(revision, 40)), value: chance(0.2) ? null : value };
    }
    return { format: 3, revision, records };
  };

  /** A change list against an archive, with conflicts, deletions and taken copy names. */
  const changeList = (from) => {
    const keys = Object.keys(from.records);
    const changes = [];
    const used = new Set();
    for (let count2 = int(0, 10); count2 > 0; count2 -= 1) {
      let key;
      let value;
      let base;
      if (keys.length > 0 && chance(0.65)) {
        key = pick(keys);
        const record = from.records[key];
        const roll = random();
        value = roll < 0.2 ? null : roll < 0.3 ? record.value : valueOfKind(kindOf(key));
        base = chance(0.4) ? record.rev : chance(0.3) ? 0 : int(0, Math.min(from.revision, 40));
        const kind = kindOf(key);
        if ((kind === 'note' || kind === 'verse') && value !== null && chance(0.5)) {
          // A conflict whose copy's name is taken beforehand: by other copies,
          // then perhaps by the same copy or a deletion.
          if (record.value !== null || chance(0.5)) base = record.rev === 1 ? 0 : int(0, record.rev - 1);
          const copy = kind === 'verse'
            ? { title: `Verse note (${format.unpack(key).id})`, body: value, folder: 'Restored notes' }
            : value;
          const name = `recovered-${format.fingerprint(`${key}\n${format.canonicalText(copy)}`)}`;
          for (let suffix = 0, last = int(0, 2); suffix <= last; suffix += 1) {
            const copyKey = format.recordKey('note', suffix === 0 ? name : `${name}-${suffix}`);
            const taken = suffix < last || chance(0.5) ? noteValue() : pick([copy, null]);
            from.records[copyKey] = { rev: int(1, Math.min(from.revision, 40)), value: taken };
          }
        }
      } else {
        [key, value] = newRecord();
        if (chance(0.2)) value = null;
        base = chance(0.8) ? 0 : int(0, Math.min(from.revision, 40));
      }
      if (used.has(key)) continue;
      used.add(key);
      changes.push({ key, base, value });
    }
    return changes;
  };

  /** Breaks one thing of a valid input, so error paths meet random data too. */
  const spoilChanges = (from, changes) => {
    const spoiled = changes.map((change) => ({ ...change }));
    const roll = int(0, 4);
    const target = spoiled.length > 0 ? pick(spoiled) : null;
    if (roll === 0 && target) spoiled.push({ ...target });
    else if (roll === 1 && target) target.base = from.revision + 1;
    else if (roll === 2 && target) target.value = [target.value];
    else if (roll === 3 && target) target.key = `${target.key} `;
    else spoiled.push({ key: format.recordKey('wins', id()), base: 0, value: pick([-1, 1.5, '3', 9007199254740992]) });
    return spoiled;
  };

  const anyValue = (depth = 0) => {
    const roll = random();
    if (depth > 3 || roll < 0.45) return pick([() => null, () => text(), () => chance(0.5), number])();
    if (roll < 0.65) return Array.from({ length: int(0, 3) }, () => anyValue(depth + 1));
    const object = {};
    for (let count2 = int(0, 4); count2 > 0; count2 -= 1) object[chance(0.3) ? text(3) : fieldName()] = anyValue(depth + 1);
    return object;
  };

  return { int, pick, chance, text, id, newRecord, archive, changeList, spoilChanges, anyValue, kinds, kindNames, valueOfKind };
}

function generatedCases() {
  const g = generator(SEED);
  const cases = [];
  const add = (name, fn, input) => {
    const result = run(fn, input);
    if (result.type && result.type !== 'Error') throw new Error(`${name}: ${result.type} ${result.error}`);
    cases.push({ name, function: fn, input, ...('error' in result ? { error: result.error } : { output: result.output }) });
  };

  for (let index = 0; index < 60; index += 1) {
    const kind = g.pick(g.kindNames);
    add(`random recordKey ${index}`, 'recordKey', [kind, g.text(6, true)]);
  }
  for (let index = 0; index < 120; index += 1) {
    let [key] = g.newRecord();
    const roll = g.int(0, 5);
    if (roll === 1) key = key.replace(/%[0-9A-F]{2}/, (escape) => escape.toLowerCase());
    else if (roll === 2) key = key.replace(/%[0-9A-F]{2}$/, (escape) => escape.slice(0, 2));
    else if (roll === 3) key = `${key.slice(0, key.indexOf('/') + 1)}${g.text(4, true)}`;
    add(`random unpack ${index}`, 'unpack', [key]);
  }
  for (let index = 0; index < 200; index += 1) {
    const [key, value] = g.newRecord();
    const spoil = g.int(0, 3);
    add(`random checkValue ${index}`, 'checkValue', [key, spoil === 0 ? g.anyValue() : spoil === 1 ? null : value]);
  }
  for (let index = 0; index < 120; index += 1) {
    add(`random canonical ${index}`, 'canonical', [g.anyValue()]);
  }
  for (let index = 0; index < 40; index += 1) {
    const a = g.anyValue();
    add(`random equal ${index}`, 'equal', [a, g.chance(0.5) ? a : g.anyValue()]);
  }
  for (let index = 0; index < 60; index += 1) {
    add(`random fingerprint ${index}`, 'fingerprint', [g.text(12, true)]);
  }
  for (let index = 0; index < 40; index += 1) {
    add(`random splitText ${index}`, 'splitText', [g.text(16, true), g.int(1, 6)]);
  }
  for (let index = 0; index < 80; index += 1) {
    const archive = g.archive();
    if (g.chance(0.35)) {
      const keys = Object.keys(archive.records);
      const roll = g.int(0, 3);
      if (roll === 0 && keys.length > 0) archive.records[g.pick(keys)].rev = archive.revision + 1;
      else if (roll === 1 && keys.length > 0) delete archive.records[g.pick(keys)].value;
      else if (roll === 2) archive.records[`${g.pick(g.kindNames)}/${g.text(3, true)}`] = { rev: 1, value: true };
      else archive.records[format.recordKey(g.pick(['day', 'wins', 'note', 'wallet']), g.id())] = { rev: 1, value: g.anyValue() };
    }
    add(`random validateArchive ${index}`, 'validateArchive', [archive]);
  }
  for (let index = 0; index < 140; index += 1) {
    const archive = g.archive();
    let changes = g.changeList(archive);
    if (g.chance(0.1)) changes = g.spoilChanges(archive, changes);
    for (const keepLocal of [false, true]) {
      add(`random mergeChanges ${index}${keepLocal ? ', keeping local' : ''}`, 'mergeChanges', [archive, changes, { keepLocal }]);
    }
  }
  for (let index = 0; index < 80; index += 1) {
    const archive = g.archive();
    const values = {};
    const checkpoint = {};
    for (const [key, record] of Object.entries(archive.records)) {
      if (g.chance(0.6)) checkpoint[key] = g.chance(0.7) ? record : { rev: g.int(1, archive.revision), value: g.valueOfKind(key.slice(0, key.indexOf('/'))) };
      if (record.value !== null && g.chance(0.6)) values[key] = g.chance(0.6) ? record.value : g.valueOfKind(key.slice(0, key.indexOf('/')));
    }
    for (let count = g.int(0, 4); count > 0; count -= 1) {
      const [key, value] = g.newRecord();
      values[key] = value;
    }
    if (g.chance(0.1)) values[g.newRecord()[0]] = g.pick([-1, [1], false]);
    add(`random changesFor ${index}`, 'changesFor', [values, checkpoint]);
    add(`random acknowledge ${index}`, 'acknowledge', [values, checkpoint, archive]);
    if (index % 4 === 0) add(`random liveValues ${index}`, 'liveValues', [archive]);
  }
  return cases;
}

/** The text of each vector file, by file name. */
export function vectorFiles() {
  return { 'hand.json': fileOf(handCases), 'generated.json': fileOf(generatedCases()) };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  for (const [name, text] of Object.entries(vectorFiles())) {
    writeFileSync(join(folder, name), text);
    console.log(`${name}: ${text.length} bytes`);
  }
}
