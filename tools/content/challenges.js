// The daily challenges as written (content/challenges/<yyyy-mm>.json, one file
// per month) and as served (web/data/challenges.json). The month files hold
// every field of a challenge but the quoted verse, plus the Strong's number of
// each word study; the build fills `scriptureText` with the King James words of
// `scriptureRef`, taken from the built translation files, and drops `strongs`.

import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readMonthFiles } from './month-files.js';
import { scriptureText } from './scripture-quotes.js';

export { booksPath, kjvReader, readBooks, scriptureText } from './scripture-quotes.js';

export const root = fileURLToPath(new URL('../../', import.meta.url));
export const monthsDir = join(root, 'content/challenges');
export const outputPath = join(root, 'web/data/challenges.json');

/** The first and last date of the published year of challenges. */
export const FIRST_DATE = '2025-12-27';
export const LAST_DATE = '2026-12-31';
export const LAST_MONTH = LAST_DATE.slice(0, 7);

/** The fields of a challenge and of its word study, in the order the file writes them. */
export const CHALLENGE_FIELDS = ['date', 'id', 'title', 'theme', 'gridSize', 'words', 'wisdom'];
export const WISDOM_FIELDS = ['id', 'word', 'originalText', 'language', 'pronunciation', 'basicMeaning',
  'deepMeaning', 'scriptureRef', 'scriptureText', 'application'];
/** The authoring form: the same, without the quoted verse and with the Strong's number. */
export const SOURCE_WISDOM_FIELDS = ['id', 'strongs', ...WISDOM_FIELDS.filter((field) => field !== 'id' && field !== 'scriptureText')];

/**
 * The month files in ascending order.
 * @param {string} [dir]
 * @returns {{ month: string, path: string, days: Record<string, any> }[]}
 */
export function readMonths(dir = monthsDir) {
  return readMonthFiles(dir).map(({ month, path, value }) => ({ month, path, days: /** @type {any} */ (value) }));
}

/**
 * Every date key from `first` to `last`, both included.
 * @param {string} first
 * @param {string} last
 */
export function datesBetween(first, last) {
  const dates = [];
  const day = new Date(`${first}T12:00:00Z`);
  for (;;) {
    const key = day.toISOString().slice(0, 10);
    if (key > last) return dates;
    dates.push(key);
    day.setUTCDate(day.getUTCDate() + 1);
  }
}

/**
 * The dates a month file must hold: the whole month, cut to the published year.
 * @param {string} month 'yyyy-mm'
 */
export function datesOfMonth(month) {
  const [year, number] = month.split('-').map(Number);
  const lastDay = new Date(Date.UTC(year, number, 0)).getUTCDate();
  return datesBetween(`${month}-01`, `${month}-${String(lastDay).padStart(2, '0')}`)
    .filter((date) => date >= FIRST_DATE && date <= LAST_DATE);
}

/** The challenge id of a date: daily_2026_01_01. */
export const challengeId = (date) => `daily_${date.replaceAll('-', '_')}`;

/** An object with the given keys first, in that order, then any others. */
function ordered(record, fields) {
  const result = {};
  for (const field of fields) if (field in record) result[field] = record[field];
  for (const field of Object.keys(record)) if (!(field in result)) result[field] = record[field];
  return result;
}

/**
 * The served file from the month files: every challenge in ascending date
 * order, its word study with the quoted verse and without the Strong's number.
 * @param {{ month: string, days: Record<string, any> }[]} months
 * @param {import('../../web/lib/core/references.js').BookEntry[]} books
 * @param {(book: number) => Record<string, { verse: number, text: string }[]>} kjv
 * @returns {Record<string, any>}
 */
export function buildChallenges(months, books, kjv) {
  const entries = [];
  for (const { month, days } of months) {
    for (const [date, day] of Object.entries(days)) {
      if (!day || typeof day !== 'object' || !day.wisdom || typeof day.wisdom !== 'object') {
        throw new Error(`${month}: ${date} has no word study`);
      }
      const { strongs, ...study } = day.wisdom;
      let text;
      try {
        text = scriptureText(books, kjv, study.scriptureRef);
      } catch (error) {
        throw new Error(`${date}: ${error.message}`);
      }
      const wisdom = ordered({ ...study, scriptureText: text }, WISDOM_FIELDS);
      entries.push([date, ordered({ ...day, wisdom }, CHALLENGE_FIELDS)]);
    }
  }
  entries.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return Object.fromEntries(entries);
}

/** The text of the served file: JSON indented by two spaces, ending in a line break. */
export const formatChallenges = (challenges) => `${JSON.stringify(challenges, null, 2)}\n`;

