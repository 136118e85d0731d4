// The jotter and the lists of the user's own material: importing this module
// registers the jotter column, the reflection library and the bookmarks page
// with the shell. Other subsystems start and open reflections through these
// names (a file import starts a fresh one, for example).
export {
  currentContext,
  ensureDraft,
  saveDraft,
  freshNote,
  useNote,
  closeReflection,
  jotter,
  hasOpenNote,
  focusField,
} from './jotter.js';
export { notesPage } from './library-page.js';
export { bookmarksPage, bookmarkReference } from './bookmarks-page.js';
