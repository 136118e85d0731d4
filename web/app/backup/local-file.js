// The workspace as a file of the user's choosing: the export (in recovery mode
// the unreadable stored text is offered first, as it was stored), and the
// import from the host's open panel or the settings page's hidden file field,
// through a dialog with the file's counts to the merge and its one save.
import { validateData } from '../../lib/core.js';
import { mergeWorkspaceFile } from '../../lib/backup-workspace.js';
import { invokeNative } from '../../lib/native.js';
import { exportBackupCommand, importBackupCommand } from '../../lib/native-commands.js';
import { closeModal, modal } from '../dialog.js';
import { render } from '../frame.js';
import { freshNote } from '../jotter/index.js';
import { button, today } from '../markup.js';
import { ownMessageOf, toast } from '../notices.js';
import { registerActions, registerChange } from '../registry.js';
import { state } from '../state.js';

/** The largest backup text, in UTF-8 bytes, that is read or written. */
export const MAX_BACKUP_BYTES = 10 * 1024 * 1024;

export const APPLICATION = 'Vellumwise Desktop';

/** The name and type the host's text is wrapped in, as if chosen as a file. */
const HOST_FILE_NAME = 'vellumwise-backup.json';
const HOST_FILE_TYPE = 'application/json';

export const backupTexts = Object.freeze({
  exported: 'Your backup has been exported.',
  exportedWithRecovery: 'Exported the original recovery data and this tab’s workspace.',
  exportFailed: 'Backup export failed. ',
  tooLarge: 'Choose a desktop JSON backup smaller than 10 MB.',
  importFailed: 'This backup could not be imported. ',
  dialogTitle: 'Import your workspace',
  dialogNote:
    'These records will merge with this browser’s workspace. Different edits to the same note are kept, ' +
    'and completed readings are combined.',
  recoveryRefused: 'Existing browser data needs recovery before importing.',
  importedWithAlert: 'Import loaded in this tab. Export it to keep a copy.',
  imported: 'Workspace imported.',
});

/** The save panel's proposals, with the local date of the export. */
export const backupFileName = (date) => `vellumwise-desktop-${date}.json`;
export const recoveryFileName = (date) => `vellumwise-recovery-original-${date}.json`;

/**
 * The backup file's text: the record's members in the record's order, then
 * the moment of the export and the application, indented by two spaces and
 * without a line break at the end. JSON.stringify escapes exactly the quote,
 * the backslash, control characters and lone surrogates, and writes every
 * other character as it is.
 * @param {import('../../lib/core/workspace-record.js').WorkspaceRecord} model
 * @param {Date} [now]
 */
export function backupText(model, now = new Date()) {
  const file = {
    schema: model.schema,
    notes: model.notes,
    bookmarks: model.bookmarks,
    highlights: model.highlights,
    progress: model.progress,
    devotionRead: model.devotionRead,
    gameWins: model.gameWins,
    hints: model.hints,
    folders: model.folders,
    settings: model.settings,
    lastPassage: model.lastPassage,
    exportedAt: now.toISOString(),
    application: APPLICATION,
  };
  return JSON.stringify(file, null, 2);
}

/**
 * Offers the workspace to the save panel: in recovery mode the unreadable
 * stored text first, then the backup. A cancelled panel is no error; a
 * rejection of either call ends the export with its notice.
 */
export async function exportData() {
  try {
    const date = today();
    const unreadable = state.unreadableStorage;
    if (state.corruptedStorage && typeof unreadable === 'string' && unreadable !== '') {
      // Saved or cancelled, the backup itself comes next.
      await invokeNative(exportBackupCommand, { contents: unreadable, suggestedName: recoveryFileName(date) });
    }
    const saved = await invokeNative(exportBackupCommand, {
      contents: backupText(state.model),
      suggestedName: backupFileName(date),
    });
    if (saved !== true) return;
    toast(state.corruptedStorage ? backupTexts.exportedWithRecovery : backupTexts.exported);
  } catch (error) {
    toast(backupTexts.exportFailed + ownMessageOf(error), true);
  }
}

/** The import dialog's first paragraph; the words stay plural for every number. */
function contentsLine(record) {
  const items = [
    `${record.notes.length} reflections`,
    `${record.bookmarks.length} bookmarks`,
    `${Object.keys(record.progress).length} reading days`,
  ].map((item) => `<strong>${item}</strong>`);
  return `<p>This backup contains ${items[0]}, ${items[1]}, and ${items[2]}.</p>`;
}

/**
 * Tests, reads and validates a chosen file and opens the import dialog with
 * the record it holds. Never fails outward: every refusal is a notice and
 * changes nothing.
 * @param {Blob | null | undefined} file its size in bytes and its UTF-8 text
 */
export async function importFile(file) {
  if (!file) return;
  if (file.size > MAX_BACKUP_BYTES) {
    toast(backupTexts.tooLarge, true);
    return;
  }
  try {
    // Decoding drops a leading byte-order mark and turns bytes that are not
    // UTF-8 into the replacement character.
    const incoming = validateData(JSON.parse(await file.text()));
    modal(
      backupTexts.dialogTitle,
      contentsLine(incoming) +
        `<p>${backupTexts.dialogNote}</p><div class="button-row">` +
        button('Merge workspace', 'confirm-import', 'button primary') +
        button('Cancel', 'close-modal', 'button subtle') +
        '</div>',
      { incoming },
    );
  } catch (error) {
    toast(backupTexts.importFailed + ownMessageOf(error), true);
  }
}

/** "Import backup": the host's open panel, then the file it read. */
async function importFromHost() {
  const text = await invokeNative(importBackupCommand);
  if (typeof text !== 'string') return; // null: the panel was cancelled
  await importFile(new File([text], HOST_FILE_NAME, { type: HOST_FILE_TYPE }));
}

/**
 * "Merge workspace": the union of the workspace and the file, saved in one
 * write together with the workspace as it was, for undo. A refusal keeps the
 * dialog and its record, so the user can try again or cancel.
 */
function confirmImport() {
  const incoming = state.ui.modal?.incoming;
  if (!incoming) return;
  const merged = mergeWorkspaceFile(state.model, incoming);
  if (state.corruptedStorage) {
    toast(backupTexts.recoveryRefused, true);
    return;
  }
  const store = state.workspace;
  // A refusal (another window changed the slot, or the storage is full)
  // reaches the click dispatcher, which shows the store's message.
  store.save(merged, { undo: { model: state.model, checkpoint: store.state.checkpoint } });
  state.model = merged;
  freshNote();
  closeModal();
  render();
  toast(state.storageError ? backupTexts.importedWithAlert : backupTexts.imported);
}

/** The hidden file field: its file, then an empty field, so the same file is a change again. */
async function chooseFile(element) {
  const file = element.files?.[0];
  await importFile(file);
  element.value = '';
}

registerActions({
  export: () => {
    exportData();
  },
  import: importFromHost,
  'confirm-import': confirmImport,
});
registerChange('import-file', chooseFile);
