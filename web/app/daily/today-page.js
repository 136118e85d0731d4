// The today page, the first page after boot: a greeting, the way back into
// the last chapter, today's devotion and today's chapters of the plan, the
// latest reflections, and the hymns and games. It only reads; its buttons
// hand over to the reader, the plan, the devotions and the jotter.
import { excerpt, greeting, latestReflections, passageKey } from '../../lib/core.js';
import { passage } from '../content.js';
import { navigate } from '../frame.js';
import { button, esc, formatDate, icon, pageHeader, today } from '../markup.js';
import { registerActions, registerPage } from '../registry.js';
import { openPassage } from '../reader/index.js';
import { state } from '../state.js';
import { devotionFor, isDayComplete, progressOf, readings } from './study-state.js';

/** How much of today's opening thought the devotion card shows. */
export const EXCERPT_LENGTH = 170;
/** How much of a reflection's body its card shows. */
export const REFLECTION_PREVIEW_LENGTH = 110;
const RECENT_REFLECTIONS = 3;

/** A sun disc rising over an open book between two leaves; decoration only. */
const welcomeArt =
  '<svg class="welcome-art" viewBox="0 0 200 160" aria-hidden="true" focusable="false">' +
  '<circle class="art-sun" cx="100" cy="62" r="40"/>' +
  '<path class="art-leaf" d="M38 128c-6-26 8-46 34-52-2 26-14 44-34 52z"/>' +
  '<path class="art-leaf" d="M162 128c6-26-8-46-34-52 2 26 14 44 34 52z"/>' +
  '<path class="art-vein" d="M38 128c8-16 18-30 32-48M162 128c-8-16-18-30-32-48"/>' +
  '<path class="art-page" d="M100 92c-16-9-36-12-58-10v44c22-2 42 1 58 10z"/>' +
  '<path class="art-page" d="M100 92c16-9 36-12 58-10v44c-22-2-42 1-58 10z"/>' +
  '<path class="art-line" d="M100 92v44M56 94c12 0 23 2 32 6M56 104c12 0 23 2 32 6M56 114c12 0 23 2 32 6' +
  'M144 94c-12 0-23 2-32 6M144 104c-12 0-23 2-32 6M144 114c-12 0-23 2-32 6"/></svg>';

function welcomePanel() {
  return (
    '<section class="welcome-panel"><div class="welcome-text">' +
    '<p class="eyebrow">MAKE ROOM FOR THE WORD</p>' +
    '<h2>A moment of stillness.<br>A lifetime of growth.</h2>' +
    '<p>Pick up your Bible, make space to reflect,<br class="desktop-only"> ' +
    'and take today one faithful step at a time.</p>' +
    `${button(`${icon('open')}Continue reading`, 'continue', 'button primary')}</div>` +
    `${welcomeArt}</section>`
  );
}

function devotionCard(key) {
  const entry = devotionFor(key);
  const shown = entry && typeof entry.title === 'string' && entry.title;
  const heading = shown ? esc(entry.title) : 'A quiet moment with God';
  const text = shown
    ? esc(excerpt(entry.opening_thought, EXCERPT_LENGTH))
    : 'The next collection of daily devotions has not been published yet. Your Bible and reading plan are ready for today.';
  return (
    `<section class="card today-card">${icon('leaf', 'card-icon')}<p class="eyebrow">DAILY DEVOTION</p>` +
    `<h2>${heading}</h2><p class="today-excerpt">${text}</p>` +
    `${button('Read today’s devotion', 'today-devotion', 'text-button')}</section>`
  );
}

function planCard(key) {
  const chapters = readings(key);
  const ticked = new Set(progressOf(key)?.chapters ?? []);
  const read = chapters.filter(({ book, chapter }) => ticked.has(passageKey(book, chapter))).length;
  const pills =
    chapters.length > 0
      ? chapters
          .map(({ book, chapter }) =>
            button(esc(passage(book, chapter)), 'today-passage', 'pill', `data-book="${book}" data-chapter="${chapter}"`),
          )
          .join('')
      : '<p class="muted">A day to reflect and catch up.</p>';
  const width = chapters.length > 0 ? (read / chapters.length) * 100 : 0;
  const footer = isDayComplete(key) ? 'Day complete' : `${read} of ${chapters.length} chapters read`;
  return (
    `<section class="card today-card">${icon('calendar', 'card-icon')}<p class="eyebrow">BIBLE IN ONE YEAR</p>` +
    `<h2>One day at a time.</h2><div class="today-readings">${pills}</div>` +
    `<div class="progress-track"><span style="width: ${width}%"></span></div>` +
    `<div class="today-plan-footer"><span class="meta">${footer}</span>` +
    `${button('Open plan', 'today-plan', 'text-button')}</div></section>`
  );
}

function reflectionCard(note) {
  const title = note.title ? esc(note.title) : 'Untitled reflection';
  return (
    `<button class="today-note" data-action="edit-note" data-id="${esc(note.id)}">` +
    `<span class="today-note-folder">${esc(note.folder)}</span><strong>${title}</strong>` +
    `<span class="today-note-body">${esc(note.body.slice(0, REFLECTION_PREVIEW_LENGTH))}</span>` +
    `<span class="meta">${esc(note.context)}</span></button>`
  );
}

function recentReflections() {
  const notes = latestReflections(state.model.notes, RECENT_REFLECTIONS);
  const list =
    notes.length > 0
      ? `<div class="today-notes">${notes.map(reflectionCard).join('')}</div>`
      : `<div class="empty-state">${icon('pen')}<h3>Let the Word stay with you.</h3>` +
        '<p>Save a thought, a prayer, or a verse in your personal jotter.</p>' +
        `${button('Write a reflection', 'new-note', 'button primary')}</div>`;
  return (
    `<div class="section-heading"><h2>Your recent reflections</h2>${button('View my jotter', 'all-notes', 'text-button')}</div>` +
    list
  );
}

function navCard(page, iconName, title, text) {
  return (
    `<button class="card today-link" data-nav="${page}">${icon(iconName, 'card-icon')}` +
    `<span><strong>${title}</strong><span>${text}</span></span>${icon('right')}</button>`
  );
}

/** The markup of the today page. */
export function todayPage() {
  const key = today();
  const date = formatDate(key, { weekday: 'long', month: 'long', day: 'numeric' });
  return (
    '<div class="page-pad today-page">' +
    pageHeader(
      esc(date.toUpperCase()),
      `${greeting(new Date().getHours())}.`,
      'A little time in the Word. A little closer to Him.',
    ) +
    welcomePanel() +
    `<div class="card-grid today-cards">${devotionCard(key)}${planCard(key)}</div>` +
    recentReflections() +
    '<div class="card-grid today-links">' +
    navCard('hymns', 'music', 'A hymn for the heart', 'Find familiar words of worship.') +
    navCard('games', 'game', 'Learn through play', 'Explore Bible word search.') +
    '</div><p class="closing-line">Your reading space is always ad-free.</p></div>'
  );
}

registerPage('today', todayPage);

registerActions({
  continue: () => {
    const { book, chapter } = state.model.lastPassage;
    openPassage(book, chapter);
  },
  'today-devotion': () => {
    state.ui.devotionDate = today();
    navigate('devotion');
  },
  'today-plan': () => {
    state.ui.date = today();
    navigate('plan');
  },
  'today-passage': (element) => {
    state.ui.date = today();
    openPassage(element.getAttribute('data-book'), element.getAttribute('data-chapter'), null, 'plan');
  },
  'all-notes': () => navigate('notes'),
});
