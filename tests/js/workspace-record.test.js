import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  defaultData,
  validateData,
  dateKey,
  parseDate,
  shiftDate,
  highlightPalette,
  VERSIONS,
  STORAGE_KEY,
} from '../../web/lib/core.js';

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
const bookmark = (fields = {}) => ({ id: '43:4:7', book: 43, chapter: 4, verse: 7, text: 'Jesus saith', ...fields });
const record = (fields = {}) => ({ ...defaultData(), ...fields });
const withNote = (fields) => record({ notes: [note(fields)] });
const withoutField = (object, field) => {
  const copy = { ...object };
  delete copy[field];
  return copy;
};

test('the constant tables keep their names, values and order', () => {
  assert.equal(STORAGE_KEY, 'vellumwise.desktop.v1');
  assert.deepEqual(Object.keys(highlightPalette), [
    'yellow', 'green', 'blue', 'pink', 'purple', 'apricot', 'turquoise', 'coral', 'periwinkle', 'silver',
  ]);
  assert.equal(highlightPalette.periwinkle, '#ADB9F2');
  assert.deepEqual(Object.keys(VERSIONS), ['kjv', 'asv', 'web', 'ylt']);
  assert.equal(VERSIONS.ylt, 'Young’s Literal Translation');
});

test('defaultData gives fresh objects with every default in field order', () => {
  const first = defaultData();
  assert.deepEqual(Object.keys(first), [
    'schema', 'notes', 'bookmarks', 'highlights', 'progress', 'devotionRead',
    'gameWins', 'hints', 'folders', 'settings', 'lastPassage',
  ]);
  assert.deepEqual(first.folders, ['Personal', 'Sermon notes', 'Prayer journal']);
  assert.deepEqual(first.settings, { version: 'kjv', fontSize: 21, theme: 'light', showJotter: true });
  assert.deepEqual(first.lastPassage, { book: 43, chapter: 4 });
  first.folders.push('x');
  first.lastPassage.book = 1;
  first.settings.theme = 'dark';
  assert.deepEqual(defaultData(), validateData(defaultData()));
  assert.deepEqual(defaultData().folders.length, 3);
});

test('validateData refuses bad records with the first failure’s message', () => {
  const cases = [
    ['a schema held as text', record({ schema: '1' }), 'This is not a Vellumwise desktop backup.'],
    ['a list', [], 'This is not a Vellumwise desktop backup.'],
    ['null', null, 'This is not a Vellumwise desktop backup.'],
    ['a number', 5, 'This is not a Vellumwise desktop backup.'],
    ['no bookmarks field', withoutField(record(), 'bookmarks'), 'Invalid backup records.'],
    ['notes as an object', record({ notes: {} }), 'Invalid backup records.'],
    ['10,001 notes', record({ notes: Array.from({ length: 10001 }, () => null) }), 'Invalid backup records.'],
    ['10,001 bookmarks, checked before any note', record({ notes: [null], bookmarks: Array(10001).fill(null) }), 'Invalid backup records.'],
    ['a note on 29 February 2023', withNote({ updatedAt: '2023-02-29T10:00:00.000Z' }), 'Invalid note.'],
    ['an updatedAt of 41 characters', withNote({ updatedAt: '2024-05-01T08:30:00.000Z'.padEnd(41, '0') }), 'Invalid text in backup.'],
    ['a note without id', record({ notes: [withoutField(note(), 'id')] }), 'Invalid text in backup.'],
    ['a note without updatedAt', record({ notes: [withoutField(note(), 'updatedAt')] }), 'Invalid note.'],
    ['a null note', record({ notes: [null] }), 'Invalid note.'],
    ['a note as a list', record({ notes: [[]] }), 'Invalid note.'],
    ['an id of 151', withNote({ id: 'x'.repeat(151) }), 'Invalid text in backup.'],
    ['a title of 10,001', withNote({ title: 'x'.repeat(10001) }), 'Invalid text in backup.'],
    ['a numeric folder', withNote({ folder: 7 }), 'Invalid text in backup.'],
    ['a context of 501', withNote({ context: 'x'.repeat(501) }), 'Invalid text in backup.'],
    ['a bookmark with verse 177', record({ bookmarks: [bookmark({ verse: 177 })] }), 'Invalid bookmark.'],
    ['a bookmark with chapter 1.5', record({ bookmarks: [bookmark({ chapter: 1.5 })] }), 'Invalid bookmark.'],
    ['a bookmark with book as text', record({ bookmarks: [bookmark({ book: '43' })] }), 'Invalid bookmark.'],
    ['a null bookmark', record({ bookmarks: [null] }), 'Invalid bookmark.'],
    ['a bookmark without text', record({ bookmarks: [withoutField(bookmark(), 'text')] }), 'Invalid text in backup.'],
    ['a bookmark text of 3,001', record({ bookmarks: [bookmark({ text: 'x'.repeat(3001) })] }), 'Invalid text in backup.'],
    ['a gold highlight', record({ highlights: { '43:4:1': 'gold' } }), 'Invalid highlight.'],
    ['a highlight key 043:4:1', record({ highlights: { '043:4:1': 'yellow' } }), 'Invalid highlight.'],
    ['a highlight named after Object’s prototype', record({ highlights: { '1:1:1': 'constructor' } }), 'Invalid highlight.'],
    ['a __proto__ highlight key', record({ highlights: JSON.parse('{"__proto__":"yellow"}') }), 'Invalid highlight.'],
    ['a progress key 2024-13-01', record({ progress: { '2024-13-01': { chapters: [] } } }), 'Invalid reading progress.'],
    ['a progress day that is null', record({ progress: { '2024-01-01': null } }), 'Invalid reading progress.'],
    ['a progress chapter of 1:1:1', record({ progress: { '2024-01-01': { chapters: ['1:1:1'] } } }), 'Invalid reading progress.'],
    ['1,190 progress chapters', record({ progress: { '2024-01-01': { chapters: Array(1190).fill('1:1') } } }), 'Invalid reading progress.'],
  ];
  for (const [name, input, message] of cases) {
    assert.throws(() => validateData(input), { message }, name);
  }
});

test('validateData keeps limits that are exactly reached', () => {
  const notes = Array.from({ length: 10000 }, (_, index) => note({ id: `n${index}` }));
  assert.equal(validateData(record({ notes })).notes.length, 10000);
  const atLimits = note({
    id: 'i'.repeat(150),
    title: 't'.repeat(10000),
    folder: 'f'.repeat(500),
    updatedAt: '2024-05-01'.padEnd(40, 'x'),
    context: 'c'.repeat(500),
  });
  assert.deepEqual(validateData(record({ notes: [atLimits] })).notes[0], atLimits);
  const chapters = Array.from({ length: 1189 }, (_, index) => `${1 + Math.floor(index / 150)}:${index % 150}`);
  assert.equal(validateData(record({ progress: { '2024-01-01': { chapters } } })).progress['2024-01-01'].chapters.length, 1189);
});

test('validateData drops, rebuilds or resets what is merely unusable', () => {
  const result = validateData({
    schema: 1,
    notes: [
      { ...note({ context: 5, passage: { book: 67, chapter: 1 } }), extra: true },
      note({ passage: { book: 1, chapter: 2, verse: 3 } }),
    ],
    bookmarks: [bookmark({ id: '1:1:2', book: 1, chapter: 1, verse: 1 }), bookmark({ id: 'ignored' })],
    highlights: { '0:0:0': 'silver', '43:4:1': 'yellow' },
    progress: { '2024-01-01': { chapters: ['43:4', '43:4', '1:1'], complete: 'true' }, '2024-01-02': { chapters: [], complete: true } },
    devotionRead: ['2024-01-01', '2024-01-01', '2024-02-30', 5, null],
    gameWins: JSON.parse('{"GEN_EASY_1":2,"x":-1,"y":1.5,"z":100000001,"__proto__":1,"constructor":3,"prototype":4}'),
    hints: { '2024-01-01': 3, ['k'.repeat(99)]: 1, ['k'.repeat(100)]: 1, big: 1e300 },
    folders: ['Prayer journal', 'Personal', '', 7, 'Prayer journal', 'x'.repeat(101)],
    settings: { version: 'niv', fontSize: '25', theme: 'Dark', showJotter: 0 },
    lastPassage: { book: 43, chapter: 151 },
    exportedAt: '2024-05-01T08:30:00.000Z',
    application: 'Vellumwise',
  });
  assert.equal(result.notes[0].context, '');
  assert.equal(result.notes[0].passage, null);
  assert.equal('extra' in result.notes[0], false);
  assert.deepEqual(result.notes[1].passage, { book: 1, chapter: 2 });
  assert.deepEqual(result.bookmarks.map((entry) => entry.id), ['1:1:1', '43:4:7']);
  assert.deepEqual(result.highlights, { '0:0:0': 'silver', '43:4:1': 'yellow' });
  assert.deepEqual(result.progress, {
    '2024-01-01': { chapters: ['43:4', '1:1'], complete: false },
    '2024-01-02': { chapters: [], complete: true },
  });
  assert.deepEqual(result.devotionRead, ['2024-01-01']);
  assert.deepEqual(result.gameWins, { GEN_EASY_1: 2 });
  assert.equal(Object.getPrototypeOf(result.gameWins), Object.prototype);
  assert.deepEqual(result.hints, { '2024-01-01': 3, ['k'.repeat(99)]: 1 });
  assert.deepEqual(result.folders, ['Personal', 'Prayer journal']);
  assert.deepEqual(result.settings, { version: 'kjv', fontSize: 25, theme: 'light', showJotter: true });
  assert.deepEqual(result.lastPassage, { book: 43, chapter: 4 });
  assert.equal('exportedAt' in result, false);
});

test('validateData reads the reader settings field by field', () => {
  const cases = [
    [{ fontSize: 40 }, 30],
    [{ fontSize: 12 }, 17],
    [{ fontSize: '25' }, 25],
    [{ fontSize: 0 }, 21],
    [{ fontSize: 22.5 }, 22.5],
    [{ fontSize: 'large' }, 21],
    [{ fontSize: '0x19' }, 21],
    [{ fontSize: ' +2.5e1 ' }, 25],
    [{ fontSize: '25.' }, 25],
    [{ fontSize: '.25e2' }, 25],
    [{ fontSize: '2.5.1' }, 21],
    [{ fontSize: '1e' }, 21],
    [{ fontSize: true }, 21],
    [{ fontSize: [25] }, 21],
    [{ fontSize: 1e308 * 10 }, 30],
    [{}, 21],
  ];
  for (const [settings, fontSize] of cases) {
    assert.equal(validateData(record({ settings })).settings.fontSize, fontSize, JSON.stringify(settings));
  }
  assert.deepEqual(validateData(record({ settings: null })).settings, defaultData().settings);
  assert.deepEqual(validateData(record({ settings: { version: 'ylt', theme: 'dark', showJotter: false } })).settings, {
    version: 'ylt', fontSize: 21, theme: 'dark', showJotter: false,
  });
  assert.deepEqual(validateData(record({ folders: [] })).folders, ['Personal']);
  assert.deepEqual(validateData(withoutField(record(), 'folders')).folders, ['Personal', 'Sermon notes', 'Prayer journal']);
});

// A stored or imported record is read at start: a long text of digits must not
// freeze the page (the guard only ends a hang; it measures no speed).
test('validateData reads a long run of digits that is not a number at once', { timeout: 60000 }, () => {
  const digits = '1'.repeat(200000);
  for (const fontSize of [`${digits}x`, `${digits}.${digits}x`, `${digits}e${digits}x`, ` ${digits} x`]) {
    assert.equal(validateData(record({ settings: { fontSize } })).settings.fontSize, 21);
  }
  assert.equal(validateData(record({ settings: { fontSize: `${digits}` } })).settings.fontSize, 30);
});

test('validateData is idempotent, never changes its input and shares nothing with it', () => {
  const inputs = [
    defaultData(),
    {
      schema: 1,
      notes: [note(), note({ id: 'n2', passage: null, context: undefined })],
      bookmarks: [bookmark()],
      highlights: { '43:4:7': 'pink' },
      progress: { '2024-02-29': { chapters: ['43:4'], complete: true } },
      devotionRead: ['2024-02-29'],
      gameWins: { GEN_EASY_1: 1 },
      hints: { '2024-02-29': 2 },
      folders: ['Sermon notes'],
      settings: { version: 'web', fontSize: 17.5, theme: 'dark', showJotter: false },
      lastPassage: { book: 19, chapter: 119 },
    },
    { schema: 1, notes: [], bookmarks: [], highlights: [], progress: 'x', settings: 'x', folders: null },
  ];
  for (const input of inputs) {
    const before = structuredClone(input);
    const once = validateData(input);
    assert.deepEqual(input, before, 'the input is unchanged');
    assert.deepEqual(validateData(once), once);
    const seen = new Set();
    const collect = (value) => {
      if (typeof value !== 'object' || value === null) return;
      seen.add(value);
      Object.values(value).forEach(collect);
    };
    collect(input);
    const shared = [];
    const check = (value) => {
      if (typeof value !== 'object' || value === null) return;
      if (seen.has(value)) shared.push(value);
      Object.values(value).forEach(check);
    };
    check(once);
    assert.deepEqual(shared, [], 'no object is shared with the input');
  }
});

test('parseDate accepts real dates only and shiftDate rolls over months and years', () => {
  for (const key of ['2024-02-29', '1000-01-01', '9999-12-31']) {
    assert.equal(dateKey(parseDate(key)), key);
    assert.equal(parseDate(key).getHours(), 12);
  }
  for (const key of ['2023-02-29', '2024-2-29', '0999-01-01', '2024-00-10', '2024-13-01', '2024-01-00', '2024-01-32', ' 2024-01-01', 2024, null]) {
    assert.equal(parseDate(key), null, String(key));
  }
  assert.equal(shiftDate('2024-02-28', 1), '2024-02-29');
  assert.equal(shiftDate('2024-03-01', -1), '2024-02-29');
  assert.equal(shiftDate('2024-12-31', 1), '2025-01-01');
  assert.equal(shiftDate('2025-01-01', 365), '2026-01-01');
  assert.equal(dateKey(new Date(2024, 0, 5, 23, 59)), '2024-01-05');
});
