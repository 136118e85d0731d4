// The puzzle board: one word-search puzzle at a time in `ui.game`, never
// stored. Lines are taken by choosing a word's first and last letters or by
// dragging across it; the clock ticks every 500 ms as a partial redraw; a win
// is counted in the workspace's `gameWins` at once.
import { generateGrid, lineBetween, samePath } from '../../lib/core.js';
import { closeModal, modal } from '../dialog.js';
import { keepFocus } from '../focus.js';
import { render } from '../frame.js';
import { $, button, esc, formatDate, icon, pageHeader } from '../markup.js';
import { toast } from '../notices.js';
import { registerActions, registerDocumentListener, registerViewReset } from '../registry.js';
import { state } from '../state.js';
import { save } from '../storage.js';
import { openWisdomDialog } from './wisdom-dialog.js';

/**
 * @typedef {import('../../lib/core/puzzle.js').Cell} Cell
 * @typedef {import('../../lib/core/puzzle.js').Placement} Placement
 *
 * The running puzzle: the level's or the daily challenge's fields, and play.
 * @typedef {{
 *   id: string, title: string, words: string[], gridSize: number, timeLimit?: number,
 *   allowDiagonals?: boolean, allowBackwards?: boolean, bookName?: string,
 *   daily?: boolean, date?: string, theme?: string, wisdom?: object,
 *   grid: string[][], placed: Placement[], found: string[], start: Cell | null,
 *   selection: Cell[], hint: Cell[], finished: boolean, timedOut: boolean,
 *   deadline: number | null, suppressClick: boolean,
 * }} PuzzleState
 */

export const gameTexts = Object.freeze({
  keepLooking: 'Keep looking — select a word from its first letter to its last.',
  leaveTitle: 'Leave this puzzle?',
  leaveText: 'Your completed puzzles are saved. This unfinished puzzle will restart when you return.',
  noTimeLimit: 'No time limit',
});

const TICK_MS = 500;

/** @returns {PuzzleState | null} */
const game = () => state.ui.game;

/** A puzzle that still takes lines. */
const playing = () => Boolean(game() && !game().finished);

/** Stops the puzzle clock, if it runs. */
export function stopClock() {
  if (state.gameTimer !== null) clearInterval(state.gameTimer);
  state.gameTimer = null;
}

/**
 * Starts a puzzle from a level configuration (with `bookName`) or a daily
 * challenge configuration (with `daily`), replacing any running one. When no
 * grid can be made the message shows and everything stays as it was.
 * @param {object} config
 * @returns {boolean} whether the puzzle started
 */
export function startGame(config) {
  let made;
  try {
    made = generateGrid(config.words, config.gridSize, config.allowDiagonals !== false, config.allowBackwards !== false);
  } catch (error) {
    toast(error.message, true);
    return false;
  }
  const { ui } = state;
  ui.wisdomDate = null;
  ui.gameMode = config.daily ? 'daily' : 'books';
  const limit = Number(config.timeLimit) || 0;
  ui.game = {
    ...config,
    grid: made.grid,
    placed: made.placed,
    found: [],
    start: null,
    selection: [],
    hint: [],
    finished: false,
    timedOut: false,
    deadline: limit > 0 ? Date.now() + limit * 1000 : null,
    suppressClick: false,
  };
  stopClock();
  state.gameTimer = setInterval(tickGame, TICK_MS);
  render();
  return true;
}

/** The seconds left on a timed puzzle's clock. @param {PuzzleState} puzzle */
function secondsLeft(puzzle) {
  return Math.max(0, Math.ceil((puzzle.deadline - Date.now()) / 1000));
}

/** Minutes, a colon and two-digit seconds: 3:00, 0:07. @param {number} seconds */
export function clockText(seconds) {
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

/** Writes a timed puzzle's remaining time into the clock element, nothing else. */
export function tickGameClockOnly() {
  const puzzle = game();
  if (!puzzle || puzzle.deadline === null) return;
  const clock = $('#game-clock');
  if (clock) clock.textContent = clockText(secondsLeft(puzzle));
}

/** One clock tick: shows the time left and ends a puzzle whose time ran out. */
export function tickGame() {
  const puzzle = game();
  if (!puzzle || puzzle.finished) {
    stopClock();
    return;
  }
  if (puzzle.deadline === null) return;
  const seconds = secondsLeft(puzzle);
  const clock = $('#game-clock');
  if (clock) clock.textContent = clockText(seconds);
  if (seconds === 0) {
    puzzle.finished = true;
    puzzle.timedOut = true;
    renderGameBoard();
    stopClock();
  }
}

const sameCell = (a, b) => a[0] === b[0] && a[1] === b[1];
const includesCell = (cells, cell) => cells.some((other) => sameCell(other, cell));

/** The cells of every found word. @param {PuzzleState} puzzle */
function foundCells(puzzle) {
  return puzzle.placed.filter((placement) => puzzle.found.includes(placement.word)).flatMap((placement) => placement.path);
}

/** @param {PuzzleState} puzzle */
function boardMarkup(puzzle) {
  const found = foundCells(puzzle);
  const disabled = puzzle.finished ? ' disabled' : '';
  return puzzle.grid
    .map((letters, row) =>
      letters
        .map((letter, col) => {
          const cell = [row, col];
          let classes = 'letter-cell';
          if (includesCell(found, cell)) classes += ' found';
          if (includesCell(puzzle.selection, cell)) classes += ' selecting';
          if (includesCell(puzzle.hint, cell)) classes += ' hinted';
          const label = `Row ${row + 1}, column ${col + 1}, ${esc(letter)}`;
          return (
            `<button class="${classes}" data-action="game-cell" data-row="${row}" data-col="${col}"` +
            ` aria-label="${label}"${disabled}>${esc(letter)}</button>`
          );
        })
        .join(''),
    )
    .join('');
}

/** @param {PuzzleState} puzzle */
function wordListMarkup(puzzle) {
  return puzzle.placed
    .map(({ word }) => {
      const done = puzzle.found.includes(word);
      return `<li class="word-to-find${done ? ' found' : ''}">${icon(done ? 'check' : 'search')}<span>${esc(word)}</span></li>`;
    })
    .join('');
}

const resultButtons = () =>
  '<div class="button-row">' +
  button('Play again', 'game-restart', 'button primary') +
  button('More puzzles', 'game-library', 'button subtle') +
  '</div>';

/** @param {PuzzleState} puzzle */
function resultMarkup(puzzle) {
  if (puzzle.daily && !puzzle.timedOut) {
    return (
      `${icon('light')}<h2>Wisdom Unlocked!</h2>` +
      '<p>You found every word. Collect the biblical word and meaning you’ve unlocked.</p>' +
      `<div class="button-row">${button('Collect Wisdom', 'collect-wisdom', 'button primary')}</div>`
    );
  }
  if (puzzle.timedOut) {
    return (
      `${icon('clock')}<h2>Time for another try?</h2>` +
      `<p>The timer has ended. You found ${puzzle.found.length} of ${puzzle.placed.length} words.</p>` +
      resultButtons()
    );
  }
  return (
    `${icon('check')}<h2>Beautifully done!</h2>` +
    '<p>You found every word. Your progress is saved on this device.</p>' +
    resultButtons()
  );
}

/**
 * Redraws the board, the word list, the found count, the result panel and the
 * clock in place, leaving the rest of the page and its scroll position alone.
 */
export function renderGameBoard() {
  const puzzle = game();
  const board = $('#game-board');
  if (!puzzle || !board) return;
  // A letter chosen from the keyboard keeps the focus, so Tab goes on from it.
  keepFocus(board.closest('main') ?? board, () => {
    board.innerHTML = boardMarkup(puzzle);
    const list = $('#word-list');
    if (list) list.innerHTML = wordListMarkup(puzzle);
    const count = $('#found-count');
    if (count) count.textContent = `${puzzle.found.length} / ${puzzle.placed.length}`;
    const result = $('#game-result');
    if (result && puzzle.finished) {
      result.className = puzzle.timedOut ? 'game-result time-up' : 'game-result';
      result.innerHTML = resultMarkup(puzzle);
    }
  });
  tickGameClockOnly();
}

/**
 * Checks the line between two cells against the placements: a word counts
 * only when the line runs exactly along its own placement, either way.
 * @param {Cell} start
 * @param {Cell} end
 */
export function finishLine(start, end) {
  const puzzle = game();
  if (!puzzle || puzzle.finished) return;
  const line = lineBetween(start, end);
  const match = puzzle.placed.find(
    (placement) => !puzzle.found.includes(placement.word) && samePath(placement.path, line),
  );
  puzzle.start = null;
  puzzle.selection = [];
  let won = false;
  if (match) {
    puzzle.found.push(match.word);
    puzzle.hint = [];
    won = puzzle.placed.every((placement) => puzzle.found.includes(placement.word));
    if (won) {
      puzzle.finished = true;
      const wins = state.model.gameWins;
      wins[puzzle.id] = (Object.hasOwn(wins, puzzle.id) ? wins[puzzle.id] : 0) + 1;
      save();
      stopClock();
    } else {
      toast(`${match.word} found!`);
    }
  } else {
    toast(gameTexts.keepLooking);
  }
  renderGameBoard();
  if (won && puzzle.daily && puzzle.wisdom) openWisdomDialog();
}

/** The cell a letter button stands for. @param {Element} element @returns {Cell} */
const cellOf = (element) => [Number(element.getAttribute('data-row')), Number(element.getAttribute('data-col'))];

/** The first or last letter of a line, by click. */
function chooseCell(element) {
  const puzzle = game();
  if (!puzzle || puzzle.finished) return;
  if (puzzle.suppressClick) {
    puzzle.suppressClick = false;
    return;
  }
  const cell = cellOf(element);
  if (puzzle.start === null) {
    puzzle.start = cell;
    puzzle.selection = [cell];
    renderGameBoard();
    return;
  }
  finishLine(puzzle.start, cell);
}

function giveHint() {
  if (!playing()) return;
  tickGame();
  const puzzle = game();
  if (puzzle.finished) return;
  const next = puzzle.placed.find((placement) => !puzzle.found.includes(placement.word));
  if (!next) return;
  puzzle.hint = [next.path[0]];
  renderGameBoard();
  toast(`Look for ${next.word}. Its first letter is highlighted.`);
}

function clearSelection() {
  const puzzle = game();
  if (!puzzle) return;
  puzzle.start = null;
  puzzle.selection = [];
  puzzle.hint = [];
  renderGameBoard();
}

/** Stops the running puzzle: its clock stops and the puzzle is dropped. */
export function stopPuzzle() {
  state.ui.game = null;
  stopClock();
}

/** Leaves the puzzle, asking first when words of an unfinished one were found. */
function leaveGame() {
  const puzzle = game();
  if (puzzle && !puzzle.finished && puzzle.found.length > 0) {
    modal(
      gameTexts.leaveTitle,
      `<p>${gameTexts.leaveText}</p><div class="button-row">` +
        button('Leave puzzle', 'confirm-leave-game', 'button primary') +
        button('Keep playing', 'close-modal', 'button subtle') +
        '</div>',
    );
    return;
  }
  stopPuzzle();
  render();
}

registerActions({
  'game-cell': (element) => chooseCell(element),
  'game-clear': () => clearSelection(),
  'game-hint': () => giveHint(),
  'game-restart': () => {
    if (game()) startGame({ ...game() });
  },
  'leave-game': () => leaveGame(),
  'game-library': () => leaveGame(),
  'confirm-leave-game': () => {
    stopPuzzle();
    closeModal();
    render();
  },
});

// Dragging: the pointer listeners on the document. The drag lives only while a
// pointer is pressed; its end is the last other cell the pointer reached.

/** @type {{ start: Cell, end: Cell | null } | null} */
let drag = null;

/** The letter cell under a pointer position, or null. */
function letterCellAt(x, y) {
  const element = document.elementFromPoint(x, y);
  return element ? element.closest('.letter-cell') : null;
}

/** Sets or clears the `selecting` mark of every letter cell, in place. */
function markSelection(selection) {
  for (const element of document.querySelectorAll('#game-board .letter-cell')) {
    element.classList.toggle('selecting', includesCell(selection, cellOf(element)));
  }
}

/** @param {PointerEvent} event */
function onPointerDown(event) {
  const target = event.target instanceof Element ? event.target.closest('.letter-cell') : null;
  if (!target || /** @type {HTMLButtonElement} */ (target).disabled) return;
  drag = { start: cellOf(target), end: null };
}

/** @param {PointerEvent} event */
function onPointerMove(event) {
  if (!drag || event.buttons === 0 || !playing()) return;
  const element = letterCellAt(event.clientX, event.clientY);
  if (!element) return;
  const cell = cellOf(element);
  if (sameCell(cell, drag.start)) return;
  drag.end = cell;
  const puzzle = game();
  puzzle.selection = lineBetween(drag.start, cell);
  markSelection(puzzle.selection);
}

function onPointerUp() {
  const ended = drag;
  drag = null;
  if (!ended || ended.end === null || !game()) return;
  game().suppressClick = true;
  finishLine(ended.start, ended.end);
  setTimeout(() => {
    if (game()) game().suppressClick = false;
  }, 0);
}

registerDocumentListener('pointerdown', onPointerDown);
registerDocumentListener('pointermove', onPointerMove);
registerDocumentListener('pointerup', onPointerUp);
registerDocumentListener('pointercancel', () => {
  drag = null;
});

// A puzzle belongs to the workspace it was started in.
registerViewReset(stopPuzzle);

/** The difficulty names as the play view's subtitle writes them. */
const difficultyWord = (key) => String(key).toLowerCase();

/** The play view of the games page while a puzzle runs. */
export function playView() {
  const puzzle = game();
  const sub = puzzle.daily
    ? `${esc(formatDate(puzzle.date))} · Daily challenge`
    : `${esc(puzzle.bookName)} · ${esc(difficultyWord(state.ui.difficulty))}`;
  const side = puzzle.grid.length;
  const clock = puzzle.deadline !== null ? icon('clock') : gameTexts.noTimeLimit;
  const wisdomNote = puzzle.daily
    ? `<div class="games-note">${icon('light')}<h3>Wisdom awaits</h3>` +
      '<p>Complete this puzzle to unlock a biblical word, its meaning, a Scripture, and an application for your day.</p></div>'
    : '';
  return (
    '<div class="page-pad games-page">' +
    pageHeader('BIBLE WORD SEARCH', esc(puzzle.title), sub, button('Leave puzzle', 'leave-game', 'button subtle')) +
    '<div class="game-layout"><section class="card game-card">' +
    `<div class="game-status"><span class="game-progress">${icon('search')}<strong id="found-count"></strong> words found</span>` +
    `<span id="game-clock" class="game-clock">${clock}</span></div>` +
    '<p class="game-instruction">Select the first and last letter of a word, or drag across it.</p>' +
    `<div id="game-board" class="word-grid" style="--grid-size: ${side}" role="group" aria-label="Word search puzzle"></div>` +
    '<div class="game-tools">' +
    button(`${icon('light')}Hint`, 'game-hint', 'button subtle', puzzle.finished ? 'disabled' : '') +
    button('Clear selection', 'game-clear', 'text-button') +
    '</div><div id="game-result" class="game-result"></div></section>' +
    `<aside class="card game-side"><h2>Find these words</h2><ul id="word-list" class="word-list"></ul>${wisdomNote}</aside>` +
    '</div><p class="games-foot">Games are optional. Your Bible and study sections remain ad-free.</p></div>'
  );
}
