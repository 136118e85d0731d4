// The Bible page: the book and chapter pickers, the reader card, and the
// previous and next chapter across book boundaries.
import { adjacentChapter } from '../../lib/core.js';
import { book } from '../content.js';
import { button, esc, icon, pageHeader } from '../markup.js';
import { registerActions, registerChange, registerPage } from '../registry.js';
import { state } from '../state.js';
import { hydrateReader, isOldTestament, openPassage, reader } from './reader-card.js';

/**
 * The previous (-1) or next (+1) chapter, across book boundaries; nothing
 * before Genesis 1 and after the last chapter of the catalogue.
 * @param {number} delta
 */
export function chapterMove(delta) {
  const next = adjacentChapter(state.data.books, state.ui.book, state.ui.chapter, delta);
  if (next) openPassage(next.book, next.chapter, null, 'bible');
}

const selectedIf = (condition) => (condition ? ' selected' : '');

function pickers() {
  const { ui, data } = state;
  const books = data.books
    .map((entry) => `<option value="${entry.id}"${selectedIf(entry.id === ui.book)}>${esc(entry.name)}</option>`)
    .join('');
  const count = book(ui.book)?.chapters ?? 0;
  let chapters = '';
  for (let chapter = 1; chapter <= count; chapter += 1) {
    chapters += `<option value="${chapter}"${selectedIf(chapter === ui.chapter)}>${chapter}</option>`;
  }
  return (
    '<div class="bible-picker">' +
    `<label class="picker"><span>Book</span><select id="book-select">${books}</select></label>` +
    `<label class="picker"><span>Chapter</span><select id="chapter-select">${chapters}</select></label>` +
    `<span class="testament">${isOldTestament(ui.book) ? 'Old Testament' : 'New Testament'}</span>` +
    '</div>'
  );
}

/** The markup of the Bible page (page key `bible`). */
export function biblePage() {
  const { ui, model, data } = state;
  const first = data.books[0];
  const last = data.books[data.books.length - 1];
  const atStart = ui.book === first.id && ui.chapter === 1;
  const atEnd = ui.book === last.id && ui.chapter === last.chapters;
  const jotterButton = button(
    `${icon('pen')}${model.settings.showJotter ? 'Hide jotter' : 'Open jotter'}`,
    'toggle-jotter',
    'button subtle',
  );
  return (
    '<div class="page-pad study-page bible-page">' +
    pageHeader('READ. REFLECT. GROW.', 'The Holy Bible', 'Make space for what matters.', jotterButton) +
    pickers() +
    reader() +
    '<div class="study-footer bible-footer">' +
    button(`${icon('left')}Previous chapter`, 'bible-prev', 'button', atStart ? 'disabled' : '') +
    button(`Next chapter${icon('right')}`, 'bible-next', 'button', atEnd ? 'disabled' : '') +
    '</div></div>'
  );
}

registerPage('bible', biblePage, { drawn: hydrateReader });

registerActions({
  'bible-prev': () => chapterMove(-1),
  'bible-next': () => chapterMove(1),
});

registerChange('book-select', (element) => openPassage(/** @type {HTMLSelectElement} */ (element).value, 1));
registerChange('chapter-select', (element) =>
  openPassage(state.ui.book, /** @type {HTMLSelectElement} */ (element).value),
);
