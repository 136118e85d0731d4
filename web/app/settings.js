// The reader's settings in the workspace record. The settings page and the
// reader's own controls change them through these operations, which keep the
// record's bounds, save and redraw.
import { MAX_FONT_SIZE, MIN_FONT_SIZE } from '../lib/core.js';
import { render } from './frame.js';
import { state } from './state.js';
import { save } from './storage.js';

/** Sets the reading translation. @param {string} code */
export function setVersion(code) {
  state.model.settings.version = code;
  save();
  render();
}

/** The text size kept within the record's bounds. @param {number} size */
export const boundedFontSize = (size) => Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, size));

/** Text size one point smaller or larger; saved and redrawn also at a bound. @param {number} delta */
export function stepFontSize(delta) {
  const { settings } = state.model;
  settings.fontSize = boundedFontSize(settings.fontSize + delta);
  save();
  render();
}
