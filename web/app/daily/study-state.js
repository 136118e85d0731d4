// The daily study's state: the plan date and its chapters, the progress of
// each day and of the year, and the devotion date. The pages of the daily
// study (today, plan, devotion, calendar) draw from these and change the
// state only through them.
import { dayComplete, devotionOpen, parseDate, passageKey, planReadings, yearProgress } from '../../lib/core.js';
import { render } from '../frame.js';
import { showChapter } from '../reader/index.js';
import { today } from '../markup.js';
import { hooks } from '../registry.js';
import { state } from '../state.js';
import { save } from '../storage.js';

/**
 * The chapters of a plan date as { book, chapter }, in plan order; none for a
 * date without a plan day.
 * @param {string} key
 * @returns {import('../../lib/core/daily-study.js').ChapterRef[]}
 */
export function readings(key) {
  const { plan, books } = state.data;
  if (!Array.isArray(plan) || !Array.isArray(books)) return [];
  return planReadings(plan, books, key);
}

/**
 * A date's stored progress entry, or undefined.
 * @param {string} key
 * @returns {import('../../lib/core/daily-study.js').DayProgress | undefined}
 */
export function progressOf(key) {
  const { progress } = state.model;
  return Object.hasOwn(progress, key) ? progress[key] : undefined;
}

/** Whether a date counts as read. @param {string} key */
export function isDayComplete(key) {
  return dayComplete(progressOf(key), readings(key));
}

/**
 * The complete days of a year; the year of the plan date by default.
 * @param {number} [year]
 */
export function progressStats(year = parseDate(state.ui.date).getFullYear()) {
  return yearProgress(year, state.model.progress, isDayComplete);
}

/** Whether a chapter is the one open in the reader. @param {{ book: number, chapter: number }} reading */
export const isOpenChapter = (reading) => reading.book === state.ui.book && reading.chapter === state.ui.chapter;

/**
 * On arriving at the plan page: the plan date's first reading opens unless
 * one of its readings is open already; a day without readings leaves the
 * open chapter. Stores and draws nothing.
 */
export function showPlanReading() {
  const chapters = readings(state.ui.date);
  if (chapters.length > 0 && !chapters.some(isOpenChapter)) showChapter(chapters[0].book, chapters[0].chapter);
}

/**
 * Makes a date the plan date and opens its first reading (without writing
 * `lastPassage`); a date without readings leaves the open chapter. A text
 * that is no valid date key changes nothing.
 * @param {string} key
 */
export function setPlanDate(key) {
  if (!parseDate(key)) return;
  const { ui } = state;
  ui.date = key;
  const [first] = readings(key);
  showChapter(first?.book ?? ui.book, first?.chapter ?? ui.chapter);
  hooks.dropUnsavedDraft();
  render();
}

/** Makes a date the devotion date. @param {string} key */
export function setDevotionDate(key) {
  if (!parseDate(key)) return;
  state.ui.devotionDate = key;
  hooks.dropUnsavedDraft();
  render();
}

/**
 * Ticks or unticks one chapter for the plan date. The day is no longer marked
 * complete; it counts as read again once every reading is ticked.
 * @param {number} book
 * @param {number} chapter
 */
export function toggleChapter(book, chapter) {
  const { ui, model } = state;
  const entry = progressOf(ui.date);
  const chapters = entry ? [...entry.chapters] : [];
  const key = passageKey(book, chapter);
  const at = chapters.indexOf(key);
  if (at === -1) chapters.push(key);
  else chapters.splice(at, 1);
  model.progress[ui.date] = { chapters, complete: false };
  save();
  render();
}

/**
 * Marks the plan date complete with every reading ticked, or, when it counts
 * as read already, empties its entry. Returns the notice for the change.
 */
export function toggleDayComplete() {
  const { ui, model } = state;
  if (isDayComplete(ui.date)) {
    model.progress[ui.date] = { chapters: [], complete: false };
    return 'Day marked unread.';
  }
  const chapters = [...new Set(readings(ui.date).map(({ book, chapter }) => passageKey(book, chapter)))];
  model.progress[ui.date] = { chapters, complete: true };
  return 'A faithful step. Today’s reading is complete.';
}

/** The loaded devotions; an unusable file counts as none. @returns {object[]} */
export function devotions() {
  return Array.isArray(state.data.devotions) ? state.data.devotions : [];
}

/** The devotion of a date key, or undefined. @param {string} key */
export function devotionFor(key) {
  return devotions().find((entry) => entry && entry.date === key);
}

/** Whether the devotion of a date may be read: today's and earlier ones. @param {string} key */
export function devotionAccess(key) {
  return devotionOpen(key, today());
}
