// The search's scan over texts lower-cased once per book must find exactly
// what lower-casing every verse on each search finds: the same verses in the
// same order, over the whole of two built translations (one with curly quotes
// and line breaks), for queries in any case and with letters outside ASCII.
// The translation files come from <build>/web-generated/data
// (VELLUMWISE_BUILD_DIR names another build folder than build/).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { collectLoweredMatches, collectMatches, lowerCaseBook, lowersLikeDefault } from '../../web/lib/core.js';

const root = fileURLToPath(new URL('../..', import.meta.url));
const dataDir = join(resolve(root, process.env.VELLUMWISE_BUILD_DIR ?? 'build'), 'web-generated/data');
const books = JSON.parse(readFileSync(join(root, 'web/data/books.json'), 'utf8'));

const queries = [
  'lord',
  'LORD',
  'Still Waters',
  'the',
  ', and',
  'x',
  'zzz',
  'the lord’s',
  'LORD’S',
  'YAHWEH’S',
  '“i am',
  'JESUS SAID, “',
  ',\nnor', // a phrase across the line break of a poetic verse
  'İsrael', // dotted capital I: lower-cases to i and a combining dot
  'ΣΟΦΊΑ', // Greek capitals, final sigma
  'STRAẞE',
  'ﬁre', // a ligature that lower-casing leaves alone
  'Égypt',
  'behold—',
];

// Queries each translation must find verses for, so that the comparison is
// not only of two empty lists.
const mustFind = { kjv: ['LORD', 'Still Waters', ', and'], web: ['YAHWEH’S', '“i am', ',\nnor'] };

for (const code of ['kjv', 'web']) {
  test(`a scan of lower-cased ${code.toUpperCase()} books finds what lower-casing each verse finds`, () => {
    const texts = books.map(({ id }) => {
      const file = join(dataDir, code, `${id}.json`);
      assert.ok(existsSync(file), `${file} is missing: build the target scripture-data first`);
      return JSON.parse(readFileSync(file, 'utf8'));
    });
    const lowered = books.map((entry, index) => lowerCaseBook(texts[index], entry));
    const found = new Map();
    for (const query of queries) {
      const needle = query.toLocaleLowerCase();
      const before = [];
      const after = [];
      books.forEach((entry, index) => {
        collectMatches(texts[index], entry, needle, before);
        collectLoweredMatches(texts[index], lowered[index], entry, needle, after);
      });
      assert.deepEqual(after, before, `“${query}” in ${code}`);
      found.set(query, before.length);
    }
    for (const query of mustFind[code]) assert.ok(found.get(query) > 0, `“${query}” finds nothing in ${code}`);
  });
}

test('a book missing a chapter and holding an empty verse is scanned like before', () => {
  const entry = { id: 7, chapters: 3 };
  const text = {
    1: [{ verse: 1, text: 'Ye shall know the TRUTH' }, { verse: 2, text: '' }],
    3: [{ verse: 1, text: 'and the truth shall make you free' }],
  };
  const lowered = lowerCaseBook(text, entry);
  for (const needle of ['truth', 'free', 'ye', ' ']) {
    const before = [];
    const after = [];
    collectMatches(text, entry, needle, before);
    collectLoweredMatches(text, lowered, entry, needle, after);
    assert.deepEqual(after, before, needle);
  }
  const hits = [];
  collectLoweredMatches(text, lowered, entry, 'truth', hits);
  assert.deepEqual(
    hits.map((hit) => `${hit.chapter}:${hit.verse}`),
    ['1:1', '3:1'],
  );
});

// Every code point of the first three planes, alone, before a combining dot
// above and before a combining grave: the contexts that case rules look at.
const everyLetter = (() => {
  const alone = [];
  for (let code = 0; code < 0x30000; code += 1) {
    if (code < 0xd800 || code > 0xdfff) alone.push(String.fromCodePoint(code));
  }
  return [alone.join(' '), alone.join('\u0307 '), alone.join('\u0300 '), alone.join('')];
})();

test('the default lower-casing stands in for the locale’s exactly where they agree on every text', () => {
  const locales = ['en', 'en-GB', 'de', 'fr', 'nl', 'el', 'ga', 'hy', 'he', 'ar', 'ru', 'uk', 'pl', 'cs', 'es', 'pt',
    'it', 'sv', 'fi', 'hu', 'ro', 'ka', 'zh', 'ja', 'ko', 'hi', 'th', 'vi', 'und', 'tr', 'az', 'lt', 'tr-CY', 'lt-LT'];
  const differing = locales.filter((locale) => !lowersLikeDefault(locale));
  assert.deepEqual(differing, ['tr', 'az', 'lt', 'tr-CY', 'lt-LT']);
  for (const locale of locales) {
    const same = everyLetter.every((text) => text.toLocaleLowerCase(locale) === text.toLowerCase());
    assert.equal(same, lowersLikeDefault(locale), locale);
  }
});
