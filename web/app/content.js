// The content store's loaders. Content files lie in data/ beside the page
// script; each is fetched once per page life, and each Scripture book once,
// its pending load shared by every caller that asks while it is on its way.
// Also the loaded book catalogue as every page reads it: a book by its number
// and the display text of a chapter ("John 4").
import { state } from './state.js';

export const contentUnavailable = 'This content could not be loaded. Check your connection and try again.';

/** The content folder, resolved against the page script (app.js) beside it. */
const contentFolder = new URL('../data/', import.meta.url);

/**
 * Loads one content file, as `books.json` or `kjv/43.json`, with one plain GET.
 * Rejects with `contentUnavailable` on a status that is not a success, and with
 * the web view's own message when the request fails or the body is not JSON.
 * @param {string} path relative to the content folder
 * @returns {Promise<any>}
 */
export async function getJSON(path) {
  const response = await fetch(new URL(path, contentFolder));
  if (!response.ok) throw new Error(contentUnavailable);
  return response.json();
}

/**
 * One book of one translation. The promise is cached before anything is
 * awaited, so concurrent callers share one request; a failed load is removed
 * from the cache before its rejection reaches the callers, so the next call
 * asks again. A loaded book stays for the life of the page.
 * @param {string} version translation code
 * @param {number | string} id book number
 * @returns {Promise<Record<string, { verse: number, text: string }[]>>}
 */
export function getBook(version, id) {
  const key = `${version}/${id}`;
  const cached = state.cache.get(key);
  if (cached) return cached;
  const load = getJSON(`${key}.json`).catch((error) => {
    if (state.cache.get(key) === load) state.cache.delete(key);
    throw error;
  });
  state.cache.set(key, load);
  return load;
}

/**
 * The catalogue entry whose id is the number value of `id`, or undefined.
 * @param {number | string} id
 * @returns {import('../lib/core/references.js').BookEntry | undefined}
 */
export function book(id) {
  const wanted = Number(id);
  return state.data.books?.find((entry) => entry.id === wanted);
}

/**
 * The text of a chapter: the book's name, a space and the chapter. The name
 * part is empty for a number the catalogue lacks.
 * @param {number | string} [b] the open book by default
 * @param {number | string} [c] the open chapter by default
 */
export function passage(b = state.ui.book, c = state.ui.chapter) {
  const entry = book(b);
  return `${entry ? entry.name : ''} ${c}`;
}
