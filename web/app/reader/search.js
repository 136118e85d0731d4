// Scripture search from the top bar: a passage reference opens its chapter at
// once; any other text is looked for in every verse of the reading
// translation, four books at a time in canonical order (each batch scanned
// while the next one loads), and the first 100 verses that hold it are listed
// in place of the page. A newer search, a navigation or closing the view makes
// a running search stale: it then stops after the batch it waits for and
// changes nothing.
import { collectLoweredMatches, lowerCaseBook, reference } from '../../lib/core.js';
import { getBook, passage } from '../content.js';
import { closeSearch, render } from '../frame.js';
import { $, button, esc, icon, pageHeader } from '../markup.js';
import { messageOf, toast } from '../notices.js';
import { registerActions, registerHooks, registerSubmit } from '../registry.js';
import { state } from '../state.js';
import { openPassage } from './reader-card.js';

/** How many hits the view lists, and how many book files load at once. */
export const MAX_HITS = 100;
export const BATCH_SIZE = 4;

export const searchMessages = Object.freeze({
  badReference: 'This passage reference could not be opened.',
  searching: 'Searching the Bible…',
  failed: 'Search couldn’t finish.',
  noHits: 'No passages found.',
  noHitsHint: 'Try a word such as “peace”, or a reference such as “John 3:16”.',
});

/**
 * Each loaded book's verse texts, lower-cased on the first search that scans
 * the book and kept as long as the book is: lower-casing is the costly part of
 * a scan, so a repeat search only looks for the query.
 * @type {WeakMap<object, (string[] | undefined)[]>}
 */
const loweredBooks = new WeakMap();

/** @param {import('../../lib/core/scripture.js').BookText} text @param {import('../../lib/core/references.js').BookEntry} entry */
function loweredBook(text, entry) {
  let lowered = loweredBooks.get(text);
  if (!lowered) {
    lowered = lowerCaseBook(text, entry);
    loweredBooks.set(text, lowered);
  }
  return lowered;
}

/**
 * Runs a search, or the reference jump, for a typed text. Returns at once
 * (the results arrive later); an empty text does nothing.
 * @param {string} value
 */
export function search(value) {
  const query = String(value ?? '').trim();
  if (!query) return;
  state.searchSequence += 1;
  const run = state.searchSequence;
  state.ui.searchQuery = query;
  const ref = reference(state.data.books, query);
  if (ref) {
    openPassage(ref.book, ref.chapter, ref.verse);
    return;
  }
  const version = state.model.settings.version;
  state.ui.searchResults = { loading: true, items: [] };
  render();
  scan(run, version, query.toLocaleLowerCase());
}

/**
 * Searches every book of one translation; shows the hits, or the failure,
 * unless the run has gone stale.
 * @param {number} run
 * @param {string} version
 * @param {string} needle the query, lower-cased
 */
async function scan(run, version, needle) {
  const stale = () => run !== state.searchSequence;
  const books = state.data.books;
  /** @type {import('../../lib/core/scripture.js').SearchHit[]} */
  const hits = [];
  /** Starts loading the batch of books from `start` on. */
  const load = (start) => {
    const batch = books.slice(start, start + BATCH_SIZE);
    const texts = Promise.all(batch.map((entry) => getBook(version, entry.id)));
    // A failure is taken up where the batch is awaited, after the scan of
    // the batch before it.
    texts.catch(() => {});
    return { batch, texts };
  };
  try {
    let next = load(0);
    for (let start = 0; start < books.length; start += BATCH_SIZE) {
      const { batch } = next;
      const texts = await next.texts;
      if (stale()) return;
      // The next batch loads while this one is scanned: its requests start
      // only once this batch is in hand, so at most one batch is ever on its
      // way, and a run gone stale starts none.
      if (start + BATCH_SIZE < books.length) next = load(start + BATCH_SIZE);
      // Hits come in canonical order, so once the view's 100 are in hand the
      // rest cannot change it; every book is still loaded, as a failed load
      // still ends the search.
      batch.forEach((entry, index) => {
        if (hits.length < MAX_HITS) {
          collectLoweredMatches(texts[index], loweredBook(texts[index], entry), entry, needle, hits);
        }
      });
    }
  } catch (error) {
    if (stale()) return;
    state.ui.searchResults = { loading: false, items: [], error: messageOf(error) };
    render();
    return;
  }
  if (stale()) return;
  state.ui.searchResults = { loading: false, items: hits.slice(0, MAX_HITS) };
  render();
  $('#main')?.scrollTo({ top: 0 });
}

function subtitle(results) {
  const { items, loading } = results;
  let count;
  if (loading) count = 'Searching';
  else if (items.length === MAX_HITS) count = 'First 100 matches';
  else count = `${items.length} matches`;
  const version = state.model.settings.version.toUpperCase();
  return `${count} for “${esc(state.ui.searchQuery)}” in ${esc(version)}.`;
}

function resultsMarkup(results) {
  if (results.loading) return `<p class="loading-state">${searchMessages.searching}</p>`;
  if (results.error !== undefined) {
    return (
      `<div class="empty-state search-failed" role="alert"><h2>${searchMessages.failed}</h2>` +
      `<p>${esc(results.error)}</p>${button('Try again', 'retry-search', 'button primary')}</div>`
    );
  }
  if (results.items.length === 0) {
    return (
      `<div class="empty-state">${icon('search')}<h2>${searchMessages.noHits}</h2>` +
      `<p>${searchMessages.noHitsHint}</p></div>`
    );
  }
  const hits = results.items
    .map(
      (hit) =>
        `<button class="search-result" data-action="search-result" data-book="${hit.book}"` +
        ` data-chapter="${hit.chapter}" data-verse="${hit.verse}">` +
        `<strong>${esc(passage(hit.book, hit.chapter))}:${hit.verse}</strong>` +
        `<span class="result-text">${esc(hit.text)}</span></button>`,
    )
    .join('');
  return `<div class="search-results">${hits}</div>`;
}

/** The markup of the search view, drawn in place of the page while it is open. */
export function searchPage() {
  const results = state.ui.searchResults;
  return (
    '<div class="page-pad narrow-page search-page">' +
    pageHeader(
      'EXPLORE THE WORD',
      'Search Scripture',
      subtitle(results),
      button(`${icon('left')}Back to reading`, 'close-search', 'button subtle'),
    ) +
    resultsMarkup(results) +
    '</div>'
  );
}

/**
 * Opens the chapter of a reference text given by a page's scripture button;
 * an end verse is ignored. A text that is no reference gives an error notice.
 * @param {string} text
 */
export function openReference(text) {
  const ref = reference(state.data.books, String(text ?? ''));
  if (!ref) {
    toast(searchMessages.badReference, true);
    return;
  }
  openPassage(ref.book, ref.chapter, ref.verse);
}

registerHooks({ searchPage });

registerSubmit('global-search', (q) => search(q));

registerActions({
  'close-search': () => {
    closeSearch();
    render();
  },
  'retry-search': () => search(state.ui.searchQuery),
  'search-result': (element) => {
    const { book, chapter, verse } = element.dataset;
    openPassage(book, chapter, verse);
  },
  reference: (element) => openReference(element.dataset.ref),
});
