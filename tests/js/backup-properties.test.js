// Properties of the archive rules and the workspace projection over seeded
// random workspaces, archives and change lists.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { validateData } from '../../web/lib/core.js';
import {
  acknowledge,
  blankArchive,
  canonicalText,
  changesFor,
  equal,
  fingerprint,
  liveValues,
  mergeChanges,
  messages,
  recordKey,
  splitText,
  unpack,
  validateArchive,
  checkValue,
} from '../../web/lib/backup-format.js';
import { mergeWorkspaceFile, projectWorkspace, workspaceValues } from '../../web/lib/backup-workspace.js';
import { generator } from '../vectors/backup/generate.mjs';
import { randomWorkspace, travelling } from '../vectors/backup/random-workspace.mjs';

const STAMP = '2025-01-02T03:04:05.006Z';
const seeds = Array.from({ length: 40 }, (_, index) => 1000 + index);

test('a workspace projected from its own records comes back whole, apart from what never travels', () => {
  for (const seed of seeds) {
    const model = randomWorkspace(seed, { stay: true });
    const current = randomWorkspace(seed + 7919);
    const result = projectWorkspace(current, workspaceValues(model), STAMP);
    const expected = { ...travelling(model), settings: current.settings, lastPassage: current.lastPassage };
    assert.deepEqual(result, expected, `seed ${seed}`);
    assert.deepEqual(validateData(result), result);
  }
});

/** The records a merge should never lose, checked against its result. */
function assertNoTextLost(archive, changes, merged, label) {
  const records = { ...archive.records };
  for (const { key, base, value } of changes) {
    const { kind, id } = unpack(key);
    const earlier = records[key];
    if (kind === 'note' || kind === 'verse') {
      const result = merged.records[key];
      if (value !== null && !(earlier?.value === null && earlier.rev !== base && base === 0)) {
        const written = result && equal(result.value, value);
        const copy = kind === 'verse' ? { title: `Verse note (${id})`, body: value, folder: 'Restored notes' } : value;
        const name = `recovered-${fingerprint(`${key}\n${canonicalText(copy)}`)}`;
        let kept = false;
        for (let suffix = 0; !written && !kept; suffix += 1) {
          const candidate = merged.records[recordKey('note', suffix === 0 ? name : `${name}-${suffix}`)];
          if (candidate === undefined) break;
          // A copy stands there, or the reader deleted the copy earlier.
          kept = candidate.value === null || equal(candidate.value, copy);
        }
        assert.ok(written || kept, `${label}: the text of ${key} was lost`);
      }
      if (earlier && earlier.value !== null && !(earlier.rev === base)) {
        assert.ok(equal(result.value, earlier.value) || equal(result.value, value), `${label}: ${key} lost the archive's text`);
      }
    }
    if (merged.records[key]) records[key] = merged.records[key];
  }
  for (const [key, record] of Object.entries(archive.records)) {
    const { kind } = unpack(key);
    if ((kind === 'note' || kind === 'verse') && record.value !== null) {
      const change = changes.find((entry) => entry.key === key);
      const replaced = change && change.base === record.rev;
      assert.ok(replaced || equal(merged.records[key].value, record.value), `${label}: ${key} lost the archive's text`);
    }
  }
}

test('every merge of random changes gives a valid archive, loses no reflection, and adds nothing when repeated', () => {
  const g = generator(77);
  for (let round = 0; round < 300; round += 1) {
    const archive = g.archive();
    const changes = g.changeList(archive);
    for (const keepLocal of [false, true]) {
      const label = `round ${round}${keepLocal ? ', keeping local' : ''}`;
      const merged = mergeChanges(archive, changes, { keepLocal });
      assert.equal(validateArchive(merged), merged, label);
      assertNoTextLost(archive, changes, merged, label);
      const again = mergeChanges(merged, changes, { keepLocal });
      assert.deepEqual(again.records, merged.records, `${label}: merging again changed the archive`);
      assert.deepEqual(Object.keys(again.records), Object.keys(merged.records), label);
    }
  }
});

test('a device that backs up, acknowledges and backs up again sends nothing the second time', () => {
  const g = generator(78);
  for (let round = 0; round < 150; round += 1) {
    const start = g.archive();
    const values = liveValues(start);
    for (const key of Object.keys(values)) if (g.chance(0.3)) delete values[key];
    for (let count = g.int(0, 5); count > 0; count -= 1) {
      const [key, value] = g.newRecord();
      values[key] = value;
    }
    const checkpoint = acknowledge(values, {}, start);
    for (const key of Object.keys(start.records)) {
      if (g.chance(0.3)) checkpoint[key] = structuredClone(start.records[key]);
    }
    // The archive holds the values once they are written over it, deletions included.
    const holding = mergeChanges(start, changesFor(values, checkpoint).map((change) => ({ ...change, base: start.records[change.key]?.rev ?? 0 })));
    const next = acknowledge(values, checkpoint, holding);
    assert.deepEqual(changesFor(values, next), [], `round ${round}`);
  }
  for (const seed of seeds) {
    const values = workspaceValues(randomWorkspace(seed));
    const archive = mergeChanges(blankArchive(), changesFor(values, {}));
    assert.deepEqual(changesFor(values, acknowledge(values, {}, archive)), [], `seed ${seed}`);
  }
});

test('merging a workspace file keeps every reflection’s text and every item of the device', () => {
  for (const seed of seeds) {
    const current = randomWorkspace(seed);
    const incoming = randomWorkspace(seed + 1);
    // Share some reflections, some changed, so that conflicts arise.
    incoming.notes.push(...current.notes.slice(0, 3).map((note, index) => ({ ...note, body: index === 0 ? note.body : `${note.body} (file)` })));
    const merged = mergeWorkspaceFile(current, incoming);
    assert.deepEqual(validateData(merged), merged);
    const bodies = new Set(merged.notes.map((note) => note.body));
    for (const note of [...current.notes, ...incoming.notes]) assert.ok(bodies.has(note.body), `seed ${seed}: a body was lost`);
    const keptNotes = new Map(merged.notes.map((note) => [note.id, note]));
    for (const note of current.notes) assert.deepEqual(keptNotes.get(note.id), note, `seed ${seed}`);
    for (const [verse, colour] of Object.entries(current.highlights)) assert.equal(merged.highlights[verse], colour);
    for (const [id, wins] of Object.entries(incoming.gameWins)) assert.ok(merged.gameWins[id] >= wins);
    assert.deepEqual([merged.settings, merged.lastPassage], [current.settings, current.lastPassage]);
    assert.deepEqual(mergeWorkspaceFile(merged, incoming).notes.length, merged.notes.length, `seed ${seed}: a second copy`);
  }
});

test('random wrong shapes, prototype names, long keys and lists end only in the rules’ messages', () => {
  const g = generator(79);
  const known = new Set(Object.values(messages));
  const hostileKeys = [
    '__proto__', 'constructor', 'prototype', 'note/__proto__', 'folder/constructor', `note/${'a'.repeat(1795)}`,
    `note/${'a'.repeat(1796)}`, 'note/%', '',
  ];
  /** A valid input with one part replaced by something random or hostile. */
  const spoil = (value) => {
    if (typeof value !== 'object' || value === null || g.chance(0.2)) {
      return g.pick([() => g.anyValue(), () => [value], () => JSON.parse('{"__proto__":{"rev":1,"value":true}}'), () => null])();
    }
    const copy = structuredClone(value);
    const keys = Object.keys(copy);
    if (keys.length > 0 && g.chance(0.7)) {
      const key = g.pick(keys);
      copy[key] = spoil(copy[key]);
    } else {
      Object.defineProperty(copy, g.pick(hostileKeys), { value: g.anyValue(), enumerable: true, writable: true, configurable: true });
    }
    return copy;
  };
  for (let round = 0; round < 400; round += 1) {
    const archive = g.archive();
    const changes = g.changeList(archive);
    const values = liveValues(archive);
    const calls = [
      () => mergeChanges(spoil(archive), changes),
      () => mergeChanges(archive, spoil(changes), { keepLocal: true }),
      () => validateArchive(spoil(archive)),
      () => changesFor(spoil(values), spoil(archive.records)),
      () => acknowledge(spoil(values), spoil(archive.records), spoil(archive)),
      () => liveValues(spoil(archive)),
      () => checkValue(g.pick(hostileKeys), spoil(g.anyValue())),
      () => splitText(spoil('text')),
      () => projectWorkspace(randomWorkspace(round), spoil(values), STAMP),
    ];
    for (const call of calls) {
      try {
        call();
      } catch (error) {
        assert.equal(error.constructor, Error, `round ${round}: ${error.stack}`);
        const workspaceMessage = /^Invalid (backup records|note|text in backup|bookmark|highlight|reading progress)\.$|^This is not/;
        assert.ok(known.has(error.message) || workspaceMessage.test(error.message), `round ${round}: ${error.message}`);
      }
    }
  }
});
