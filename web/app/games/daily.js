// Daily challenges: one word-search puzzle for every calendar day, each
// carrying a word study that a win unlocks. Three views of the games page: the
// challenge calendar, the wisdom library and the word-study page.
import { collectedDailyWisdom, unlockedDailyChallenge } from '../../lib/core.js';
import { closeModal } from '../dialog.js';
import { render } from '../frame.js';
import { $, button, esc, formatDate, icon, pageHeader, today } from '../markup.js';
import { toast } from '../notices.js';
import { registerActions, registerChange } from '../registry.js';
import { state } from '../state.js';
import { startGame, stopPuzzle } from './board.js';

export const dailyTexts = Object.freeze({
  notAvailable: 'This challenge is not available yet.',
  locked: 'Complete this daily puzzle to collect its wisdom.',
});

/** @returns {Record<string, any>} the stored challenges by date key */
const challenges = () => state.data.challenges ?? {};

const challengeAt = (key) => (Object.hasOwn(challenges(), key) ? challenges()[key] : null);

/** The challenge of `key` once it is unlocked (its date has come and it has a win), else null. */
const unlocked = (key) => unlockedDailyChallenge(challenges(), state.model.gameWins, key, today());

const scrollMainToTop = () => $('#main')?.scrollTo({ top: 0 });

/**
 * Starts the challenge of a date; a date without a challenge, or after today,
 * is not available.
 * @param {string} key
 */
export function startDailyChallenge(key) {
  const challenge = challengeAt(key);
  if (!challenge || key > today()) {
    toast(dailyTexts.notAvailable);
    return;
  }
  const started = startGame({ ...challenge, daily: true, timeLimit: 0, allowDiagonals: true, allowBackwards: true });
  if (started) scrollMainToTop();
}

/**
 * Opens the word study of a date, dropping any running puzzle.
 * @param {string} key
 */
export function openWisdom(key) {
  if (!unlocked(key)) {
    toast(dailyTexts.locked);
    return;
  }
  closeModal();
  stopPuzzle();
  state.ui.wisdomDate = key;
  state.ui.challengeMonth = key.slice(0, 7);
  render();
  scrollMainToTop();
}

/** The month as its name and year in the reader's locale. @param {string} month YYYY-MM */
const monthName = (month) => formatDate(`${month}-01`, { month: 'long', year: 'numeric' });

const shortDate = (key) => formatDate(key, { month: 'short', day: 'numeric' });

function challengeCard(key, challenge, now) {
  const complete = unlocked(key) !== null;
  const future = key > now;
  let status;
  if (complete) status = `${icon('check')}Wisdom collected`;
  else if (future) status = 'Coming soon';
  else if (key === now) status = 'Today’s challenge';
  else status = esc(formatDate(key, { weekday: 'long' }));
  const date = `data-date="${esc(key)}"`;
  let actions;
  if (complete) {
    actions =
      button('View wisdom', 'view-wisdom', 'button completed', date) + button('Play again', 'daily-game', 'text-button', date);
  } else if (future) {
    actions = button(`Available ${esc(shortDate(key))}`, 'daily-game', 'button', `${date} disabled`);
  } else {
    actions = button('Play challenge', 'daily-game', 'button primary', date);
  }
  const words = Array.isArray(challenge.words) ? challenge.words.length : 0;
  return (
    `<article class="card challenge-card${complete ? ' collected' : ''}">` +
    `<div class="challenge-date"><strong>${esc(shortDate(key))}</strong><span class="challenge-status">${status}</span></div>` +
    `<p class="eyebrow games-eyebrow">${esc(challenge.theme)}</p><h3>${esc(challenge.title)}</h3>` +
    `<p class="meta">${words} words · A biblical word and meaning to unlock</p>` +
    `<div class="card-actions">${actions}</div></article>`
  );
}

/** The daily challenge calendar of `ui.challengeMonth`. */
export function dailyChallengesPage() {
  const now = today();
  const keys = Object.keys(challenges()).sort();
  const months = [...new Set([now.slice(0, 7), ...keys.map((key) => key.slice(0, 7))])].sort();
  const current = state.ui.challengeMonth;
  const options = months
    .map((month) => `<option value="${esc(month)}"${month === current ? ' selected' : ''}>${esc(monthName(month))}</option>`)
    .join('');
  const inMonth = keys.filter((key) => key.startsWith(current));
  const cards = inMonth.length
    ? `<div class="challenge-grid">${inMonth.map((key) => challengeCard(key, challengeAt(key), now)).join('')}</div>`
    : `<div class="card empty-state">${icon('calendar')}<h3>No challenges have been published for this month.</h3>` +
      '<p>Choose a month from the existing collection to revisit its daily challenges.</p></div>';
  return (
    '<div class="page-pad games-page">' +
    pageHeader(
      'PLAY. DISCOVER. GROW.',
      'Daily Wisdom',
      'Complete a puzzle. Collect a biblical word to carry with you.',
      button('All Bible games', 'games-home', 'button subtle') +
        button(`${icon('book')}My Wisdom Library`, 'wisdom-library', 'button subtle'),
    ) +
    `<div class="game-filters"><label for="challenge-month">Choose a month</label><select id="challenge-month">${options}</select>` +
    '<p class="meta">Future challenges unlock on their published date.</p></div>' +
    cards +
    '</div>'
  );
}

/** The word in its own script; the browser picks the direction from its letters. */
const originalText = (wisdom) => `<p class="original-text" dir="auto">${esc(wisdom.originalText)}</p>`;

/** The collected word studies, newest first. */
export function wisdomLibraryPage() {
  const list = collectedDailyWisdom(challenges(), state.model.gameWins, today());
  const header = pageHeader(
    'THE WORDS YOU’VE DISCOVERED',
    'My Wisdom Library',
    'Return to the biblical words you’ve unlocked through daily challenges.',
    button(`${icon('calendar')}Daily challenges`, 'daily-calendar', 'button subtle'),
  );
  let body;
  if (list.length) {
    const count = `${list.length} biblical ${list.length === 1 ? 'word' : 'words'} collected`;
    const cards = list
      .map(
        ({ date, wisdom }) =>
          `<button class="card wisdom-card" data-action="view-wisdom" data-date="${esc(date)}">` +
          `<span class="eyebrow games-eyebrow">${esc(wisdom.language)}</span>${originalText(wisdom)}` +
          `<h3>${esc(wisdom.word)}</h3><p>${esc(wisdom.basicMeaning)}</p><p class="meta">${esc(wisdom.scriptureRef)}</p></button>`,
      )
      .join('');
    body = `<p class="results-count">${count}</p><div class="wisdom-grid">${cards}</div>`;
  } else {
    body =
      `<div class="card empty-state">${icon('book')}<h3>No wisdom collected yet.</h3>` +
      '<p>Complete a Daily Wisdom challenge to unlock a biblical word, its meaning, Scripture, and an application.</p>' +
      `${button('Explore daily challenges', 'daily-calendar', 'button primary')}</div>`;
  }
  return `<div class="page-pad games-page">${header}${body}</div>`;
}

/**
 * The word study of a date; the wisdom library while that study is locked.
 * @param {string} key
 */
export function wisdomPage(key) {
  const challenge = unlocked(key);
  if (!challenge || !challenge.wisdom) return wisdomLibraryPage();
  const { wisdom } = challenge;
  const ref = esc(wisdom.scriptureRef);
  return (
    '<div class="page-pad narrow-page games-page">' +
    pageHeader(
      'DAILY WISDOM',
      'Wisdom Collected',
      `${esc(challenge.title)} · ${esc(formatDate(key))}`,
      button('My Wisdom Library', 'wisdom-library', 'button subtle'),
    ) +
    '<article class="card wisdom-study">' +
    `<div class="wisdom-word"><p class="eyebrow games-eyebrow">${esc(wisdom.language)}</p>${originalText(wisdom)}` +
    `<h2>${esc(wisdom.word)}</h2><p class="pronunciation">“${esc(wisdom.pronunciation)}”</p><hr>` +
    `<p class="basic-meaning">${esc(wisdom.basicMeaning)}</p></div>` +
    `<section><h3>Deep Meaning</h3><p>${esc(wisdom.deepMeaning)}</p></section>` +
    `<blockquote class="wisdom-quote"><p>“${esc(wisdom.scriptureText)}”</p>` +
    `${button(`${ref}${icon('open')}`, 'reference', 'text-button', `data-ref="${ref}"`)}</blockquote>` +
    `<section><h3>Application</h3><p>${esc(wisdom.application)}</p></section>` +
    '<div class="button-row wisdom-footer">' +
    button('Amen', 'wisdom-done', 'button primary') +
    button('Play this challenge again', 'daily-game', 'text-button', `data-date="${esc(key)}"`) +
    '</div></article></div>'
  );
}

registerActions({
  'daily-game': (element) => startDailyChallenge(element.getAttribute('data-date') || today()),
  'view-wisdom': (element) => openWisdom(element.getAttribute('data-date') ?? ''),
  'collect-wisdom': () => {
    const puzzle = state.ui.game;
    if (puzzle && puzzle.daily && puzzle.finished && !puzzle.timedOut) openWisdom(puzzle.date);
  },
  'wisdom-done': () => {
    state.ui.wisdomDate = null;
    state.ui.gameMode = 'daily';
    render();
    scrollMainToTop();
  },
});

registerChange('challenge-month', (element) => {
  state.ui.challengeMonth = /** @type {HTMLSelectElement} */ (element).value;
  render();
});
