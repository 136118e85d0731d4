// The reflection library (page key `notes`): the stored reflections, newest
// first, filtered by a text and a folder; each reopens in the jotter beside
// the list, opens its passage, or is deleted after a question.
import { ALL_FOLDERS, excerpt, libraryNotes } from '../../lib/core.js';
import { closeModal, modal } from '../dialog.js';
import { render } from '../frame.js';
import { button, esc, formatDate, icon, iconButton, pageHeader } from '../markup.js';
import { toast } from '../notices.js';
import { openPassage } from '../reader/index.js';
import { registerActions, registerChange, registerPage, registerSubmit, registerViewReset } from '../registry.js';
import { state } from '../state.js';
import { save } from '../storage.js';
import { freshNote } from './jotter.js';

/** How much of a reflection's body its card shows. */
export const BODY_PREVIEW_LENGTH = 220;

export const libraryTexts = Object.freeze({
  untitled: 'Untitled reflection',
  deleteTitle: 'Delete this reflection?',
  deleted: 'Reflection deleted.',
});

const findNote = (id) => state.model.notes.find((note) => note.id === id);

/** @param {string} title */
const shownTitle = (title) => (title ? title : libraryTexts.untitled);

/**
 * The folder filter's choice that keeps every folder has the empty value,
 * which no folder name can have, so a folder that is itself named "All
 * folders" stays a folder of its own. `ui.noteFolder` is null for it.
 */
const allFoldersValue = '';

function filters() {
  const { ui, model } = state;
  const selectedIf = (condition) => (condition ? ' selected' : '');
  const options =
    `<option value="${allFoldersValue}"${selectedIf(ui.noteFolder === null)}>${esc(ALL_FOLDERS)}</option>` +
    model.folders
      .map((name) => `<option value="${esc(name)}"${selectedIf(name === ui.noteFolder)}>${esc(name)}</option>`)
      .join('');
  return (
    `<form id="notes-search" class="list-filters" role="search">${icon('search')}` +
    '<input name="q" type="text" aria-label="Search reflections" placeholder="Search your reflections…"' +
    ` value="${esc(ui.noteQuery)}" autocomplete="off">` +
    `<select id="notes-folder-filter" aria-label="Filter by folder">${options}</select>` +
    '<button type="submit" class="button subtle">Search</button></form>'
  );
}

const cardDate = Object.freeze({ month: 'short', day: 'numeric' });

/**
 * The card's date of each date key, written once per drawing: the locale's
 * date writer is slow, and reflections share their days.
 * @param {Map<string, string>} dates
 * @param {string} updatedAt
 */
function shortDate(dates, updatedAt) {
  const key = updatedAt.slice(0, 10);
  let text = dates.get(key);
  if (text === undefined) {
    text = formatDate(key, cardDate);
    dates.set(key, text);
  }
  return text;
}

/**
 * @param {import('../../lib/core/notes.js').NoteRecord} note
 * @param {Map<string, string>} dates
 */
function noteCard(note, dates) {
  const id = esc(note.id);
  const active = note.id === state.ui.noteId ? ' active' : '';
  const date = shortDate(dates, note.updatedAt);
  const passageButton = note.passage
    ? button('Open passage', 'note-passage', 'text-button', `data-id="${id}"`)
    : '';
  return (
    `<article class="note-list-card${active}">` +
    `<button class="note-card-open" data-action="edit-note" data-id="${id}">` +
    `<span class="note-card-folder">${icon('folder')}${esc(note.folder)}</span>` +
    `<strong class="note-card-title">${esc(shownTitle(note.title))}</strong>` +
    `<span class="note-card-body">${esc(excerpt(note.body, BODY_PREVIEW_LENGTH))}</span>` +
    `<span class="meta note-card-meta"><span>${esc(note.context)}</span><span>${esc(date)}</span></span>` +
    '</button>' +
    `<div class="note-card-actions">${passageButton}` +
    `${iconButton('trash', 'Delete reflection', 'delete-note', `data-id="${id}"`)}</div>` +
    '</article>'
  );
}

function emptyList() {
  const searching = state.ui.noteQuery !== '';
  const heading = searching ? 'No matching reflections' : 'Your story in the Word starts here.';
  const text = searching ? 'Try a different word or folder.' : 'Write your first reflection in the jotter beside you.';
  return `<div class="empty-state">${icon('pen')}<h3>${heading}</h3><p>${text}</p></div>`;
}

/** The markup of the reflection library. */
export function notesPage() {
  const { ui, model } = state;
  // The folder is matched here, by the filter's value, so that a folder named
  // like the "All folders" choice is a folder like any other.
  const inFolder = ui.noteFolder === null ? model.notes : model.notes.filter((note) => note.folder === ui.noteFolder);
  const list = libraryNotes(inFolder, ui.noteQuery, ALL_FOLDERS);
  const count = `${list.length} ${list.length === 1 ? 'reflection' : 'reflections'}`;
  const dates = new Map();
  return (
    '<div class="page-pad narrow-page notes-page">' +
    pageHeader(
      'YOUR PERSONAL STUDY COMPANION',
      'My Jotter',
      'Thoughts, prayers, and lessons worth keeping.',
      button(`${icon('plus')}New reflection`, 'new-note', 'button primary'),
    ) +
    filters() +
    `<p class="results-count">${count}</p>` +
    (list.length > 0 ? `<div class="note-list">${list.map((note) => noteCard(note, dates)).join('')}</div>` : emptyList()) +
    '</div>'
  );
}

/** Asks before deleting a reflection; the dialog carries its id. @param {string} id */
function askDelete(id) {
  const note = findNote(id);
  if (!note) return;
  modal(
    libraryTexts.deleteTitle,
    `<p>“${esc(shownTitle(note.title))}” will be removed from this app. ` +
      'You can export a backup before deleting it.</p><div class="button-row">' +
      button('Delete reflection', 'confirm-delete', 'button danger') +
      button('Keep reflection', 'close-modal', 'button subtle') +
      '</div>',
    { noteId: id },
  );
}

/** Deletes the reflection the dialog names; the jotter starts afresh when it held it. */
function confirmDelete() {
  const { ui, model } = state;
  const id = ui.modal?.noteId;
  if (typeof id !== 'string') return;
  model.notes = model.notes.filter((note) => note.id !== id);
  if (ui.noteId === id) freshNote();
  save();
  closeModal();
  render();
  toast(libraryTexts.deleted);
}

registerPage('notes', notesPage);
// Another workspace's folders are not this one's: the filter goes back to "All folders".
registerViewReset(() => {
  state.ui.noteFolder = null;
});

registerSubmit('notes-search', (q) => {
  state.ui.noteQuery = q;
  render();
});
registerChange('notes-folder-filter', (element) => {
  const { value } = /** @type {HTMLSelectElement} */ (element);
  state.ui.noteFolder = value === allFoldersValue ? null : value;
  render();
});

registerActions({
  'note-passage': (element) => {
    const note = findNote(element.getAttribute('data-id'));
    if (note?.passage) openPassage(note.passage.book, note.passage.chapter);
  },
  'delete-note': (element) => askDelete(element.getAttribute('data-id') ?? ''),
  'confirm-delete': confirmDelete,
});
