// Where the page's subsystems plug into the shell.
//
// A subsystem is a module under app/ that app.js imports once; at import time
// it registers what it owns, and the shell calls it from then on:
//
//   import { registerPage, registerActions, registerSubmit, registerInput,
//            registerChange, registerHooks, registerDocumentListener } from './registry.js';
//   registerPage('plan', planPage);                      // page key -> () => markup
//   registerActions({ 'plan-prev': (element, event) => … }); // data-action -> operation
//   registerSubmit('notes-search', (q, form, event) => …);  // form id -> operation
//   registerInput('note-body', (element, event) => …);     // field id -> operation
//   registerChange('calendar-month', (element, event) => …);
//   registerHooks({ hydrateReader, readings });          // fill a named hook below
//   registerDocumentListener('pointerdown', onPointerDown); // extra document listener
//
// Shared state is read and written through `state` (state.js); redraws go
// through `render` and page switches through `navigate` (frame.js); dialogs and
// notices through `modal`/`closeModal` (dialog.js) and `toast` (notices.js);
// saving through `save` (storage.js); content and the book catalogue through
// `getJSON`/`getBook`/`book`/`passage` (content.js). Until a subsystem
// registers, its parts do nothing: a page key without a page draws the today
// page, a hook keeps its empty default and a section it would draw is left
// out. A click on an action without an operation does nothing but a console
// error naming the action: every button a page draws must have its operation
// (tests/browser/actions.test.js checks each page).
// Registration happens before the page starts (app.js imports every subsystem
// before it calls `start`); registering a name twice is a programming error.

/** @typedef {() => string} PageFunction */
/** @typedef {(element: HTMLElement, event: Event) => unknown} Operation */
/** @typedef {(q: string, form: HTMLFormElement, event: SubmitEvent) => unknown} SubmitOperation */

/** Page functions by page key. @type {Map<string, PageFunction>} */
export const pages = new Map();
/** Click operations by `data-action` value. @type {Map<string, Operation>} */
export const actions = new Map();
/** Form submit operations by form id. @type {Map<string, SubmitOperation>} */
export const submitRoutes = new Map();
/** Input operations by element id. @type {Map<string, Operation>} */
export const inputRoutes = new Map();
/** Change operations by element id. @type {Map<string, Operation>} */
export const changeRoutes = new Map();
/**
 * Further document listeners (the puzzle's pointer listeners), installed after
 * change and before keydown.
 * @type {{ type: string, listener: EventListener, options?: AddEventListenerOptions }[]}
 */
export const documentListeners = [];

const nothing = () => {};

/**
 * The named hooks the shell calls. A hook left at null is a part that is not
 * there yet and is left out of the page.
 */
export const hooks = {
  /** Fills #verses of the open chapter once its book has loaded (reader). */
  hydrateReader: /** @type {() => void} */ (nothing),
  /** Draws the puzzle board and clock into the games page (games). */
  renderGameBoard: /** @type {() => void} */ (nothing),
  /** The jotter column's markup (jotter); null leaves the column out. */
  jotter: /** @type {null | (() => string)} */ (null),
  /** The search view's markup (search); null draws the page instead. */
  searchPage: /** @type {null | (() => string)} */ (null),
  /**
   * Drops the jotter's draft unless a stored reflection is open: a new
   * reflection takes the context of the new date or chapter (jotter).
   */
  dropUnsavedDraft: /** @type {() => void} */ (nothing),
  /** The chapters of a plan date as { book, chapter } (reading plan). */
  readings: /** @type {(date: string) => { book: number, chapter: number }[]} */ (() => []),
  /** The Cloud backup section of the settings page (cloud backup); null leaves it out. */
  backupSection: /** @type {null | (() => string)} */ (null),
  /** Starts the account connection with its change callback (account access). */
  startReaderAccess: /** @type {(onChange: () => void) => void} */ (nothing),
  /** Opens the workspace of the signed-in account (account switch). */
  selectAccountWorkspace: /** @type {() => void} */ (nothing),
  /** Asks for the signed-in account's latest cloud backup, after a switch (cloud backup). */
  checkBackup: /** @type {() => void} */ (nothing),
};

function claim(table, key, value, what) {
  if (table.has(key)) throw new Error(`${what} "${key}" is registered twice`);
  table.set(key, value);
}

/** @param {string} key @param {PageFunction} page */
export function registerPage(key, page) {
  claim(pages, key, page, 'Page');
}

/** @param {Record<string, Operation>} operations */
export function registerActions(operations) {
  for (const [name, operation] of Object.entries(operations)) claim(actions, name, operation, 'Action');
}

/** @param {string} formId @param {SubmitOperation} operation */
export function registerSubmit(formId, operation) {
  claim(submitRoutes, formId, operation, 'Submit route');
}

/** @param {string} elementId @param {Operation} operation */
export function registerInput(elementId, operation) {
  claim(inputRoutes, elementId, operation, 'Input route');
}

/** @param {string} elementId @param {Operation} operation */
export function registerChange(elementId, operation) {
  claim(changeRoutes, elementId, operation, 'Change route');
}

/** @param {Partial<typeof hooks>} filled */
export function registerHooks(filled) {
  for (const [name, fn] of Object.entries(filled)) {
    if (!Object.hasOwn(hooks, name)) throw new Error(`There is no hook "${name}"`);
    hooks[name] = fn;
  }
}

/**
 * @param {string} type
 * @param {EventListener} listener
 * @param {AddEventListenerOptions} [options]
 */
export function registerDocumentListener(type, listener, options) {
  documentListeners.push({ type, listener, options });
}
