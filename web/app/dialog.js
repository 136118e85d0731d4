// The one dialog. It lives in #overlay, outside #app, so frame redraws leave it
// alone; while it is open #app is inert and Tab stays inside it (dispatch.js).
import { $, iconButton } from './markup.js';
import { registerActions } from './registry.js';
import { state } from './state.js';

/** The controls that take part in the dialog's focus ring. */
export const focusableInDialog = 'button, input, select, textarea, a[href]';

function setAppInert(inert) {
  if (!state.root) return;
  state.root.inert = inert;
}

/**
 * Opens the dialog, replacing any open one. `title` and `body` are markup;
 * `extra` fields (the opener's own values) live on `ui.modal` as long as the
 * dialog does.
 * @param {string} title
 * @param {string} body
 * @param {Record<string, unknown>} [extra]
 */
export function modal(title, body, extra = {}) {
  state.ui.modal = { title, body, ...extra };
  const overlay = $('#overlay');
  overlay.innerHTML =
    '<div class="modal-backdrop"><section role="dialog" aria-modal="true" aria-labelledby="modal-title" class="modal">' +
    `<div class="modal-heading"><h2 id="modal-title">${title}</h2>` +
    `${iconButton('close', 'Close dialog', 'close-modal')}</div>${body}</section></div>`;
  setAppInert(true);
  setTimeout(() => {
    const first = overlay.querySelector('input, button, select');
    if (first) first.focus();
  }, 0);
}

/**
 * The opener changed part of the open dialog in place (the calendar's month):
 * `fields` replace those of the dialog's state, so that it still says what is
 * drawn. Draws nothing; with no dialog open it does nothing.
 * @param {Record<string, unknown>} fields
 */
export function updateModal(fields) {
  if (state.ui.modal) state.ui.modal = { ...state.ui.modal, ...fields };
}

/** Closes the dialog. Focus is not moved back to the opener. */
export function closeModal() {
  state.ui.modal = null;
  const overlay = $('#overlay');
  if (overlay) overlay.innerHTML = '';
  setAppInert(false);
}

registerActions({ 'close-modal': () => closeModal() });
