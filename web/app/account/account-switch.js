// The account switch: the open workspace follows the signed-in account. When
// the published account differs from the owner of the open slot, that
// account's slot opens (the guest slot when nobody is signed in), the parts of
// the view that belonged to the previous workspace are reset, and the cloud
// backup is asked for the account's latest backup.
import { defaultData } from '../../lib/core.js';
import { readerStatus } from '../../lib/reader-access.js';
import { closeModal } from '../dialog.js';
import { hooks, viewResets } from '../registry.js';
import { state } from '../state.js';

export const switchMessages = Object.freeze({
  recovery: 'This workspace needs recovery. Export its saved data before making changes.',
});

/** The signed-in account's uid, or null when nobody is signed in. */
function signedInUid() {
  const uid = readerStatus().uid;
  return typeof uid === 'string' && uid !== '' ? uid : null;
}

/**
 * Opens the workspace of the signed-in account when it is not the one open.
 * Repeated checks of the same account, and publications that change only the
 * error text, change nothing. The caller redraws.
 */
export function selectAccountWorkspace() {
  const uid = signedInUid();
  const { workspace } = state;
  if (uid === workspace.owner) return;

  // Cloud backup work begun for the previous account drops its result.
  state.accountEpoch += 1;
  state.backupMessage = '';
  state.backupError = false;

  try {
    state.model = workspace.load(uid);
    state.storageError = '';
    state.corruptedStorage = false;
    state.unreadableStorage = null;
  } catch {
    // Recovery mode: an empty record in memory, nothing written, and the
    // stored text kept for the recovery copy.
    state.model = defaultData();
    state.unreadableStorage = workspace.raw;
    state.storageError = switchMessages.recovery;
    state.corruptedStorage = true;
  }

  // The view of the previous workspace goes: each subsystem resets its own
  // part (the puzzle and its clock, the open reflection and its draft, the
  // folder filter, the open chapter and the selection), then the dialog closes.
  for (const reset of viewResets) reset();
  closeModal();

  if (uid !== null) hooks.checkBackup();
}
