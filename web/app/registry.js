// Where the page's subsystems plug into the shell.
//
// A subsystem is a module under app/ that app.js imports once; at import time
// it registers what it owns, and the shell calls it from then on:
//
//   import { registerPage, registerActions, registerSubmit, registerInput, registerChange,
//            registerHooks, registerViewReset, registerDocumentListener } from './registry.js';
//   registerPage('plan', planPage, { opened, drawn });   // page key -> () => markup, and its page hooks
//   registerActions({ 'plan-prev': (element, event) => … }); // data-action -> operation
//   registerSubmit('notes-search', (q, form, event) => …);  // form id -> operation
//   registerInput('note-body', (element, event) => …);     // field id -> operation
//   registerChange('calendar-month', (element, event) => …);
//   registerHooks({ hydrateReader, escapeKey });         // fill a named hook below
//   registerViewReset(stopPuzzle);                       // the view of a workspace that closed
//   registerDocumentListener('pointerdown', onPointerDown); // extra document listener
//
// Shared state lives in `state` (state.js): anyone reads it, but a field is
// written only by the module that owns it (README.md), and others call that
// module's operations or hooks. Redraws go through `render` and page switches
// through `navigate` (frame.js); dialogs and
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
/**
 * What a page does besides giving its markup; each part may be left out.
 * `opened`: `navigate` switched to the page (or to it again), before the draw.
 * `drawn`: the frame with the page is in the document (not while the search
 * view stands in its place); the page fills in what loads later.
 * @typedef {{ opened?: () => void, drawn?: () => void }} PageHooks
 */
/** @typedef {(element: HTMLElement, event: Event) => unknown} Operation */
/** @typedef {(q: string, form: HTMLFormElement, event: SubmitEvent) => unknown} SubmitOperation */

/** Page functions by page key. @type {Map<string, PageFunction>} */
export const pages = new Map();
/** Page hooks by page key, for the pages that have any. @type {Map<string, PageHooks>} */
export const pageHooks = new Map();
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
/**
 * The resets of the view of a workspace that is no longer open, one per
 * subsystem that keeps such a view: the account switch calls every one after
 * it opened the new workspace (`state.model` is the new record by then).
 * @type {(() => void)[]}
 */
export const viewResets = [];

const nothing = () => {};

/**
 * The named hooks the shell calls. A hook left at null is a part that is not
 * there yet and is left out of the page.
 */
export const hooks = {
  /** Fills #verses of the open chapter once its book has loaded (reader). */
  hydrateReader: /** @type {() => void} */ (nothing),
  /**
   * The content has loaded, before the first draw (reader: an open chapter
   * that the catalogue lacks becomes the default passage).
   */
  contentLoaded: /** @type {() => void} */ (nothing),
  /** The current page changed to another one (reader: no verse stays selected). */
  pageChanged: /** @type {() => void} */ (nothing),
  /** Escape was pressed with no dialog open (reader: the verse selection goes). */
  escapeKey: /** @type {() => void} */ (nothing),
  /**
   * Another window's record was adopted as the workspace (jotter: the open
   * reflection's working copy follows it).
   */
  recordAdopted: /** @type {() => void} */ (nothing),
  /** The jotter column's markup (jotter); null leaves the column out. */
  jotter: /** @type {null | (() => string)} */ (null),
  /** The search view's markup (search); null draws the page instead. */
  searchPage: /** @type {null | (() => string)} */ (null),
  /**
   * Drops the jotter's draft unless a stored reflection is open: a new
   * reflection takes the context of the new date or chapter (jotter).
   */
  dropUnsavedDraft: /** @type {() => void} */ (nothing),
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

/** @param {string} key @param {PageFunction} page @param {PageHooks} [hooksOfPage] */
export function registerPage(key, page, hooksOfPage) {
  claim(pages, key, page, 'Page');
  if (hooksOfPage) pageHooks.set(key, hooksOfPage);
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

/** @param {() => void} reset */
export function registerViewReset(reset) {
  viewResets.push(reset);
}

/**
 * @param {string} type
 * @param {EventListener} listener
 * @param {AddEventListenerOptions} [options]
 */
export function registerDocumentListener(type, listener, options) {
  documentListeners.push({ type, listener, options });
}
