// The archive rules as JavaScript sees them: purity, prototype-named keys and
// hostile values. The rules themselves are checked case by case through the
// shared vectors (backup-vectors.test.js), which the account service passes too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FORMAT,
  acknowledge,
  blankArchive,
  blankCheckpoint,
  canonicalText,
  changesFor,
  checkValue,
  equal,
  liveValues,
  mergeChanges,
  messages,
  recordKey,
  splitText,
  stable,
  unpack,
  validateArchive,
} from '../../web/lib/backup-format.js';

const knownMessages = new Set(Object.values(messages));

/** Every object and list reachable from a value. */
function objectsOf(value, found = new Set()) {
  const stack = [value];
  while (stack.length > 0) {
    const item = stack.pop();
    if (typeof item !== 'object' || item === null || found.has(item)) continue;
    found.add(item);
    for (const key of Object.keys(item)) stack.push(item[key]);
  }
  return found;
}

function deepFreeze(value) {
  for (const item of objectsOf(value)) Object.freeze(item);
  return value;
}

const archive = () => ({
  format: 3,
  revision: 5,
  records: {
    'note/a': { rev: 5, value: { title: 'Archive', body: 'kept', folder: 'Personal' } },
    'wins/L1': { rev: 2, value: 4 },
    'highlight/1%3A1%3A1': { rev: 3, value: '#FFF6D0' },
    'wallet/x': { rev: 1, value: { coins: 3 } },
    'folder/Old': { rev: 4, value: null },
  },
});
const changes = () => [
  { key: 'note/a', base: 3, value: { title: 'Device', body: 'changed', folder: 'Personal' } },
  { key: 'wins/L1', base: 1, value: 7 },
  { key: 'highlight/1%3A1%3A1', base: 1, value: '#D8F9D4' },
  { key: 'note/b', base: 0, value: { title: 'New', body: '', folder: 'Personal' } },
];

test('blank archives and checkpoints are fresh objects each time', () => {
  const first = blankArchive();
  assert.deepEqual(first, { format: FORMAT, revision: 0, records: {} });
  first.records.x = 1;
  assert.deepEqual(blankArchive().records, {});
  assert.notEqual(blankCheckpoint(), blankCheckpoint());
});

test('no operation changes its inputs or hands back an object it was given', () => {
  const values = { 'note/a': { title: 'Device', body: 'changed', folder: 'Personal' }, 'wins/L1': 7 };
  const checkpoint = { 'note/a': { rev: 3, value: { title: 'Old', body: '', folder: 'Personal' } }, 'day/2024-01-01': { rev: 1, value: true } };
  const calls = [
    () => [[archive(), changes(), { keepLocal: true }], mergeChanges],
    () => [[values, checkpoint], changesFor],
    () => [[archive()], liveValues],
    () => [[values, checkpoint, archive()], acknowledge],
    () => [[{ b: [{ y: 1, x: 2 }], a: null }], stable],
  ];
  for (const make of calls) {
    const [args, operation] = make();
    const before = JSON.stringify(args);
    deepFreeze(args);
    const result = operation(...args);
    assert.equal(JSON.stringify(args), before, operation.name);
    const given = objectsOf(args);
    for (const item of objectsOf(result)) assert.ok(!given.has(item), `${operation.name} shares an input object`);
  }
});

test('prototype-named keys and fields are plain data everywhere', () => {
  const hostile = JSON.parse(
    '{"__proto__":{"rev":1,"value":true},"constructor":{"rev":1,"value":true},"folder/a":{"rev":1,"value":true}}',
  );
  assert.throws(() => validateArchive({ format: 3, revision: 1, records: hostile }), {
    message: messages.badIdentifier,
  });
  const values = JSON.parse('{"__proto__":true,"constructor":true,"toString":true}');
  const agreed = { format: 3, revision: 1, records: JSON.parse('{"__proto__":{"rev":1,"value":true}}') };
  const checkpoint = acknowledge(values, {}, agreed);
  assert.deepEqual(Object.keys(checkpoint), ['__proto__']);
  assert.equal(Object.getPrototypeOf(checkpoint), Object.prototype);
  // The empty checkpoint has no `constructor` or `toString` record to compare with.
  assert.throws(() => changesFor(JSON.parse('{"toString":null,"constructor":true}'), {}), {
    message: messages.badIdentifier,
  });
  const sorted = stable(JSON.parse('{"z":1,"__proto__":{"b":1,"a":2}}'));
  assert.equal(JSON.stringify(sorted), '{"__proto__":{"a":2,"b":1},"z":1}');
  assert.throws(() => checkValue('noteinfo/reader%3Ax', JSON.parse('{"__proto__":1}')), {
    message: messages.badField,
  });
});

test('hostile values end in one of the rules’ messages, never in a TypeError or a stack overflow', () => {
  const deep = JSON.parse(`${'{"a":'.repeat(20000)}1${'}'.repeat(20000)}`);
  const cyclic = { title: 'a', body: 'b', folder: 'c' };
  cyclic.self = cyclic;
  const bare = Object.create(null);
  const weird = [
    undefined, null, 0, -1, 'x', true, [], {}, [[]], deep, cyclic, bare, Symbol('s'), 10n, () => 1, NaN,
    { format: 3, revision: 0, records: [] }, { format: 3, revision: -1, records: {} },
    { format: '3', revision: 0, records: {} }, { format: 3, revision: 2 ** 53, records: {} },
  ];
  const keys = [undefined, null, 5, '', '/', 'note', bare, 'note/%', 'note/%E0%A4', `note/${'a'.repeat(1796)}`];
  const calls = [];
  for (const value of weird) {
    calls.push(
      () => validateArchive(value),
      () => mergeChanges(value, []),
      () => mergeChanges(blankArchive(), value),
      () => mergeChanges(blankArchive(), [value]),
      () => mergeChanges(blankArchive(), [{ key: 'note/a', base: 0, value }]),
      () => changesFor(value, {}),
      () => changesFor({}, value),
      () => changesFor({ 'note/a': value }, {}),
      () => changesFor({ 'note/a': null }, { 'note/a': value }),
      () => acknowledge(value, {}, blankArchive()),
      () => acknowledge({ 'day/2024-01-01': value }, { 'day/2024-01-01': value }, value),
      () => liveValues(value),
      () => checkValue('unmapped/x', value),
      () => checkValue('note/x', value),
      () => splitText(value),
      () => splitText('abc', value),
      () => equal(value, deep),
      () => canonicalText(value),
      () => recordKey('note', value),
      () => unpack(value),
    );
  }
  for (const key of keys) calls.push(() => unpack(key), () => checkValue(key, true));
  for (const call of calls) {
    try {
      call();
    } catch (error) {
      assert.equal(error.constructor, Error, `${call}: ${error}`);
      assert.ok(knownMessages.has(error.message), `${call}: ${error.message}`);
    }
  }
});
