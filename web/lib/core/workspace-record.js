// The workspace record: its defaults, the constant tables, and the one
// validation every stored, imported or restored record passes before use.
import { parseDate } from './dates.js';

/** Local storage key of the guest workspace; account slots extend it. */
export const STORAGE_KEY = 'vellumwise.desktop.v1';

/** The ten highlight colours, in the order of the colour dots. */
export const highlightPalette = Object.freeze({
  yellow: '#FFF6D0',
  green: '#D8F9D4',
  blue: '#D6ECFF',
  pink: '#FFE1E9',
  purple: '#F2E5FF',
  apricot: '#FFC68A',
  turquoise: '#83D8CE',
  coral: '#F49A8D',
  periwinkle: '#ADB9F2',
  silver: '#C6CBD2',
});

/** The four translations, in the order of the translation choices. */
export const VERSIONS = Object.freeze({
  kjv: 'King James Version',
  asv: 'American Standard Version',
  web: 'World English Bible',
  ylt: 'Young’s Literal Translation',
});

export const MAX_NOTES = 10000;
export const MAX_BOOKMARKS = 10000;
/** Every chapter of the canon, the most one day's progress can hold. */
export const MAX_DAY_CHAPTERS = 1189;
export const MAX_WIN_COUNT = 100000000;

/** Length limits of the record's texts, in UTF-16 code units. */
export const textLimits = Object.freeze({
  noteId: 150,
  noteTitle: 10000,
  noteBody: 10485760,
  noteFolder: 500,
  noteUpdatedAt: 40,
  noteContext: 500,
  bookmarkText: 3000,
  folderName: 100,
  counterKey: 99,
});

export const DEFAULT_FOLDERS = Object.freeze(['Personal', 'Sermon notes', 'Prayer journal']);
export const DEFAULT_FONT_SIZE = 21;
export const MIN_FONT_SIZE = 17;
export const MAX_FONT_SIZE = 30;
/** The chapter a new workspace opens, and the one shown when the stored one does not exist. */
export const DEFAULT_PASSAGE = Object.freeze({ book: 43, chapter: 4 });

export const messages = Object.freeze({
  notABackup: 'This is not a Vellumwise desktop backup.',
  badRecords: 'Invalid backup records.',
  badNote: 'Invalid note.',
  badText: 'Invalid text in backup.',
  badBookmark: 'Invalid bookmark.',
  badHighlight: 'Invalid highlight.',
  badProgress: 'Invalid reading progress.',
});

/**
 * @typedef {{ book: number, chapter: number }} PassageRef
 * @typedef {{ id: string, title: string, body: string, folder: string,
 *   updatedAt: string, passage: PassageRef | null, context: string }} NoteRecord
 * @typedef {{ id: string, book: number, chapter: number, verse: number, text: string }} BookmarkRecord
 * @typedef {{ chapters: string[], complete: boolean }} DayProgress
 * @typedef {{ version: string, fontSize: number, theme: 'light' | 'dark', showJotter: boolean }} ReaderSettings
 * @typedef {{ schema: 1, notes: NoteRecord[], bookmarks: BookmarkRecord[],
 *   highlights: Record<string, string>, progress: Record<string, DayProgress>,
 *   devotionRead: string[], gameWins: Record<string, number>, hints: Record<string, number>,
 *   folders: string[], settings: ReaderSettings, lastPassage: PassageRef }} WorkspaceRecord
 */

/** @returns {WorkspaceRecord} a new empty record; every call gives fresh objects. */
export function defaultData() {
  return {
    schema: 1,
    notes: [],
    bookmarks: [],
    highlights: {},
    progress: {},
    devotionRead: [],
    gameWins: {},
    hints: {},
    folders: [...DEFAULT_FOLDERS],
    settings: { version: 'kjv', fontSize: DEFAULT_FONT_SIZE, theme: 'light', showJotter: true },
    lastPassage: { ...DEFAULT_PASSAGE },
  };
}

const highlightKeyForm = /^\d{1,2}:\d{1,3}:\d{1,3}$/;
const chapterKeyForm = /^\d{1,2}:\d{1,3}$/;
// Each digit can belong to one place only, so a long run of digits that ends in
// something else is refused in linear time.
const decimalNumberForm = /^\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\s*$/;
const forbiddenKeys = new Set(['__proto__', 'constructor', 'prototype']);

const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const isWhole = (value, low, high) => Number.isInteger(value) && value >= low && value <= high;
const isTextWithin = (value, limit) => typeof value === 'string' && value.length <= limit;

/** A value as text, the way a template would write it; never throws. */
function asText(value) {
  try {
    return String(value);
  } catch {
    return '';
  }
}

function fail(message) {
  throw new Error(message);
}

/** A new PassageRef of a valid stored one, else null. */
function passageOf(value) {
  if (!isObject(value) || !isWhole(value.book, 1, 66) || !isWhole(value.chapter, 1, 150)) return null;
  return { book: value.book, chapter: value.chapter };
}

/** The entries of a list with repeats removed, first occurrence kept. */
const unique = (list) => [...new Set(list)];

function validateNote(entry) {
  if (!isObject(entry) || !parseDate(asText(entry.updatedAt).slice(0, 10))) fail(messages.badNote);
  const limits = [
    ['id', textLimits.noteId],
    ['title', textLimits.noteTitle],
    ['body', textLimits.noteBody],
    ['folder', textLimits.noteFolder],
    ['updatedAt', textLimits.noteUpdatedAt],
  ];
  for (const [field, limit] of limits) {
    if (!isTextWithin(entry[field], limit)) fail(messages.badText);
  }
  let context = '';
  if (typeof entry.context === 'string') {
    if (entry.context.length > textLimits.noteContext) fail(messages.badText);
    context = entry.context;
  }
  return {
    id: entry.id,
    title: entry.title,
    body: entry.body,
    folder: entry.folder,
    updatedAt: entry.updatedAt,
    passage: passageOf(entry.passage),
    context,
  };
}

function validateBookmark(entry) {
  if (
    !isObject(entry) ||
    !isWhole(entry.book, 1, 66) ||
    !isWhole(entry.chapter, 1, 150) ||
    !isWhole(entry.verse, 1, 176)
  ) {
    fail(messages.badBookmark);
  }
  if (!isTextWithin(entry.text, textLimits.bookmarkText)) fail(messages.badText);
  return {
    id: `${entry.book}:${entry.chapter}:${entry.verse}`,
    book: entry.book,
    chapter: entry.chapter,
    verse: entry.verse,
    text: entry.text,
  };
}

function validateHighlights(value) {
  const highlights = {};
  if (!isObject(value)) return highlights;
  for (const [key, colour] of Object.entries(value)) {
    if (!highlightKeyForm.test(key) || typeof colour !== 'string' || !has(highlightPalette, colour)) {
      fail(messages.badHighlight);
    }
    highlights[key] = colour;
  }
  return highlights;
}

function validateProgress(value) {
  const progress = {};
  if (!isObject(value)) return progress;
  for (const [key, day] of Object.entries(value)) {
    const chapters = isObject(day) ? day.chapters : undefined;
    if (
      !parseDate(key) ||
      !Array.isArray(chapters) ||
      chapters.length > MAX_DAY_CHAPTERS ||
      !chapters.every((chapter) => typeof chapter === 'string' && chapterKeyForm.test(chapter))
    ) {
      fail(messages.badProgress);
    }
    progress[key] = { chapters: unique(chapters), complete: day.complete === true };
  }
  return progress;
}

/** A map of counters (game wins, hints): bad entries are dropped, not refused. */
function validateCounters(value) {
  const counters = {};
  if (!isObject(value)) return counters;
  for (const [key, count] of Object.entries(value)) {
    if (forbiddenKeys.has(key) || key.length > textLimits.counterKey) continue;
    if (!isWhole(count, 0, MAX_WIN_COUNT)) continue;
    counters[key] = count;
  }
  return counters;
}

function validateFolders(value) {
  if (!Array.isArray(value)) return [...DEFAULT_FOLDERS];
  const names = value.filter(
    (name) => typeof name === 'string' && name.length >= 1 && name.length <= textLimits.folderName,
  );
  return unique(['Personal', ...names]);
}

function fontSizeOf(value) {
  let size = NaN;
  if (typeof value === 'number') size = value;
  else if (typeof value === 'string' && decimalNumberForm.test(value)) size = Number(value);
  if (!size) return DEFAULT_FONT_SIZE; // missing, zero or not a number
  return Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, size));
}

function validateSettings(value) {
  const stored = isObject(value) ? value : {};
  return {
    version: typeof stored.version === 'string' && has(VERSIONS, stored.version) ? stored.version : 'kjv',
    fontSize: fontSizeOf(stored.fontSize),
    theme: stored.theme === 'dark' ? 'dark' : 'light',
    showJotter: stored.showJotter !== false,
  };
}

/**
 * Validates and normalises any value parsed from JSON into a new record that
 * shares nothing with the input. The input is never changed.
 * @param {unknown} value
 * @returns {WorkspaceRecord}
 * @throws {Error} with one of `messages` on the first failure
 */
export function validateData(value) {
  if (!isObject(value) || value.schema !== 1) fail(messages.notABackup);
  const record = defaultData();
  const { notes, bookmarks } = value;
  if (
    !Array.isArray(notes) ||
    !Array.isArray(bookmarks) ||
    notes.length > MAX_NOTES ||
    bookmarks.length > MAX_BOOKMARKS
  ) {
    fail(messages.badRecords);
  }
  record.notes = notes.map(validateNote);
  record.bookmarks = bookmarks.map(validateBookmark);
  record.highlights = validateHighlights(value.highlights);
  record.progress = validateProgress(value.progress);
  record.devotionRead = Array.isArray(value.devotionRead)
    ? unique(value.devotionRead.filter((key) => parseDate(key) !== null))
    : [];
  record.gameWins = validateCounters(value.gameWins);
  record.hints = validateCounters(value.hints);
  record.folders = validateFolders(value.folders);
  record.settings = validateSettings(value.settings);
  record.lastPassage = passageOf(value.lastPassage) ?? { ...DEFAULT_PASSAGE };
  return record;
}
