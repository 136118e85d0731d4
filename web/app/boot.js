// Start of the page: open the workspace, build the view state, register the
// listeners, then `boot`: load the six content files, start the account
// connection and draw the first page, or show the failure with "Try again".
import { getJSON } from './content.js';
import { installListeners } from './dispatch.js';
import { render } from './frame.js';
import { $, esc } from './markup.js';
import { hooks } from './registry.js';
import { initialViewState, state } from './state.js';
import { installStorageListener, openWorkspace } from './storage.js';

/** The content files, in the order their loads start, by their `data` names. */
export const contentFiles = Object.freeze(['books', 'devotions', 'plan', 'hymns', 'games', 'challenges']);

/** Whether the account connection has been started; it starts once per page life. */
let accessStarted = false;

/** The account connection's change callback: follow the account, then redraw. */
function onAccountChange() {
  hooks.selectAccountWorkspace();
  render();
}

function showFailure(message) {
  state.loadError = message;
  state.root.innerHTML =
    `<div class="boot"><h1>Vellumwise</h1><p>${esc(message)}</p>` +
    '<button class="button primary" id="boot-retry">Try again</button></div>';
  const retry = /** @type {HTMLButtonElement} */ ($('#boot-retry', state.root));
  retry.addEventListener('click', () => {
    retry.disabled = true; // one retry at a time
    boot();
  });
}

/** Loads the content and draws the first page; on any failure the failure block. */
export async function boot() {
  try {
    const loaded = await Promise.all(contentFiles.map((name) => getJSON(`${name}.json`)));
    state.data = Object.fromEntries(contentFiles.map((name, index) => [name, loaded[index]]));
    if (!accessStarted) {
      accessStarted = true;
      hooks.startReaderAccess(onAccountChange);
    }
    hooks.contentLoaded();
    render();
  } catch (error) {
    showFailure(typeof error?.message === 'string' ? error.message : String(error));
  }
}

/** Runs once when the page script has loaded, after every subsystem registered. */
export function start() {
  openWorkspace(window.localStorage);
  state.ui = initialViewState(state.model);
  state.data = {};
  state.cache = new Map();
  state.root = /** @type {HTMLElement} */ ($('#app'));
  installListeners();
  installStorageListener();
  return boot();
}
