// The daily devotions as written (content/devotions/<yyyy-mm>.json, one file
// per month) and as served (web/data/devotions.json). A month file holds every
// field of a devotion except the quoted Scripture, the day number and the
// byline: each passage is written as its reference alone and the hymn as its
// number. The builder quotes every passage from the built King James text, so
// no verse is ever typed by hand, and writes the hymn suggestion as
// "<title> #<number>" from data/hymns.json.

import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { reference } from '../../web/lib/core/references.js';
import { datesOfMonth } from '../../tools/content/challenges.js';
import { readMonthFiles } from '../../tools/content/month-files.js';
import { scriptureText } from '../../tools/content/scripture-quotes.js';

export const root = fileURLToPath(new URL('../../', import.meta.url));
export { datesOfMonth };
export const monthsDir = join(root, 'content/devotions');
export const outputPath = join(root, 'web/data/devotions.json');

export const YEAR = 2026;
export const AUTHOR = 'Vellumwise';
/** Hymn suggestions name hymns 1 to 91 of the collection. */
export const LAST_SUGGESTED_HYMN = 91;

/** Lengths of the served texts, in UTF-16 code units. */
export const limits = Object.freeze({
  title: [11, 40],
  theme: [14, 35],
  opening_thought: [182, 501],
  scriptureText: [21, 365],
  declaration: [64, 177],
});

/** The fields of a month file's entry, in order. */
export const SOURCE_FIELDS = ['date', 'title', 'theme', 'opening_thought', 'scriptures', 'message', 'hymn', 'prayer', 'declaration'];
/** The fields of a served entry, in order. */
export const ENTRY_FIELDS = ['id', 'date', 'title', 'theme', 'opening_thought', 'scriptures', 'message',
  'hymn_suggestions', 'prayer', 'declaration', 'author'];

/**
 * The month files in ascending order.
 * @returns {{ month: string, path: string, entries: object[] }[]}
 */
export function readMonths(dir = monthsDir) {
  return readMonthFiles(dir).map(({ month, name, path, value }) => {
    if (!Array.isArray(value)) throw new Error(`${name}: a month file is a list of devotions`);
    return { month, path, entries: value };
  });
}

/** The prayer is a list of lines from January to April and one text from May on. */
export const prayerIsList = (date) => Number(date.slice(5, 7)) <= 4;

/**
 * Turns the month files into the served list, quoting each passage from the
 * King James text and naming each hymn by its title and number.
 * @param {{ entries: object[] }[]} months
 * @param {object[]} books the book catalogue
 * @param {(book: number) => object} kjv the King James text by book number
 * @param {{ id: number, number: number, title: string }[]} hymns
 */
export function buildDevotions(months, books, kjv, hymns) {
  const devotions = [];
  for (const { entries } of months) {
    for (const entry of entries) {
      const where = entry?.date ?? '(no date)';
      const hymn = hymns.find((candidate) => candidate.number === entry.hymn);
      if (!hymn) throw new Error(`${where}: no hymn bears the number ${entry.hymn}`);
      if (!Array.isArray(entry.scriptures)) throw new Error(`${where}: scriptures must be a list of references`);
      devotions.push({
        id: Number(String(entry.date).slice(8, 10)),
        date: entry.date,
        title: entry.title,
        theme: entry.theme,
        opening_thought: entry.opening_thought,
        scriptures: entry.scriptures.map((ref) => {
          try {
            return { reference: ref, text: scriptureText(books, kjv, ref) };
          } catch (error) {
            throw new Error(`${where}: ${error.message}`);
          }
        }),
        message: entry.message,
        hymn_suggestions: [`${hymn.title} #${hymn.number}`],
        prayer: entry.prayer,
        declaration: entry.declaration,
        author: AUTHOR,
      });
    }
  }
  return devotions;
}

/** The served file's text: two-space JSON with a final line feed. */
export const formatDevotions = (devotions) => `${JSON.stringify(devotions, null, 2)}\n`;

/**
 * The verses a reference covers, as "book:chapter" and the first and last verse.
 * @returns {{ chapter: string, first: number, last: number } | null}
 */
export function passageSpan(books, ref) {
  const parsed = reference(books, ref);
  if (!parsed || parsed.verse === null) return null;
  return { chapter: `${parsed.book}:${parsed.chapter}`, first: parsed.verse, last: parsed.endVerse ?? parsed.verse };
}
