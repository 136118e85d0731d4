// The notice line: one short message at a time in #toast, announced through
// its status role and hidden again five seconds after the latest call.
import { $ } from './markup.js';

export const NOTICE_MS = 5000;

let hideTimer = null;

/**
 * Shows `message` as plain text; a newer notice replaces the older at once and
 * gets its own full five seconds.
 * @param {string} message
 * @param {boolean} [error] gives the error style
 */
export function toast(message, error = false) {
  const line = $('#toast');
  if (!line) return;
  line.textContent = message;
  line.className = error ? 'visible error' : 'visible';
  clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    hideTimer = null;
    line.className = '';
  }, NOTICE_MS);
}

/**
 * The failure's own message, as it is, even when empty; the value as text
 * when it has none (a rejection with a bare string). For a text placed after
 * words of its own ("Backup export failed. "), or on a status line, where an
 * error without a message adds nothing.
 * @param {unknown} error
 */
export const ownMessageOf = (error) => (typeof error?.message === 'string' ? error.message : String(error ?? ''));

/**
 * The text to show for a failure on its own: as `ownMessageOf`, but an error
 * with an empty message shows as the error itself ("Error", "TypeError").
 * @param {unknown} error
 */
export const messageOf = (error) => ownMessageOf(error) || String(error ?? '');
