// The Bible in One Year page: the plan date's chapters as tabs with a tick
// each, the reader for the open chapter (or the grace-day card on a day
// without readings), the day's completion, the next chapter, and the year's
// progress.
import { passageKey, planFor, shiftDate } from '../../lib/core.js';
import { passage } from '../content.js';
import { render } from '../frame.js';
import { button, esc, icon, pageHeader, today } from '../markup.js';
import { toast } from '../notices.js';
import { registerActions, registerPage } from '../registry.js';
import { hydrateReader, openPassage, reader } from '../reader/index.js';
import { state } from '../state.js';
import { save } from '../storage.js';
import { calendar, dateNavigation } from './calendar.js';
import {
  isDayComplete,
  isOpenChapter,
  progressOf,
  progressStats,
  readings,
  setPlanDate,
  showPlanReading,
  toggleChapter,
  toggleDayComplete,
} from './study-state.js';

/** The number arguments of a chapter button. @param {Element} element */
const chapterOf = (element) => ({
  book: Number(element.getAttribute('data-book')),
  chapter: Number(element.getAttribute('data-chapter')),
});

const chapterAttrs = ({ book, chapter }) => `data-book="${book}" data-chapter="${chapter}"`;

/** One chapter tab: its tick and the button that opens the chapter. */
function chapterTab(reading, ticked) {
  const name = esc(passage(reading.book, reading.chapter));
  const open = isOpenChapter(reading);
  const tick = button(
    ticked ? icon('check') : '',
    'chapter-check',
    'chapter-check',
    `${chapterAttrs(reading)} aria-label="Mark ${name} ${ticked ? 'unread' : 'read'}" aria-pressed="${ticked}"`,
  );
  const label = button(name, 'plan-passage', 'chapter-name', `${chapterAttrs(reading)}${open ? ' aria-current="true"' : ''}`);
  return `<div class="chapter-tab${open ? ' selected' : ''}">${tick}${label}</div>`;
}

/** The card of a day without readings. @param {string | undefined} message */
function graceCard(message) {
  const heading = typeof message === 'string' && message ? esc(message) : 'A day to pause and reflect';
  return (
    `<section class="card grace-card">${icon('leaf', 'card-icon')}<h2>${heading}</h2>` +
    '<p>Catch up on a chapter, revisit a favourite passage, or spend a little time in prayer.</p>' +
    `${button('Open the Bible', 'open-bible', 'button primary')}</section>`
  );
}

function yearBar() {
  const { count, total, percent, year } = progressStats();
  return (
    `<section class="year-progress" aria-label="Reading progress for ${year}">` +
    `<div class="year-progress-text"><span>${year} reading journey</span><span>${count} / ${total} days</span></div>` +
    `<div class="progress-track"><span style="width: ${percent}%"></span></div></section>`
  );
}

/** The plan day of a date, for its message. @param {string} key */
const planDay = (key) => (Array.isArray(state.data.plan) ? planFor(state.data.plan, key) : undefined);

/** The markup of the plan page for the plan date. */
export function planPage() {
  const { ui } = state;
  const date = ui.date;
  const chapters = readings(date);
  const ticked = new Set(progressOf(date)?.chapters ?? []);
  const tabs = chapters.map((reading) => chapterTab(reading, ticked.has(passageKey(reading.book, reading.chapter)))).join('');
  const complete = isDayComplete(date);
  const dayButton = complete
    ? button(`${icon('check')}Day completed`, 'day-complete', 'button completed')
    : button(`${icon('calendar')}Mark day complete`, 'day-complete', 'button primary');
  const nextButton = chapters.length > 0 ? button(`Next chapter${icon('right')}`, 'plan-next-chapter') : '';
  return (
    '<div class="page-pad study-page plan-page">' +
    pageHeader(
      'A DAILY RHYTHM IN SCRIPTURE',
      'Bible in One Year',
      'Through the whole Bible, one faithful day at a time.',
      button(`${icon('calendar')}Your progress`, 'plan-progress'),
    ) +
    dateNavigation(date, 'plan') +
    `<div class="chapter-tabs" role="group" aria-label="Today’s chapters">${tabs}</div>` +
    (chapters.length > 0 ? reader() : graceCard(planDay(date)?.message)) +
    `<div class="study-footer plan-footer">${dayButton}${nextButton}</div>` +
    yearBar() +
    '</div>'
  );
}

/** The next chapter of the plan date, or the next day after its last one. */
function nextChapter() {
  const { ui } = state;
  const chapters = readings(ui.date);
  if (chapters.length === 0) return;
  const at = chapters.findIndex(isOpenChapter);
  if (at === chapters.length - 1) {
    setPlanDate(shiftDate(ui.date, 1));
    return;
  }
  const next = chapters[at + 1]; // the first reading when the open chapter is not one of them
  openPassage(next.book, next.chapter, null, 'plan');
}

registerPage('plan', planPage, { opened: showPlanReading, drawn: hydrateReader });

registerActions({
  'plan-passage': (element) => {
    const { book, chapter } = chapterOf(element);
    openPassage(book, chapter, null, 'plan');
  },
  'chapter-check': (element) => {
    const { book, chapter } = chapterOf(element);
    toggleChapter(book, chapter);
  },
  'plan-prev': () => setPlanDate(shiftDate(state.ui.date, -1)),
  'plan-next': () => setPlanDate(shiftDate(state.ui.date, 1)),
  'plan-today': () => setPlanDate(today()),
  'plan-calendar': () => calendar('plan'),
  'plan-progress': () => calendar('plan'),
  'day-complete': () => {
    toast(toggleDayComplete());
    save();
    render();
  },
  'plan-next-chapter': () => nextChapter(),
});
