// The page's shared state. ES modules cannot reassign one another's bindings,
// so everything the page modules share lives as fields of the one `state`
// object: a module writes `state.model = …` and every other module sees it.
import { today } from './markup.js';

/**
 * @typedef {import('../lib/core/workspace-record.js').WorkspaceRecord} WorkspaceRecord
 * @typedef {import('../lib/account-workspace.js').WorkspaceStore} WorkspaceStore
 *
 * @typedef {{ title: string, body: string, [extra: string]: unknown }} ModalState
 *
 * @typedef {{
 *   page: string, date: string, devotionDate: string, book: number, chapter: number,
 *   selectedVerse: number | null, targetVerse: number | null, compare: boolean,
 *   compareVersion?: string, menu: boolean, noteId: string | null, draft: object | null,
 *   hymn: number, hymnQuery: string, noteQuery: string, noteFolder: string | null,
 *   game: object | null, difficulty: string, gameBook: string, gameMode: string,
 *   challengeMonth: string, wisdomDate: string | null, searchResults: unknown,
 *   searchQuery: string, bookmarkQuery: string, modal: ModalState | null,
 * }} ViewState
 *
 * @typedef {{ books?: object[], devotions?: object[], plan?: object[], hymns?: object[],
 *   games?: object[], challenges?: Record<string, object> }} ContentData
 */

/**
 * The view state with its start values; the open chapter is the record's
 * last passage.
 * @param {WorkspaceRecord} record
 * @returns {ViewState}
 */
export function initialViewState(record) {
  const date = today();
  return {
    page: 'today',
    date,
    devotionDate: date,
    book: record.lastPassage.book,
    chapter: record.lastPassage.chapter,
    selectedVerse: null,
    targetVerse: null,
    compare: false,
    menu: false,
    noteId: null,
    draft: null,
    hymn: 1,
    hymnQuery: '',
    noteQuery: '',
    noteFolder: null, // "All folders": kept apart from a folder that the user may name so
    game: null,
    difficulty: 'EASY',
    gameBook: 'GEN',
    gameMode: 'books',
    challengeMonth: date.slice(0, 7),
    wisdomDate: null,
    searchResults: null,
    searchQuery: '',
    bookmarkQuery: '',
    modal: null,
  };
}

export const state = {
  /** @type {WorkspaceRecord} the current workspace record */
  model: /** @type {any} */ (null),
  /** @type {ViewState} */
  ui: /** @type {any} */ (null),
  /** @type {ContentData} empty until the six content files have loaded */
  data: {},
  /** @type {Map<string, Promise<object>>} Scripture books by "code/number", pending or settled */
  cache: new Map(),
  /** The storage alert's text; empty when there is none. */
  storageError: '',
  /** True in recovery mode: nothing is written. */
  corruptedStorage: false,
  /** In recovery mode, the stored text that failed to load. */
  unreadableStorage: /** @type {string | null} */ (null),
  /** The text of the last boot failure. */
  loadError: '',
  /** Chapter draw counter: a load started under an older value is dropped. */
  readSequence: 0,
  /** Search counter: a search started under an older value is dropped. */
  searchSequence: 0,
  /** Count of owner changes of the open workspace: cloud backup work begun under an older value is dropped. */
  accountEpoch: 0,
  /** The cloud backup status line, empty when there is none. */
  backupMessage: '',
  /** Whether the cloud backup status line is an error. */
  backupError: false,
  /** The puzzle clock's interval handle, or null. */
  gameTimer: /** @type {ReturnType<typeof setInterval> | null} */ (null),
  /** @type {HTMLElement} the drawing root, #app */
  root: /** @type {any} */ (null),
  /** @type {WorkspaceStore} the one workspace store */
  workspace: /** @type {any} */ (null),
};
