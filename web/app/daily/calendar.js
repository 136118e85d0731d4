// The date strip under the plan and devotion headings, and the month calendar
// dialog in its two modes: `plan` (the plan date, days read) and `devotion`
// (the devotion date, devotions marked read, only published days up to today).
import { calendarMonth, monthDates } from '../../lib/core.js';
import { closeModal, modal, updateModal } from '../dialog.js';
import { button, esc, formatDate, icon, iconButton, today } from '../markup.js';
import { registerActions, registerChange, registerInput } from '../registry.js';
import { state } from '../state.js';
import { devotionAccess, devotionFor, isDayComplete, progressStats, setDevotionDate, setPlanDate } from './study-state.js';

/** @typedef {'plan' | 'devotion'} CalendarMode */

const weekdayHeadings = ['S', 'M', 'T', 'W', 'T', 'F', 'S'];

/** The date a mode shows and picks. @param {CalendarMode} mode */
const modeDate = (mode) => (mode === 'plan' ? state.ui.date : state.ui.devotionDate);

/**
 * The strip: previous day, the date (opens the calendar), next day, and back
 * to today when the date is another day. In devotion mode the strip never
 * leads past today.
 * @param {string} key
 * @param {CalendarMode} mode
 */
export function dateNavigation(key, mode) {
  const now = today();
  const nextDisabled = mode === 'devotion' && key >= now ? 'disabled' : '';
  return (
    '<div class="date-navigation">' +
    iconButton('left', 'Previous day', `${mode}-prev`) +
    button(`${icon('calendar')}<span>${esc(formatDate(key))}</span>`, `${mode}-calendar`, 'date-button') +
    iconButton('right', 'Next day', `${mode}-next`, nextDisabled) +
    (key === now ? '' : button('Today', `${mode}-today`, 'text-button date-today')) +
    '</div>'
  );
}

/** Whether a day of the calendar is done in a mode. @param {CalendarMode} mode @param {string} key */
function isDone(mode, key) {
  return mode === 'plan' ? isDayComplete(key) : state.model.devotionRead.includes(key);
}

/** One day's button. @param {CalendarMode} mode @param {string} key @param {string} selected */
function dayButton(mode, key, selected, now) {
  const done = isDone(mode, key);
  const classes = ['calendar-day'];
  if (key === selected) classes.push('selected');
  if (done) classes.push('done');
  if (key === now) classes.push('is-today');
  const closed = mode === 'devotion' && (!devotionAccess(key) || !devotionFor(key));
  const label = `${formatDate(key)}${done ? ', complete' : ''}`;
  const attrs =
    `data-date="${key}" aria-label="${esc(label)}" aria-pressed="${key === selected}"` + (closed ? ' disabled' : '');
  return button(`<span>${Number(key.slice(8))}</span>${done ? icon('check') : ''}`, 'calendar-day', classes.join(' '), attrs);
}

/**
 * The month's grid and key of the dialog, or null for a month that no date
 * key can be formed in.
 * @param {CalendarMode} mode
 * @param {string} shown four digits, a hyphen and two digits
 */
function monthView(mode, shown) {
  const layout = calendarMonth(shown);
  if (!layout) return null;
  const selected = modeDate(mode);
  const now = today();
  const cells =
    weekdayHeadings.map((letter) => `<span class="calendar-weekday">${letter}</span>`).join('') +
    '<span class="calendar-empty"></span>'.repeat(layout.firstWeekday) +
    monthDates(layout)
      .map((key) => dayButton(mode, key, selected, now))
      .join('');
  let summary;
  if (mode === 'plan') {
    const { count, year } = progressStats(layout.year);
    summary = `${count} ${count === 1 ? 'day' : 'days'} completed in ${year}`;
  } else {
    summary = 'Published devotion collection: 2026';
  }
  return (
    `<div class="calendar-grid" data-month="${shown}">${cells}</div>` +
    `<div class="calendar-key"><span>${icon('check')}Completed</span><span>${summary}</span></div>`
  );
}

/** The dialog's body for a mode and month. @param {CalendarMode} mode @param {string} shown @param {string} view */
function calendarBody(mode, shown, view) {
  const note =
    mode === 'plan'
      ? '<p class="calendar-note">Choose a day to read or revisit. Your progress is saved separately for each year.</p>'
      : '';
  return (
    note +
    '<label class="calendar-month-field"><span>Month</span>' +
    `<input type="month" id="calendar-month" min="1900-01" max="2200-12" value="${shown}"></label>` +
    view
  );
}

/**
 * Opens the calendar dialog of a mode at a month (the month of the mode's date
 * by default), replacing any open dialog.
 * @param {CalendarMode} mode
 * @param {string} [month] four digits, a hyphen and two digits
 */
export function calendar(mode, month) {
  const shown = month ?? modeDate(mode).slice(0, 7);
  const view = monthView(mode, shown);
  if (!view) return;
  modal(mode === 'plan' ? 'Your reading journey' : 'Devotion library', calendarBody(mode, shown, view), { mode });
}

/**
 * Draws the open dialog again at the month its field holds, around the field
 * itself: the field stays as the user is editing it (a month field made of
 * month and year parts keeps the part being changed, and its focus). A value
 * that no date key can be formed in leaves the dialog as it is.
 * @param {HTMLInputElement} field
 */
function showFieldMonth(field) {
  const mode = openMode();
  const month = field.value;
  const dialog = field.closest('.modal');
  const grid = dialog?.querySelector('.calendar-grid');
  const key = dialog?.querySelector('.calendar-key');
  if (!mode || !grid || !key || grid.getAttribute('data-month') === month) return;
  const view = monthView(mode, month);
  if (!view) return;
  key.remove();
  grid.outerHTML = view;
  updateModal({ body: calendarBody(mode, month, view) });
  if (document.activeElement !== field) field.focus();
}

/** The mode of the open calendar dialog, or null. @returns {CalendarMode | null} */
function openMode() {
  const mode = state.ui.modal?.mode;
  return mode === 'plan' || mode === 'devotion' ? mode : null;
}

registerActions({
  'calendar-day': (element) => {
    const mode = openMode();
    const key = element.getAttribute('data-date');
    closeModal();
    if (mode === 'plan') setPlanDate(key);
    else if (mode === 'devotion') setDevotionDate(key);
  },
});

// The desktop web view's month field reports a change only when it loses the
// focus, while the field shows each new month at once: the dialog follows
// every input that leaves a whole month in the field, and each change.
registerInput('calendar-month', (element) => showFieldMonth(/** @type {HTMLInputElement} */ (element)));
registerChange('calendar-month', (element) => showFieldMonth(/** @type {HTMLInputElement} */ (element)));
