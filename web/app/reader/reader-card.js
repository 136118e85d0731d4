// The reader card: one chapter of the reading translation, verse by verse,
// with an optional second translation under each verse matched by verse
// number. The card is drawn with the frame showing "Opening …"; the verses
// follow once the book files have loaded (`hydrateReader`), unless a newer
// drawing began in the meantime. `showChapter` is the one place the open
// chapter changes, and `openPassage` opens one for the user (page, search,
// last passage, draft); the Bible page and the plan page both show this card.
import { DEFAULT_PASSAGE, VERSIONS, comparisonCode, passageKey } from '../../lib/core.js';
import { getBook, passage } from '../content.js';
import { keepFocus } from '../focus.js';
import { closeSearch, render, showPage } from '../frame.js';
import { button, esc, icon, iconButton } from '../markup.js';
import { messageOf, toast } from '../notices.js';
import { hooks, registerActions, registerChange, registerHooks, registerViewReset } from '../registry.js';
import { setVersion, stepFontSize } from '../settings.js';
import { state } from '../state.js';
import { save } from '../storage.js';
import { dropSelection, isBookmarked, renderVerseActions } from './verse-actions.js';

export const readerMessages = Object.freeze({
  failed: 'We couldn’t open this chapter.',
  chapterMissing: 'This chapter is not available in this translation.',
  verseMissing: 'That verse does not exist in this chapter.',
});

/** Books 1 to 39 are the Old Testament, 40 to 66 the New. */
export const isOldTestament = (book) => Number(book) <= 39;

/** The translation code the comparison shows. */
export function comparisonVersion() {
  return comparisonCode(state.model.settings.version, state.ui.compareVersion);
}

const selectedIf = (condition) => (condition ? ' selected' : '');

/** The option list of the translation codes, in capitals; `codes` in `VERSIONS` order. */
function versionOptions(codes, chosen) {
  return codes.map((code) => `<option value="${code}"${selectedIf(code === chosen)}>${code.toUpperCase()}</option>`).join('');
}

function toolbar() {
  const { ui, model } = state;
  const reading = model.settings.version;
  const codes = Object.keys(VERSIONS);
  let compareChoice = '';
  if (ui.compare) {
    const others = codes.filter((code) => code !== reading);
    compareChoice =
      '<label class="compare-label" for="compare-version">Compare with</label>' +
      `<select id="compare-version">${versionOptions(others, comparisonVersion())}</select>`;
  }
  const chapterMarked = isBookmarked(1);
  return (
    `<div class="reader-toolbar"><h2>${esc(passage())}</h2><div class="reader-controls">` +
    `<select id="version-select" aria-label="Bible version" title="Bible translation">${versionOptions(codes, reading)}</select>` +
    button('A−', 'font-smaller', 'type-button', 'aria-label="Decrease Scripture text size" title="Decrease Scripture text size"') +
    button('A+', 'font-larger', 'type-button', 'aria-label="Increase Scripture text size" title="Increase Scripture text size"') +
    compareChoice +
    iconButton('compare', 'Compare translations', 'compare', `aria-pressed="${ui.compare}"`) +
    iconButton(
      'bookmark',
      chapterMarked ? 'Remove chapter bookmark' : 'Bookmark chapter',
      'bookmark-chapter',
      `aria-pressed="${chapterMarked}"`,
    ) +
    '</div></div>'
  );
}

/**
 * The height style that holds the verses of the page being replaced at their
 * drawn height, with the verse action bar below them, until they are filled
 * in again; empty when there is none. A redraw of the open chapter (a
 * bookmark, the text size, the comparison, the jotter shown or hidden) draws
 * the verses again only once the book file is in hand, a moment after the
 * frame: without the hold the main column would be as short as the
 * "Opening …" line when the frame puts its scroll offset back, and the reader
 * would land at the top of the page. A newly opened chapter starts from its
 * own height.
 */
function heldHeight() {
  const host = document.getElementById('verses');
  if (!host || host.dataset.passage !== passageKey(state.ui.book, state.ui.chapter)) return '';
  const bar = document.querySelector('#verse-actions .verse-action-bar');
  const height = host.getBoundingClientRect().height + (bar ? bar.getBoundingClientRect().height : 0);
  return height > 0 ? ` style="min-height: ${height}px"` : '';
}

/** Lets the verses take their own height again. @param {HTMLElement} host #verses */
function releaseHeight(host) {
  host.style.minHeight = '';
}

/**
 * The markup of the reader card for the open chapter: toolbar, intro line,
 * the verses' host (filled by `hydrateReader`) and the verse action bar's host.
 * The plan page shows the same card.
 */
export function reader() {
  const { ui, model } = state;
  const version = model.settings.version;
  const testament = isOldTestament(ui.book) ? 'OLD TESTAMENT' : 'NEW TESTAMENT';
  const key = passageKey(ui.book, ui.chapter);
  return (
    '<section class="reader-card" aria-label="Scripture reader">' +
    toolbar() +
    `<p class="reader-intro"><span>${esc(VERSIONS[version])}</span> · <span>${testament}</span></p>` +
    `<div id="verses" class="verses" data-passage="${key}"${heldHeight()}>` +
    `<p class="loading-state">Opening ${esc(passage())}…</p></div>` +
    '<div id="verse-actions"></div>' +
    '</section>'
  );
}

/** A verse text as one run of words: its poetry line breaks become spaces. */
const asWords = (text) => esc(text).replace(/\n/g, ' ');

/**
 * The markup of the verses of one chapter.
 * @param {{ verse: number, text: string }[]} verses
 * @param {{ code: string, texts: Map<number, string> } | null} comparison
 */
export function versesMarkup(verses, comparison) {
  const { ui, model } = state;
  const prefix = `${ui.book}:${ui.chapter}:`;
  const bookmarked = new Set();
  for (const bookmark of model.bookmarks) {
    if (bookmark.id.startsWith(prefix)) bookmarked.add(bookmark.id);
  }
  const bookmarkIcon = icon('bookmark', 'verse-bookmark');
  const code = comparison ? esc(comparison.code.toUpperCase()) : '';
  let html = '';
  for (const { verse, text } of verses) {
    const key = prefix + verse;
    const colour = model.highlights[key];
    const selected = verse === ui.selectedVerse;
    let classes = 'verse';
    if (colour) classes += ` highlight-${colour}`;
    if (selected) classes += ' verse-selected';
    if (verse === ui.targetVerse) classes += ' verse-target';
    html +=
      `<p id="verse-${verse}" class="${classes}">` +
      `<button class="verse-number" data-action="select-verse" data-verse="${verse}"` +
      ` aria-label="Select verse ${verse}" aria-pressed="${selected}">${verse}</button>` +
      `<span class="verse-text" data-action="select-verse" data-verse="${verse}">${asWords(text)}</span>`;
    if (comparison) {
      const other = comparison.texts.get(verse);
      html += `<span class="comparison-verse"><small>${code}</small> ${other ? asWords(other) : '—'}</span>`;
    }
    if (bookmarked.has(key)) html += bookmarkIcon;
    html += '</p>';
  }
  return html;
}

function failureMarkup(message) {
  return (
    `<div class="reader-error empty-state" role="alert"><h3>${readerMessages.failed}</h3>` +
    `<p>${esc(message)}</p>${button('Try again', 'retry-reader', 'button primary')}</div>`
  );
}

/** Smooth unless the reader asked for reduced motion. */
const scrollBehaviour = () =>
  window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ? 'instant' : 'smooth';

/** The reader card around the verses, which also holds the verse action bar. */
const cardOf = (host) => host.closest('.reader-card') ?? host.parentElement ?? host;

/**
 * Draws the verses of the open chapter into #verses once the book file (and
 * the comparison's, when shown) has loaded. A drawing that a newer one, or a
 * frame without the reader, has overtaken touches nothing. Returns at once.
 */
export function hydrateReader() {
  state.readSequence += 1;
  drawChapter(state.readSequence);
}

/** @param {number} run this drawing's number */
async function drawChapter(run) {
  const stale = () => run !== state.readSequence;
  const { book, chapter, compare } = state.ui;
  const version = state.model.settings.version;
  const compareWith = compare ? comparisonVersion() : null;
  let verses;
  let comparison = null;
  try {
    const text = await getBook(version, book);
    if (stale()) return;
    verses = text[chapter];
    if (!Array.isArray(verses) || verses.length === 0) throw new Error(readerMessages.chapterMissing);
    if (compareWith) {
      const other = await getBook(compareWith, book);
      const texts = new Map();
      for (const entry of other[chapter] ?? []) texts.set(entry.verse, entry.text);
      comparison = { code: compareWith, texts };
    }
  } catch (error) {
    if (stale()) return;
    const host = document.getElementById('verses');
    if (!host) return;
    keepFocus(cardOf(host), () => {
      host.innerHTML = failureMarkup(messageOf(error));
      renderVerseActions(undefined);
    });
    releaseHeight(host);
    return;
  }
  if (stale()) return;
  const host = document.getElementById('verses');
  if (!host) return;
  const { ui } = state;
  keepFocus(cardOf(host), () => {
    host.innerHTML = versesMarkup(verses, comparison);
    renderVerseActions(ui.selectedVerse === null ? undefined : verses.find((entry) => entry.verse === ui.selectedVerse));
  });
  releaseHeight(host);
  if (ui.targetVerse !== null && ui.targetVerse !== undefined) {
    const target = document.getElementById(`verse-${ui.targetVerse}`);
    if (target) target.scrollIntoView({ block: 'center', behavior: scrollBehaviour() });
    else toast(readerMessages.verseMissing, true);
    ui.targetVerse = null;
  }
}

/**
 * Makes chapter `c` of book `b` the open chapter, with no verse selected.
 * Stores and draws nothing: the caller redraws.
 * @param {number | string} b
 * @param {number | string} c
 */
export function showChapter(b, c) {
  const { ui } = state;
  ui.book = Number(b);
  ui.chapter = Number(c);
  dropSelection();
}

/** At boot: an open chapter that the catalogue lacks gives way to the default passage. Stores nothing. */
function checkOpenChapter() {
  const { ui, data } = state;
  const entry = data.books.find((candidate) => candidate.id === ui.book);
  if (!entry || ui.chapter > entry.chapters) showChapter(DEFAULT_PASSAGE.book, DEFAULT_PASSAGE.chapter);
}

/** Another workspace opened: its last passage is the open chapter, with no verse selected. */
function showLastPassage() {
  const { book, chapter } = state.model.lastPassage;
  showChapter(book, chapter);
}

/**
 * Opens chapter `c` of book `b` on the page `bible` or `plan`, with `verse`
 * brought into view and marked. Closes the search view (and cancels a search
 * still running, so its results cannot come back over the chapter), stores
 * the chapter as the last passage and redraws.
 * @param {number | string} b
 * @param {number | string} c
 * @param {number | string | null} [verse]
 * @param {'bible' | 'plan'} [page]
 */
export function openPassage(b, c, verse = null, page = 'bible') {
  const { ui, model } = state;
  showChapter(b, c);
  ui.targetVerse = verse === null || verse === undefined ? null : Number(verse);
  showPage(page);
  closeSearch();
  model.lastPassage = { book: ui.book, chapter: ui.chapter };
  save();
  hooks.dropUnsavedDraft();
  render();
}

registerHooks({ hydrateReader, contentLoaded: checkOpenChapter });
registerViewReset(showLastPassage);

registerActions({
  'font-smaller': () => stepFontSize(-1),
  'font-larger': () => stepFontSize(1),
  'retry-reader': () => hydrateReader(),
  compare: () => {
    state.ui.compare = !state.ui.compare;
    render();
  },
});

registerChange('version-select', (element) => setVersion(/** @type {HTMLSelectElement} */ (element).value));
registerChange('compare-version', (element) => {
  state.ui.compareVersion = /** @type {HTMLSelectElement} */ (element).value;
  render();
});
