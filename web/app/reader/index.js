// The Scripture reader and search: importing this module registers the Bible
// page, the reader's drawing, the verse actions and the search with the shell.
// Other pages open chapters and reuse the reader card through these names.
export { reader, hydrateReader, openPassage, showChapter, comparisonVersion } from './reader-card.js';
export { biblePage, chapterMove } from './bible-page.js';
export { renderVerseActions, selectVerse, selectedText, copyText, verseQuote, isBookmarked } from './verse-actions.js';
export { search, searchPage, openReference } from './search.js';
