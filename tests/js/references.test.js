import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Worker } from 'node:worker_threads';
import { normalize, bookByName, reference, passageKey } from '../../web/lib/core.js';
import { seededRandom } from './seeded-random.js';

const books = JSON.parse(readFileSync(new URL('../../web/data/books.json', import.meta.url), 'utf8'));
const ref = (book, chapter, verse = null, endVerse = null) => ({ book, chapter, verse, endVerse });

test('the catalogue lists 66 books, 1,189 chapters, with ids and abbreviations by rule', () => {
  assert.equal(books.length, 66);
  assert.equal(books.reduce((sum, entry) => sum + entry.chapters, 0), 1189);
  books.forEach((entry, index) => {
    assert.deepEqual(Object.keys(entry), ['id', 'name', 'abbrev', 'chapters']);
    assert.equal(entry.id, index + 1);
  });
  const abbrev = (name) => books.find((entry) => entry.name === name).abbrev;
  assert.deepEqual(
    ['Genesis', '1 Samuel', '2 Kings', 'Job', 'Song of Solomon', 'Philippians', 'Philemon', '1 John'].map(abbrev),
    ['Gene', '1sam', '2kin', 'Job', 'Song', 'Phil', 'Phil', '1joh'],
  );
  assert.equal(books[18].name, 'Psalms');
  assert.equal(books[18].chapters, 150);
});

test('reference parses typed references as the grammar gives them', () => {
  const cases = [
    ['John 3:16', ref(43, 3, 16)],
    ['  John 3 : 16  ', ref(43, 3, 16)],
    ['john 03:016', ref(43, 3, 16)],
    ['John3:16', ref(43, 3, 16)],
    ['John 3:16 (KJV)', ref(43, 3, 16)],
    ['John 3:16(xyz)', ref(43, 3, 16)],
    ['1 John 4:7-8', ref(62, 4, 7, 8)],
    ['John 3:16\u201318', ref(43, 3, 16, 18)],
    ['John 3:16 \u2013 16', ref(43, 3, 16, 16)],
    ['Psalm 23', ref(19, 23)],
    ['psalms 23', ref(19, 23)],
    ['PSALMS 23', ref(19, 23)],
    ['Psalm 119:176', ref(19, 119, 176)],
    ['Song 2', ref(22, 2)],
    ['Song of Solomon 8', ref(22, 8)],
    ['Phil 4:13', ref(50, 4, 13)],
    ['Philemon 1', ref(57, 1)],
    ['1John 3', ref(62, 3)],
    ['1joh 3', ref(62, 3)],
    ['John 3:99', ref(43, 3, 99)],
    ['Gen 1', null],
    ['Rev 1', null],
    ['1 Jn 3', null],
    ['John 22', null],
    ['John 0', null],
    ['John 3:0', null],
    ['John 3:18-16', null],
    ['John 316', null],
    ['John 3 16', null],
    ['Isaiah 43:18 19 (KJV)', null],
    ['Genesis 1:1-3:5', null],
    ['John', null],
    ['John 3:16- ', null],
    ['John 3:16 (NIV 2011)', null],
    ['John 3:16 (KJV', null],
    ['John 3-5', null],
    ['12', null],
    ['', null],
    ['John\n3:16', ref(43, 3, 16)],
    ['Jo\nhn 3:16', null],
    ['John 99999999999999999999', null],
    ['<b>John</b> 3', null],
    ['__proto__ 1', null],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual(reference(books, text), expected, `reference(${JSON.stringify(text)})`);
  }
});

test('reference reads every short text as the written grammar does', () => {
  // The grammar as one pattern: fine for short texts, quadratic on long ones.
  const grammar = /^(.+?)\s*(\d+)(?:\s*:\s*(\d+)(?:\s*[-\u2013]\s*(\d+))?)?(?:\s*\([A-Za-z]+\))?$/;
  const expected = (text) => {
    const match = grammar.exec(text.trim());
    if (!match) return null;
    const entry = bookByName(books, match[1]);
    const [chapter, verse, endVerse] = [match[2], match[3], match[4]].map((part) => (part === undefined ? null : Number(part)));
    if (!entry || chapter < 1 || chapter > entry.chapters) return null;
    if ((verse !== null && verse < 1) || (endVerse !== null && endVerse < verse)) return null;
    return { book: entry.id, chapter, verse, endVerse };
  };
  const starts = ['John', '1 John', 'Job', 'Psalm', '1', 'x', ''];
  const pieces = ['John', 'Job', '1', '3', '16', '0', ' ', '  ', ':', '-', '\u2013', '(KJV)', '(', ')', 'x', '\n', '\t', '\u00a0', 'Psalm '];
  const random = seededRandom(3101);
  let references = 0;
  for (let round = 0; round < 20000; round += 1) {
    let text = starts[Math.floor(random() * starts.length)];
    const count = 1 + Math.floor(random() * 8);
    for (let i = 0; i < count; i += 1) text += pieces[Math.floor(random() * pieces.length)];
    const want = expected(text);
    if (want) references += 1;
    assert.deepEqual(reference(books, text), want, `reference(${JSON.stringify(text)})`);
  }
  assert.ok(references > 500, `only ${references} texts were references`);
});

// Long texts once took seconds to minutes (the parse grew with the square of
// the length). They are read in a worker so that a return of that fault fails
// after a generous limit instead of hanging the suite.
test('reference reads long texts in one pass', async () => {
  const long = 400_000;
  const cases = [
    ['7'.repeat(long) + 'x', null],
    ['7'.repeat(long), null],
    ['John' + ' '.repeat(long) + '3:16', ref(43, 3, 16)],
    ['John 3:' + '0'.repeat(long) + '16', ref(43, 3, 16)],
    ['John 3:16 (' + 'K'.repeat(long) + ')', ref(43, 3, 16)],
    ['x'.repeat(long) + ' 3:16-18', null],
    ['1 ' + ':1'.repeat(long), null],
    ['John 3:16' + ' -'.repeat(long), null],
  ];
  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     import(workerData.core).then(({ reference }) =>
       parentPort.postMessage(workerData.texts.map((text) => reference(workerData.books, text))));`,
    { eval: true, workerData: { core: new URL('../../web/lib/core.js', import.meta.url).href, books, texts: cases.map(([text]) => text) } },
  );
  let limit;
  try {
    const results = await Promise.race([
      new Promise((resolve, reject) => {
        worker.once('message', resolve);
        worker.once('error', reject);
      }),
      new Promise((_, reject) => {
        limit = setTimeout(() => reject(new Error('the long texts were not read within 60 s')), 60_000);
      }),
    ]);
    cases.forEach(([text, expected], index) =>
      assert.deepEqual(results[index], expected, `reference(${JSON.stringify(text.slice(0, 20))}…)`),
    );
  } finally {
    clearTimeout(limit);
    await worker.terminate();
  }
});

test('bookByName matches names first, then exact abbreviations only', () => {
  const cases = [
    ['Psalm', 19],
    ['psalms', 19],
    ['Phil', 50],
    ['philemon', 57],
    ['Gene', 1],
    ['GENESIS', 1],
    ['1 samuel', 9],
    ['1Sam', 9],
    ['song-of-solomon', 22],
    ['Gen', undefined],
    ['Jn', undefined],
    ['', undefined],
    ['constructor', undefined],
  ];
  for (const [name, id] of cases) assert.equal(bookByName(books, name)?.id, id, `bookByName(${JSON.stringify(name)})`);
});

test('normalize keeps only lower-case ASCII letters and digits and reads psalms as psalm', () => {
  assert.equal(normalize('Song of Solomon'), 'songofsolomon');
  assert.equal(normalize('1 Thessalonians'), '1thessalonians');
  assert.equal(normalize('Psalms'), 'psalm');
  assert.equal(normalize('Psalms 1'), 'psalms1');
  assert.equal(normalize('Ésaïe'), 'sae');
});

test('passageKey joins book number and chapter with a colon', () => {
  assert.equal(passageKey(43, 4), '43:4');
  assert.equal(passageKey(19, 150), '19:150');
});
