// The bookmarks page (page key `bookmarks`): the bookmarked verses in their
// stored order, newest first, filtered by a text; each opens at its verse or
// is removed at once.
import { matchingBookmarks } from '../../lib/core.js';
import { passage } from '../content.js';
import { render } from '../frame.js';
import { button, esc, icon, iconButton, pageHeader } from '../markup.js';
import { openPassage } from '../reader/index.js';
import { registerActions, registerPage, registerSubmit } from '../registry.js';
import { state } from '../state.js';
import { save } from '../storage.js';

/** A bookmark's reference as "John 3:16". @param {{ book: number, chapter: number, verse: number }} bookmark */
export const bookmarkReference = (bookmark) => `${passage(bookmark.book, bookmark.chapter)}:${bookmark.verse}`;

function filters() {
  return (
    `<form id="bookmark-search" class="list-filters" role="search">${icon('search')}` +
    '<input name="q" type="text" aria-label="Search bookmarks" placeholder="Search saved passages…"' +
    ` value="${esc(state.ui.bookmarkQuery)}" autocomplete="off">` +
    '<button type="submit" class="button subtle">Search</button></form>'
  );
}

/** @param {import('../../lib/core/notes.js').BookmarkRecord} bookmark */
function bookmarkCard(bookmark) {
  const id = esc(bookmark.id);
  return (
    '<article class="card bookmark-card">' +
    `<button data-action="open-bookmark" data-id="${id}">${icon('bookmark')}` +
    `<span class="bookmark-words"><strong>${esc(bookmarkReference(bookmark))}</strong>` +
    `<span>${esc(bookmark.text)}</span></span></button>` +
    iconButton('trash', 'Remove bookmark', 'remove-bookmark', `data-id="${id}"`) +
    '</article>'
  );
}

function emptyList() {
  const heading = state.ui.bookmarkQuery !== '' ? 'No matching bookmarks' : 'A place for the verses you return to.';
  return (
    `<div class="empty-state">${icon('bookmark')}<h3>${heading}</h3>` +
    '<p>Select a verse while reading, then choose Bookmark.</p>' +
    `${button('Open the Bible', 'open-bible', 'button primary')}</div>`
  );
}

/** The markup of the bookmarks page. */
export function bookmarksPage() {
  const list = matchingBookmarks(state.model.bookmarks, state.ui.bookmarkQuery, bookmarkReference);
  return (
    '<div class="page-pad narrow-page bookmarks-page">' +
    pageHeader('RETURN TO WHAT MATTERS', 'Bookmarks', 'Keep meaningful passages close.') +
    filters() +
    (list.length > 0 ? `<div class="bookmark-list">${list.map(bookmarkCard).join('')}</div>` : emptyList()) +
    '</div>'
  );
}

registerPage('bookmarks', bookmarksPage);

registerSubmit('bookmark-search', (q) => {
  state.ui.bookmarkQuery = q;
  render();
});

registerActions({
  'open-bookmark': (element) => {
    const id = element.getAttribute('data-id');
    const bookmark = state.model.bookmarks.find((entry) => entry.id === id);
    if (bookmark) openPassage(bookmark.book, bookmark.chapter, bookmark.verse);
  },
  'remove-bookmark': (element) => {
    const id = element.getAttribute('data-id');
    state.model.bookmarks = state.model.bookmarks.filter((entry) => entry.id !== id);
    save();
    render();
  },
});
