// The app in Chromium connected to the real account service: a device is a
// page whose local storage holds the device token of an account (connected
// through My account and a code), and optionally a guest record and the
// account's own workspace.
import { randomUUID } from 'node:crypto';
import { backupClient } from '../../web/lib/backup-client.js';
import { TODAY, gameContent } from './games-fixtures.js';
import { settingsModule } from './harness.js';

export { connectDevice, startService } from '../js/backup-client-service.js';

export const GUEST_KEY = 'vellumwise.desktop.v1';

/** The account slot's key, as the store writes it. */
export const accountKey = (uid) => `${GUEST_KEY}.account.${encodeURIComponent(uid)}`;

/** A reflection of the workspace record. */
export const reflection = (id, title, body = `${title} body`, fields = {}) => ({
  id,
  title,
  body,
  folder: 'Personal',
  updatedAt: '2026-03-01T08:00:00.000Z',
  passage: null,
  context: '',
  ...fields,
});

/**
 * Opens the app in a new page of `context` as a device of `device`'s account
 * (a token from `connectDevice`), with the account service at `serviceOrigin`.
 * Local storage starts with the token and, when given, the `guest` record
 * (fields over the defaults) and the account's `account` record or the
 * account slot's raw text `accountText`; `keep` keeps what storage holds.
 * The page's clock starts at 09:00 on TODAY unless `fixedClock` is false.
 */
export async function openDevice(
  context,
  appOrigin,
  serviceOrigin,
  device,
  { guest, account, accountText, keep = false, fixedClock = true } = {},
) {
  const page = await context.newPage();
  const files = gameContent();
  if (fixedClock) await page.clock.install({ time: new Date(`${TODAY}T09:00:00`) });
  await page.route(/^https:\/\//, (route) => route.abort());
  await page.route('**/data/**', (route) => {
    const path = new URL(route.request().url()).pathname.replace(/^.*?\/data\//, '');
    if (!Object.hasOwn(files, path)) return route.fulfill({ status: 404, body: 'not found' });
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(files[path]) });
  });
  await page.route(`${appOrigin}/lib/build-settings.js`, (route) =>
    route.fulfill({
      status: 200,
      contentType: 'text/javascript',
      body: settingsModule({ accountOrigin: serviceOrigin, accountPreviewOrigin: serviceOrigin }),
    }),
  );
  if (!keep) {
    await page.goto(`${appOrigin}/no-such-page`);
    await page.evaluate(
      async ({ tokenKey, token, guest, account, accountText, uid, guestKey, slot }) => {
        localStorage.clear();
        const { defaultData } = await import('/lib/core.js');
        if (token) localStorage.setItem(tokenKey, token);
        if (guest) localStorage.setItem(guestKey, JSON.stringify({ ...defaultData(), ...guest }));
        if (account) {
          const model = { ...defaultData(), ...account };
          localStorage.setItem(slot, JSON.stringify({ owner: uid, model, checkpoint: {}, undo: null, updated: null }));
        }
        if (accountText !== undefined) localStorage.setItem(slot, accountText);
      },
      {
        tokenKey: `vellumwise.premium.device.${serviceOrigin}`,
        token: device?.token,
        guest,
        account,
        accountText,
        uid: device?.uid,
        guestKey: GUEST_KEY,
        slot: device ? accountKey(device.uid) : '',
      },
    );
  }
  // The switch to the account asks for its latest backup: its answer is awaited below.
  const checked = device
    ? page.waitForResponse(
        (response) => response.url() === `${serviceOrigin}/api/account/backup` && response.request().method() === 'GET',
        { timeout: 60000 },
      )
    : null;
  // Awaited below; when a step before fails, its rejection at the browser's
  // close must not end the process before the caller's clean-up runs.
  checked?.catch(() => {});
  await page.goto(`${appOrigin}/index.html`);
  await page.locator('.app-shell').waitFor();
  if (device) {
    await waitForOwner(page, device.uid);
    await checked;
  }
  return page;
}

// waitForFunction takes a promise for a truthy answer, so a predicate that
// imports a module would hold at once: the module is fetched beforehand.

/** Waits until the workspace of the account `uid` is open in the page. */
export async function waitForOwner(page, uid) {
  await page.evaluate(async () => {
    globalThis.testState = (await import('/app/state.js')).state;
  });
  await page.waitForFunction((id) => globalThis.testState.workspace.owner === id, uid);
}

/** Waits until no cloud action runs in the page. */
export async function waitForCloudIdle(page) {
  await page.evaluate(async () => {
    globalThis.testCloud = await import('/app/backup/cloud.js');
  });
  await page.waitForFunction(() => !globalThis.testCloud.isBackupBusy());
}

/** What the page holds: the open record, the account envelope, the guest slot and the status line. */
export const cloudState = (page) =>
  page.evaluate(async (guestKey) => {
    const { state } = await import('/app/state.js');
    const owner = state.workspace.owner;
    const slot = owner === null ? null : localStorage.getItem(`${guestKey}.account.${encodeURIComponent(owner)}`);
    let envelope = slot;
    try {
      envelope = JSON.parse(slot);
    } catch {
      // An unreadable slot is shown as its text.
    }
    return {
      owner,
      model: state.model,
      envelope,
      guest: localStorage.getItem(guestKey),
      message: state.backupMessage,
      error: state.backupError,
      epoch: state.accountEpoch,
      noteId: state.ui.noteId,
      modal: state.ui.modal?.title ?? null,
    };
  }, GUEST_KEY);

/** The settings page's Cloud backup section. */
export const section = (page) => page.locator('.cloud-backup');
export const statusLine = (page) => page.locator('.cloud-backup .cloud-status');

/** Opens the settings page. */
export async function openSettings(page) {
  await page.click('.sidebar [data-nav="settings"]');
  await section(page).waitFor();
}

/** Clicks a button of the section by its text and waits for the action to end. */
export async function cloudClick(page, label) {
  await page.click(`.cloud-backup button:has-text("${label}")`);
}

/** Waits until the status line reads `text` (a string or a pattern). */
export async function statusReads(page, text) {
  const line = statusLine(page);
  await line.filter({ hasText: text }).waitFor();
  return { text: await line.textContent(), role: await line.getAttribute('role') };
}

/** A backup client of `device`'s account from this process, to see what the service holds. */
export const serviceView = (serviceOrigin, device) =>
  backupClient({
    origin: serviceOrigin,
    owner: device.uid,
    headers: () => ({ Authorization: `VellumwiseDevice ${device.token}` }),
    assertOwner: () => {},
    uuid: () => randomUUID(),
    source: 'Test',
  });

/** The reflection titles of a record or an archive's live note records, sorted. */
export const titlesOf = (notes) => notes.map((note) => note.title).sort();
