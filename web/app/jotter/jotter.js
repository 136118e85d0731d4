// The jotter: the reflection editor in the column beside the Bible, plan,
// devotion and library pages. It holds one reflection at a time (`ui.draft`,
// tied to `ui.noteId` once stored) and writes the whole workspace on every
// input of its title and body, at once, so nothing typed waits in memory.
// Typing never redraws the page: only the save-status line changes, so focus
// and caret stay where they are.
import {
  addFolder,
  isBlankDraft,
  newDraft,
  noteFits,
  noteRecord,
  reference,
  storeNote,
} from '../../lib/core.js';
import { devotionFor } from '../daily/index.js';
import { closeModal, modal } from '../dialog.js';
import { passage } from '../content.js';
import { navigate, render } from '../frame.js';
import { $, button, esc, formatDate, icon, iconButton } from '../markup.js';
import { toast } from '../notices.js';
import { selectedText, verseQuote } from '../reader/index.js';
import {
  registerActions,
  registerChange,
  registerHooks,
  registerInput,
  registerSubmit,
  registerViewReset,
} from '../registry.js';
import { state } from '../state.js';
import { save } from '../storage.js';

/** @typedef {import('../../lib/core/notes.js').NoteDraft} NoteDraft */

export const jotterTexts = Object.freeze({
  statusIdle: 'Notes save automatically as you type',
  statusSaved: 'Saved on this device',
  statusNotSaved: 'Not saved — export a backup',
  savedNotice: 'Reflection saved on this device.',
  inTabNotice: 'Reflection is in this tab. Please export a backup.',
  nothingNotice: 'Add a title or a reflection first.',
  devotionContext: 'Daily devotion · ',
  noContext: 'Personal reflection',
  folderTitle: 'Create a folder',
});

/**
 * Changes that would leave a record that no longer loads are refused: the
 * notice says why, the status line says that the text is not saved, and the
 * stored workspace stays as it was.
 */
export const refusalTexts = Object.freeze({
  full: {
    notice: 'You have 10,000 reflections, the most this workspace can keep. Delete one to save a new reflection.',
    status: 'Not saved — this workspace holds 10,000 reflections',
  },
  tooLong: {
    notice: 'This reflection is too long to keep. Shorten its title or text to save it.',
    status: 'Not saved — this reflection is too long',
  },
});

/** The input limits of the editor's fields, in UTF-16 code units. */
export const fieldLimits = Object.freeze({ title: 500, body: 20000, folder: 100 });

/**
 * The draft whose last save was refused, with the refusal; a new or replaced
 * draft, or a later save that stores, leaves it behind.
 * @type {{ draft: NoteDraft, status: string } | null}
 */
let refusal = null;

/** Whether a stored reflection is open in the jotter. */
export function hasOpenNote() {
  const { noteId } = state.ui;
  return noteId !== null && noteId !== undefined;
}

/**
 * Where a new reflection is written: on the devotion page the devotion of the
 * devotion date (its first passage's chapter, when that reads as a reference),
 * elsewhere the open chapter.
 * @returns {{ passage: { book: number, chapter: number } | null, context: string }}
 */
export function currentContext() {
  const { ui, data } = state;
  if (ui.page === 'devotion') {
    const entry = devotionFor(ui.devotionDate);
    const first = Array.isArray(entry?.scriptures) ? entry.scriptures[0] : undefined;
    const found =
      typeof first?.reference === 'string' && Array.isArray(data.books) ? reference(data.books, first.reference) : null;
    return {
      passage: found ? { book: found.book, chapter: found.chapter } : null,
      context: `${jotterTexts.devotionContext}${formatDate(ui.devotionDate)}`,
    };
  }
  return { passage: { book: ui.book, chapter: ui.chapter }, context: passage(ui.book, ui.chapter) };
}

/** The draft; a new one with the context of this moment when there is none. @returns {NoteDraft} */
export function ensureDraft() {
  if (!state.ui.draft) state.ui.draft = newDraft(currentContext());
  return /** @type {NoteDraft} */ (state.ui.draft);
}

/**
 * A new reflection takes the context of the new date or chapter: the unsaved
 * draft goes, unless a stored reflection is open in the jotter.
 */
export function dropUnsavedDraft() {
  if (!hasOpenNote()) state.ui.draft = null;
}

/** Starts a new, unsaved reflection; unsaved text of the previous draft is dropped. */
export function freshNote() {
  state.ui.noteId = null;
  state.ui.draft = newDraft(currentContext());
}

/**
 * Opens a stored reflection in the jotter; an id that no reflection has
 * changes nothing.
 * @param {string} id
 */
export function useNote(id) {
  const note = state.model.notes.find((entry) => entry.id === id);
  if (!note) return;
  state.ui.noteId = id;
  state.ui.draft = structuredClone(note);
}

/**
 * Closes the open reflection and drops the draft, for a workspace that was
 * replaced under the jotter: the next draw starts a new draft.
 */
export function closeReflection() {
  state.ui.noteId = null;
  state.ui.draft = null;
}

/** After another window's record was adopted, the open reflection's working copy is its new copy. */
function followAdoptedRecord() {
  if (hasOpenNote()) useNote(/** @type {string} */ (state.ui.noteId));
}

/**
 * Writes a text into the save-status line when it is on the page. The line is
 * left alone when it already reads so: replacing its text costs the window a
 * new layout of the column on every keystroke.
 */
function showStatus(text) {
  const line = $('#note-status');
  if (line && line.textContent !== text) line.textContent = text;
}

/** @param {{ notice: string, status: string }} why @param {NoteDraft} draft */
function refuse(why, draft) {
  refusal = { draft, status: why.status };
  toast(why.notice, true);
  showStatus(why.status);
}

/**
 * Stores the draft as a reflection and writes the workspace. A draft that is
 * new and blank is not stored. A change the record could not hold (an 10,001st
 * reflection, a text over the record's limit) is refused and nothing is
 * written.
 * @returns {'blank' | 'saved' | 'unsaved' | 'refused'} `unsaved` when the
 *   reflection is in memory but the workspace could not be written
 */
export function saveDraft() {
  const { ui, model } = state;
  const draft = ensureDraft();
  if (!hasOpenNote() && isBlankDraft(draft)) return 'blank';
  const id = hasOpenNote() ? /** @type {string} */ (ui.noteId) : crypto.randomUUID();
  const note = noteRecord(draft, id, new Date().toISOString());
  if (!noteFits(note)) {
    refuse(refusalTexts.tooLong, draft);
    return 'refused';
  }
  if (storeNote(model.notes, note) === 'full') {
    refuse(refusalTexts.full, draft);
    return 'refused';
  }
  ui.noteId = id;
  refusal = null;
  const written = save();
  showStatus(written ? jotterTexts.statusSaved : jotterTexts.statusNotSaved);
  return written ? 'saved' : 'unsaved';
}

/** What the status line reads when the column is drawn. */
function statusText() {
  if (refusal && refusal.draft === state.ui.draft) return refusal.status;
  if (!hasOpenNote()) return jotterTexts.statusIdle;
  // After a refused or failed write the open reflection is only in this tab.
  return state.storageError ? jotterTexts.statusNotSaved : jotterTexts.statusSaved;
}

function folderOptions(draft) {
  const names = [...state.model.folders];
  if (!names.includes(draft.folder)) names.push(draft.folder);
  return names
    .map((name) => `<option value="${esc(name)}"${name === draft.folder ? ' selected' : ''}>${esc(name)}</option>`)
    .join('');
}

/** The markup of the jotter column. */
export function jotter() {
  const draft = ensureDraft();
  const context = draft.context ? esc(draft.context) : jotterTexts.noContext;
  const placeholder =
    'What is God showing you today?&#10;&#10;Capture a thought, a prayer, or a verse to carry with you…';
  return (
    '<aside class="jotter" aria-label="Personal jotter">' +
    `<div class="jotter-heading"><h2>${icon('pen')}My Jotter</h2>` +
    `${iconButton('plus', 'New reflection', 'jotter-new')}</div>` +
    '<p class="jotter-subtitle">A space for what speaks to you.</p>' +
    `<p class="note-context">${icon('open')}<span>${context}</span></p>` +
    '<label class="sr-only" for="note-title">Reflection title</label>' +
    `<input id="note-title" class="note-title" type="text" maxlength="${fieldLimits.title}"` +
    ` placeholder="Give your reflection a title…" value="${esc(draft.title)}" autocomplete="off">` +
    '<label class="sr-only" for="note-body">Your reflection</label>' +
    // The parser drops one line break right after the opening tag, so a body
    // that starts with a line break keeps it.
    `<textarea id="note-body" class="note-body" maxlength="${fieldLimits.body}" placeholder="${placeholder}">\n` +
    `${esc(draft.body)}</textarea>` +
    '<div class="jotter-bottom">' +
    `<div class="folder-row"><label for="note-folder">${icon('folder')}<span>Save in</span></label>` +
    `<select id="note-folder">${folderOptions(draft)}</select>` +
    `${iconButton('plus', 'Create folder', 'new-folder')}</div>` +
    button(`${icon('check')}Save reflection`, 'save-note', 'button primary wide') +
    `<p id="note-status" class="save-status">${esc(statusText())}</p>` +
    '<button class="text-button view-notes" data-nav="notes">View all my reflections</button>' +
    '</div>' +
    '<p class="jotter-quote">“Speak, LORD; for thy<br>servant heareth.”<span>1 SAMUEL 3:9</span></p>' +
    '</aside>'
  );
}

/** Focuses a field of the jotter with the caret after its text. @param {string} id */
export function focusField(id) {
  const field = /** @type {HTMLInputElement | HTMLTextAreaElement | null} */ (document.getElementById(id));
  if (!field) return;
  field.focus();
  const end = field.value.length;
  field.setSelectionRange(end, end);
}

function folderForm() {
  return (
    '<form id="folder-form" class="folder-form">' +
    '<label class="field-label"><span>Folder name</span>' +
    `<input name="folder" type="text" required maxlength="${fieldLimits.folder}"` +
    ' placeholder="e.g. Sunday reflections" autocomplete="off"></label>' +
    '<div class="button-row"><button type="submit" class="button primary">Create folder</button></div>' +
    '</form>'
  );
}

/** A new folder from the folder dialog; a blank name leaves the dialog open. */
function createFolder(form) {
  const field = form.elements.namedItem('folder');
  const name = field && 'value' in field ? String(field.value).trim() : '';
  if (!name) return;
  addFolder(state.model.folders, name);
  ensureDraft().folder = name;
  // The open reflection moves to the folder; a refused reflection must not
  // cost the folder list, which is written in any case.
  if (!hasOpenNote() || saveDraft() === 'refused') save();
  closeModal();
  render();
}

/** Starts a reflection on the selected verse, stored at once. */
async function reflectOnVerse() {
  const verse = await selectedText();
  if (!verse) return;
  freshNote();
  ensureDraft().body = verseQuote(verse, passage());
  state.model.settings.showJotter = true;
  saveDraft();
  render();
  focusField('note-body');
}

/** Opens the library with the jotter beside it and the title focused. */
function toLibrary() {
  state.model.settings.showJotter = true;
  navigate('notes');
  focusField('note-title');
}

registerHooks({ jotter, dropUnsavedDraft, recordAdopted: followAdoptedRecord });
registerViewReset(closeReflection);

registerInput('note-title', (element) => {
  ensureDraft().title = /** @type {HTMLInputElement} */ (element).value;
  saveDraft();
});
registerInput('note-body', (element) => {
  ensureDraft().body = /** @type {HTMLTextAreaElement} */ (element).value;
  saveDraft();
});
registerChange('note-folder', (element) => {
  ensureDraft().folder = /** @type {HTMLSelectElement} */ (element).value;
  saveDraft();
});
registerSubmit('folder-form', (_q, form) => createFolder(form));

registerActions({
  'jotter-new': () => {
    freshNote();
    render();
    focusField('note-title');
  },
  'save-note': () => {
    if (saveDraft() === 'refused') return; // the refusal's notice is showing
    if (!hasOpenNote()) toast(jotterTexts.nothingNotice);
    else if (state.storageError) toast(jotterTexts.inTabNotice, true);
    else toast(jotterTexts.savedNotice);
  },
  'new-folder': () => modal(jotterTexts.folderTitle, folderForm()),
  'toggle-jotter': () => {
    state.model.settings.showJotter = !state.model.settings.showJotter;
    save();
    render();
  },
  'new-note': () => {
    freshNote();
    toLibrary();
  },
  'edit-note': (element) => {
    useNote(element.getAttribute('data-id') ?? '');
    toLibrary();
  },
  'reflect-verse': reflectOnVerse,
  'devotion-reflect': () => {
    freshNote();
    state.model.settings.showJotter = true;
    render();
    focusField('note-body');
  },
});
