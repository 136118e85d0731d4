import { test } from 'node:test';
import assert from 'node:assert/strict';
import { defaultData } from '../../web/lib/core.js';
import { changesFor } from '../../web/lib/backup-format.js';
import { mergeWorkspaceFile, projectWorkspace, workspaceValues } from '../../web/lib/backup-workspace.js';

const STAMP = '2025-03-04T05:06:07.000Z';

const note = (fields = {}) => ({
  id: 'n1',
  title: 'Title',
  body: 'Body',
  folder: 'Personal',
  updatedAt: '2024-05-01T08:30:00.000Z',
  passage: { book: 43, chapter: 4 },
  context: 'John 4',
  ...fields,
});
const bookmark = (book, chapter, verse, text = '') => ({ id: `${book}:${chapter}:${verse}`, book, chapter, verse, text });
const workspace = (fields = {}) => ({ ...defaultData(), ...fields });
const device = () =>
  workspace({
    settings: { version: 'kjv', fontSize: 25, theme: 'dark', showJotter: false },
    lastPassage: { book: 1, chapter: 3 },
  });

test('a workspace becomes records in a fixed order, and reflections on one verse become verse records', () => {
  const model = workspace({
    notes: [
      note({ id: 'verse:43:4:7', title: 'Well', folder: 'Verse notes', context: '' }),
      note({ id: 'verse:43:4:07', passage: null }),
    ],
    bookmarks: [bookmark(43, 4, 7, 'Jesus saith'), bookmark(1, 1, 1)],
    highlights: { '43:4:7': 'yellow' },
    progress: {
      '2024-01-01': { chapters: ['1:1', '1:2'], complete: true },
      '2024-01-02': { chapters: [], complete: false },
    },
    devotionRead: ['2024-01-03'],
    gameWins: { GEN_EASY_1: 2, GEN_EASY_2: 0 },
    hints: { '2024-01-01': 0 },
    folders: ['Personal'],
  });
  assert.deepEqual(Object.entries(workspaceValues(model)), [
    ['verse/43%3A4%3A7', 'Body'],
    ['noteinfo/reader%3Averse%3A43%3A4%3A7', { updated: '2024-05-01T08:30:00.000Z', context: '', book: 43, chapter: 4, title: 'Well', folder: 'Verse notes' }],
    ['note/verse%3A43%3A4%3A07', { title: 'Title', body: 'Body', folder: 'Personal' }],
    ['noteinfo/reader%3Averse%3A43%3A4%3A07', { updated: '2024-05-01T08:30:00.000Z', context: 'John 4', book: null, chapter: null }],
    ['bookmark/43%3A4%3A7', true],
    ['excerpt/43%3A4%3A7', 'Jesus saith'],
    ['bookmark/1%3A1%3A1', true],
    ['highlight/43%3A4%3A7', '#FFF6D0'],
    ['day/2024-01-01', true],
    ['chapter/2024-01-01%3A1%3A1', true],
    ['chapter/2024-01-01%3A1%3A2', true],
    ['devotion/2024-01-03', true],
    ['wins/GEN_EASY_1', 2],
    ['cleared/GEN_EASY_1', true],
    ['hints/2024-01-01', 0],
    ['folder/Personal', true],
  ]);
});

test('workspace items that break a record rule refuse the backup with the rule’s message', () => {
  const cases = [
    [{ highlights: { '043:4:1': 'yellow' } }, 'Invalid verse reference.'],
    [{ notes: [note({ id: '' })] }, 'Unsupported backup item.'],
    [{ notes: [note({ id: '__proto__' })] }, 'Unsupported backup item.'],
    // An unpaired surrogate has no UTF-8 form, so no record key can name it.
    [{ folders: ['Personal', 'half \uD83D'] }, 'Unsupported backup item.'],
  ];
  for (const [fields, message] of cases) {
    assert.throws(() => changesFor(workspaceValues(workspace(fields)), {}), { message }, message);
  }
});

test('records rebuild reflections, bookmarks, highlights and wins by their rules', () => {
  const current = workspace({
    notes: [note({ id: 'n2', updatedAt: '2023-01-01T00:00:00.000Z' })],
    settings: { version: 'kjv', fontSize: 21, theme: 'light', showJotter: true },
  });
  const values = {
    'verse/43%3A4%3A7': 'Whosoever drinketh',
    'note/n2': { title: 'Device copy', body: '', folder: 'Personal' },
    'note/n3': { title: 'Other', body: 'b', folder: 'F' },
    'noteinfo/mobile%3An3': { created: 1714552200000 },
    'note/n4': { title: 'Timeless', body: '', folder: 'F' },
    'noteinfo/reader%3An4': { updated: 'not a time', context: 'ctx', book: 19, chapter: 23 },
    'bookmark/1%3A1%3A1': true,
    'label/1%3A1%3A1': 'label',
    'excerpt/1%3A1%3A1': 'excerpt',
    'bookmark/1%3A1%3A2': true,
    'label/1%3A1%3A2': 'label only',
    'webhighlight/kjv%3A2%3A2%3A2': '#D6ECFF',
    'highlight/2%3A2%3A2': '#d8f9d4',
    'webhighlight/asv%3A3%3A3%3A3': '#D6ECFF',
    'webhighlight/kjv%3A4%3A4%3A4': '#d6ecff',
    'highlight/5%3A5%3A5': '#123456',
    'cleared/A': true,
    'cleared/B': true,
    'wins/B': 3,
    'wallet/w': { coins: 5 },
    'daily/d': { done: true },
    'folder/Study': true,
  };
  const result = projectWorkspace(current, values, STAMP);
  assert.deepEqual(result.notes, [
    { id: 'verse:43:4:7', title: 'Verse note (43:4:7)', body: 'Whosoever drinketh', folder: 'Verse notes', updatedAt: STAMP, passage: { book: 43, chapter: 4 }, context: '' },
    { id: 'n2', title: 'Device copy', body: '', folder: 'Personal', updatedAt: '2023-01-01T00:00:00.000Z', passage: null, context: '' },
    { id: 'n3', title: 'Other', body: 'b', folder: 'F', updatedAt: '2024-05-01T08:30:00.000Z', passage: null, context: '' },
    { id: 'n4', title: 'Timeless', body: '', folder: 'F', updatedAt: STAMP, passage: { book: 19, chapter: 23 }, context: 'ctx' },
  ]);
  assert.deepEqual(result.bookmarks.map((entry) => entry.text), ['excerpt', 'label only']);
  assert.deepEqual(result.highlights, { '2:2:2': 'green', '4:4:4': 'blue' });
  assert.deepEqual(result.gameWins, { A: 1, B: 3 });
  assert.deepEqual(result.folders, ['Personal', 'Study']);
  assert.deepEqual(result.settings, current.settings);
  assert.notEqual(result.settings, current.settings);
  assert.equal(projectWorkspace(current, { 'note/x': values['note/n4'] }).notes[0].updatedAt, '1970-01-01T00:00:00.000Z');
});

test('projection refuses bad keys and records the workspace cannot hold', () => {
  const cases = [
    [{ 'note/a b': { title: '', body: '', folder: '' } }, 'Unsupported backup item.'],
    [{ nokind: true }, 'Invalid backup item identifier.'],
    [{ 'chapter/2024-13-01%3A1%3A1': true }, 'Invalid reading progress.'],
    [{ 'note/x': { title: 'x'.repeat(10001), body: '', folder: '' } }, 'Invalid text in backup.'],
    [null, 'Unsupported backup format.'],
  ];
  for (const [values, message] of cases) {
    assert.throws(() => projectWorkspace(device(), values, STAMP), { message }, message);
  }
  const notes = {};
  for (let index = 0; index < 10001; index += 1) notes[`note/n${index}`] = { title: '', body: '', folder: '' };
  assert.throws(() => projectWorkspace(device(), notes, STAMP), { message: 'Invalid backup records.' });
});

test('merging a file keeps the device’s items and settings, copies differing reflections once, and raises wins', () => {
  const current = device();
  Object.assign(current, {
    notes: [note({ id: 'shared', body: 'device body' }), note({ id: 'verse:1:1:1', body: 'device verse' })],
    highlights: { '1:1:1': 'yellow' },
    gameWins: { A: 2, B: 9 },
    bookmarks: [bookmark(1, 1, 1, 'device text')],
    folders: ['Personal', 'Mine'],
  });
  const file = workspace({
    notes: [note({ id: 'shared', title: 'File', body: 'file body' }), note({ id: 'verse:1:1:1', body: 'file verse' }), note({ id: 'only-file' })],
    highlights: { '1:1:1': 'blue', '1:1:2': 'pink' },
    gameWins: { A: 5, B: 1 },
    bookmarks: [bookmark(1, 1, 1, 'file text')],
    folders: ['Personal', 'Theirs'],
  });
  const merged = mergeWorkspaceFile(current, file);
  const byId = new Map(merged.notes.map((entry) => [entry.id, entry]));
  assert.equal(byId.get('shared').body, 'device body');
  assert.equal(byId.get('verse:1:1:1').body, 'device verse');
  const copies = merged.notes.filter((entry) => entry.id.startsWith('recovered-'));
  assert.deepEqual(
    copies.map(({ title, body, folder, passage, context }) => ({ title, body, folder, passage, context })),
    [
      { title: 'File', body: 'file body', folder: 'Personal', passage: null, context: '' },
      { title: 'Verse note (1:1:1)', body: 'file verse', folder: 'Restored notes', passage: null, context: '' },
    ],
  );
  assert.ok(byId.has('only-file'));
  assert.deepEqual(merged.highlights, { '1:1:1': 'yellow', '1:1:2': 'pink' });
  assert.deepEqual(merged.gameWins, { A: 5, B: 9 });
  assert.equal(merged.bookmarks[0].text, 'device text');
  assert.deepEqual(merged.folders, ['Personal', 'Mine', 'Theirs']);
  assert.deepEqual([merged.settings, merged.lastPassage], [current.settings, current.lastPassage]);
  assert.equal(mergeWorkspaceFile(merged, file).notes.length, merged.notes.length);
});

test('a merged union over the record limits is refused', () => {
  const notes = (prefix) => Array.from({ length: 6000 }, (_, index) => note({ id: `${prefix}${index}` }));
  assert.throws(() => mergeWorkspaceFile(workspace({ notes: notes('a') }), workspace({ notes: notes('b') })), {
    message: 'Invalid backup records.',
  });
});
