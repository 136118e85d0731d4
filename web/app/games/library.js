// The games page: it chooses among the word study, the challenge calendar, the
// wisdom library, the running puzzle and the game library, which lists the
// level packs by difficulty, each list opening one level after another.
import { render } from '../frame.js';
import { $, button, esc, icon, pageHeader, today } from '../markup.js';
import { registerActions, registerChange, registerPage } from '../registry.js';
import { state } from '../state.js';
import { playView, renderGameBoard, startGame } from './board.js';
import { dailyChallengesPage, wisdomLibraryPage, wisdomPage } from './daily.js';

/** The difficulty keys with their labels, in the switch's order. */
export const difficulties = Object.freeze([
  ['EASY', 'Easy'],
  ['MEDIUM', 'Medium'],
  ['HARD', 'Hard'],
]);

/** A level or challenge counts as won when its entry is present and not 0. */
function won(id) {
  const wins = state.model.gameWins;
  return Object.hasOwn(wins, id) && wins[id] !== 0;
}

/** The level at `index` is open when it is the first or the one before it is won. */
const isOpen = (levels, index) => index === 0 || won(levels[index - 1].id);

/** The pack the library shows: `ui.gameBook`, or the first pack when none matches. */
function shownPack() {
  const packs = state.data.games ?? [];
  return packs.find((pack) => pack.id === state.ui.gameBook) ?? packs[0] ?? null;
}

/** The shown pack's levels of the chosen difficulty. */
function shownLevels(pack) {
  const levels = pack?.levels;
  if (!levels || !Object.hasOwn(levels, state.ui.difficulty)) return [];
  return Array.isArray(levels[state.ui.difficulty]) ? levels[state.ui.difficulty] : [];
}

function dailyBanner() {
  const key = today();
  const challenges = state.data.challenges ?? {};
  const challenge = Object.hasOwn(challenges, key) ? challenges[key] : null;
  const heading = challenge ? esc(challenge.title) : 'Explore a Bible word search';
  const text = challenge
    ? esc(challenge.theme)
    : 'The next daily challenge has not been published yet. Book challenges are always available.';
  let play = '';
  if (challenge) {
    const date = `data-date="${esc(key)}"`;
    play = won(challenge.id)
      ? button(`${icon('check')}View collected wisdom`, 'view-wisdom', 'button primary', date)
      : button('Play today’s challenge', 'daily-game', 'button primary', date);
  }
  return (
    `<section class="daily-banner">${icon('sun', 'banner-icon')}<div class="daily-banner-text">` +
    `<p class="eyebrow">DAILY WISDOM CHALLENGE</p><h2>${heading}</h2><p>${text}</p></div>` +
    `<div class="daily-banner-actions">${play}${button('Browse daily challenges', 'daily-calendar', 'text-button')}</div></section>`
  );
}

function levelCard(pack, levels, index) {
  const level = levels[index];
  const difficulty = state.ui.difficulty.toLowerCase();
  const done = won(level.id);
  const badge = done ? `<span class="level-badge sage">${icon('check')}</span>` : `<span class="level-badge gold">${icon('game')}</span>`;
  const words = Array.isArray(level.words) ? level.words.length : 0;
  const size = Number(level.gridSize);
  const limit = Number(level.timeLimit) || 0;
  const time = limit > 0 ? `${Math.floor(limit / 60)} minutes` : 'Relaxed, no time limit';
  const id = `data-id="${esc(level.id)}"`;
  let action;
  if (!isOpen(levels, index)) action = button('Complete the previous puzzle', 'start-game', 'button wide', `${id} disabled`);
  else if (done) action = button('Play again', 'start-game', 'button wide', id);
  else action = button('Start puzzle', 'start-game', 'button primary wide', id);
  return (
    `<article class="card level-card">${badge}` +
    `<p class="eyebrow games-eyebrow">${esc(pack.name)} · ${esc(difficulty)}</p><h3>${esc(level.title)}</h3>` +
    `<p class="meta">${words} words · ${size} × ${size} puzzle<br>${time}</p>${action}</article>`
  );
}

/** The game library: daily banner, pack and difficulty, and the level cards. */
function libraryPage() {
  const packs = state.data.games ?? [];
  const pack = shownPack();
  const levels = shownLevels(pack);
  const completed = Object.keys(state.model.gameWins).length;
  const options = packs
    .map((entry) => `<option value="${esc(entry.id)}"${entry === pack ? ' selected' : ''}>${esc(entry.name)}</option>`)
    .join('');
  const switches = difficulties
    .map(([key, label]) => {
      const current = key === state.ui.difficulty;
      return button(label, 'difficulty', current ? 'selected' : '', `data-value="${key}" aria-pressed="${current}"`);
    })
    .join('');
  const cards = levels.map((_, index) => levelCard(pack, levels, index)).join('');
  return (
    '<div class="page-pad games-page">' +
    pageHeader(
      'PLAY. LEARN. REMEMBER.',
      'Bible Games',
      'A playful way to grow familiar with the Word.',
      button(`${icon('book')}My Wisdom Library`, 'wisdom-library', 'button subtle'),
    ) +
    dailyBanner() +
    `<div class="section-heading"><h2>Explore the books of the Bible</h2><span class="meta">${completed} puzzles completed</span></div>` +
    `<div class="game-filters"><label for="game-book">Book</label><select id="game-book">${options}</select>` +
    `<div class="segmented" role="group" aria-label="Game difficulty">${switches}</div></div>` +
    `<div class="level-grid">${cards}</div></div>`
  );
}

/** The games page: the first view that applies. */
export function gamesPage() {
  const { ui } = state;
  if (ui.wisdomDate) return wisdomPage(ui.wisdomDate);
  if (!ui.game && ui.gameMode === 'daily') return dailyChallengesPage();
  if (!ui.game && ui.gameMode === 'wisdom') return wisdomLibraryPage();
  if (ui.game) return playView();
  return libraryPage();
}

/** Starts a level of the shown list when it is open. */
function startLevel(element) {
  const pack = shownPack();
  const levels = shownLevels(pack);
  const index = levels.findIndex((level) => level.id === element.getAttribute('data-id'));
  if (index < 0 || !isOpen(levels, index)) return;
  startGame({ ...levels[index], bookName: pack.name });
}

/** A mode action: the view changes and the main column returns to the top. */
function setMode(mode) {
  state.ui.gameMode = mode;
  state.ui.wisdomDate = null;
  render();
  $('#main')?.scrollTo({ top: 0 });
}

registerPage('games', gamesPage, { drawn: renderGameBoard });

registerActions({
  difficulty: (element) => {
    const value = element.getAttribute('data-value');
    if (!difficulties.some(([key]) => key === value)) return;
    state.ui.difficulty = value;
    render();
  },
  'start-game': (element) => startLevel(element),
  'games-home': () => setMode('books'),
  'daily-calendar': () => setMode('daily'),
  'wisdom-library': () => setMode('wisdom'),
});

registerChange('game-book', (element) => {
  state.ui.gameBook = /** @type {HTMLSelectElement} */ (element).value;
  render();
});
