// The Cloud backup section of the settings page in Chromium against the real
// account service: backing up with and without earlier guest data, merging
// guest data before a restore, undo, replace, typing during a restore, an
// account switch during a backup and recovery mode.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.js';
import {
  GUEST_KEY,
  accountKey,
  cloudClick,
  cloudState,
  connectDevice,
  openDevice,
  openSettings,
  reflection,
  section,
  serviceView,
  startService,
  statusLine,
  statusReads,
  titlesOf,
  waitForCloudIdle,
  waitForOwner,
} from './cloud-backup-fixtures.js';

const texts = Object.freeze({
  working: 'Working…',
  merged: 'Backup merged with this device.',
  replaced: 'Workspace replaced.',
  undone: 'Restore undone.',
  changed: 'Your reading data changed. Try restoring again.',
  reconnect: 'Reconnect your account first.',
  nothingToMerge: 'There is no earlier reading data to merge.',
  claimed: 'Earlier data merged into this account. Select Back Up Now to save it online.',
  connect: 'Connect your Vellumwise account to back up or restore your reading data.',
});
const generation = /^Last backup · .+ · Desktop$/;
/** The line of a generation that the test itself wrote. */
const otherGeneration = /^Last backup · .+ · Test$/;

const { server, context } = await openApp({ after });
const service = await startService({ allowedOrigins: [server.origin] });
after(() => service.close());

const open = (device, options) => openDevice(context, server.origin, service.origin, device, options);
const buttonsOf = (page) => page.locator('.cloud-backup button').evaluateAll((all) => all.map((b) => [b.textContent, b.disabled]));
const dialogButtons = (page) => page.locator('#overlay button:not(.icon-button)').allTextContents();

test('without an account the section asks to connect; an account without a backup shows an empty status line', async () => {
  const guest = await open(null);
  await openSettings(guest);
  assert.equal(await section(guest).locator('p').textContent(), texts.connect);
  assert.deepEqual(await buttonsOf(guest), [['Connect my account', false]]);
  await section(guest).locator('button').click();
  assert.equal(await guest.locator('.page-heading h1').textContent(), 'My account');
  await guest.close();

  const device = await connectDevice(service.origin, 'empty@example.com');
  const page = await open(device);
  await openSettings(page);
  assert.equal(await statusLine(page).textContent(), '');
  assert.equal(await section(page).locator('.account-email').textContent(), 'empty@example.com');
  assert.deepEqual(await buttonsOf(page), [
    ['Back Up Now', false],
    ['Restore and Merge', false],
    ['Replace this workspace…', false],
  ]);
  await cloudClick(page, 'Restore and Merge');
  assert.deepEqual(await statusReads(page, 'There is no account backup'), {
    text: 'There is no account backup to restore yet.',
    role: 'alert',
  });
  await page.close();
});

test('Back Up Now without earlier data runs at once; with it the question comes first: "Use account data only" keeps the guest slot, "Merge into my account" runs before the waiting restore, and undo goes back to the merged record', async () => {
  const device = await connectDevice(service.origin, 'guest-data@example.com');
  const page = await open(device, { account: { notes: [reflection('a1', 'Account note')] } });
  await openSettings(page);
  const view = serviceView(service.origin, device);

  await cloudClick(page, 'Back Up Now');
  const first = await statusReads(page, generation);
  assert.equal(first.role, 'status');
  const head = await view.info();
  assert.equal(first.text, `Last backup · ${new Date(head.updated).toLocaleString('en-US')} · Desktop`);
  let shown = await cloudState(page);
  assert.equal(shown.modal, null, 'no question without guest data');
  assert.ok(Object.hasOwn(shown.envelope.checkpoint, 'note/a1'), 'the reflection is acknowledged');
  assert.equal(shown.envelope.updated, head.updated);

  // Earlier data of this device as a guest.
  await page.evaluate(
    async ([key, note]) => {
      const { defaultData } = await import('/lib/core.js');
      localStorage.setItem(key, JSON.stringify({ ...defaultData(), notes: [note] }));
    },
    [GUEST_KEY, reflection('g1', 'Guest note')],
  );
  await openSettings(page);
  assert.ok((await buttonsOf(page)).some(([label]) => label === 'Bring in earlier data from this device'));

  await cloudClick(page, 'Back Up Now');
  await page.locator('#modal-title').filter({ hasText: 'Include earlier reading data?' }).waitFor();
  assert.match(await page.locator('#overlay .modal p').textContent(), /Include it in the workspace for guest-data@example\.com\?$/);
  assert.deepEqual(await dialogButtons(page), ['Merge into my account', 'Use account data only', 'Cancel']);
  await page.click('#overlay button:has-text("Cancel")');
  shown = await cloudState(page);
  assert.equal(shown.modal, null);
  assert.equal(await statusLine(page).textContent(), first.text, 'Cancel runs nothing');

  await cloudClick(page, 'Back Up Now');
  await page.click('#overlay button:has-text("Use account data only")');
  await page.waitForFunction(() => !document.querySelector('.cloud-backup button[disabled]') && document.querySelector('.cloud-status').textContent.startsWith('Last backup'));
  shown = await cloudState(page);
  assert.notEqual(shown.guest, null, 'the guest slot stays');
  assert.deepEqual(titlesOf(shown.model.notes), ['Account note']);

  // Another device adds to the backup, so the restore has something to bring.
  await view.write([{ key: 'note/b1', base: 0, value: { title: 'Backup note', body: 'From the phone', folder: 'Notes' } }]);

  await cloudClick(page, 'Restore and Merge');
  assert.deepEqual(await dialogButtons(page), ['Merge into my account', 'Use account data only', 'Cancel']);
  await page.click('#overlay button:has-text("Merge into my account")');
  await statusReads(page, texts.merged);
  shown = await cloudState(page);
  assert.equal(shown.guest, null, 'the guest slot is gone');
  assert.deepEqual(titlesOf(shown.model.notes), ['Account note', 'Backup note', 'Guest note']);
  assert.deepEqual(titlesOf(shown.envelope.undo.model.notes), ['Account note', 'Guest note'], 'undo holds the record after the guest merge');
  assert.ok(!(await buttonsOf(page)).some(([label]) => label.startsWith('Bring in')));
  assert.deepEqual((await buttonsOf(page)).map(([label]) => label), [
    'Back Up Now',
    'Restore and Merge',
    'Undo Last Restore',
    'Replace this workspace…',
  ]);
  const checkpointBefore = shown.envelope.undo.checkpoint;
  const updated = shown.envelope.updated;

  await cloudClick(page, 'Undo Last Restore');
  assert.equal(await page.locator('#modal-title').textContent(), 'Undo the last restore?');
  assert.deepEqual(await dialogButtons(page), ['Cancel', 'Undo restore']);
  await page.click('#overlay button:has-text("Undo restore")');
  await statusReads(page, texts.undone);
  shown = await cloudState(page);
  assert.deepEqual(titlesOf(shown.model.notes), ['Account note', 'Guest note']);
  assert.deepEqual(shown.envelope.checkpoint, checkpointBefore);
  assert.equal(shown.envelope.undo, null);
  assert.equal(shown.envelope.updated, updated, 'updated stays');
  assert.ok(!(await buttonsOf(page)).some(([label]) => label === 'Undo Last Restore'));
  await page.close();
});

test('replace removes a reflection only this device holds and undo brings it back; guest data of only settings counts as none', async () => {
  const device = await connectDevice(service.origin, 'replace@example.com');
  const page = await open(device, {
    account: { notes: [reflection('shared', 'Shared note')] },
    guest: { settings: { version: 'web', fontSize: 24, theme: 'dark', showJotter: false }, lastPassage: { book: 19, chapter: 23 } },
  });
  await openSettings(page);
  await cloudClick(page, 'Back Up Now');
  await statusReads(page, generation);
  assert.equal((await cloudState(page)).modal, null, 'settings alone are no earlier data');
  await section(page).locator('button:has-text("Bring in earlier data")').click();
  await page.locator('#toast.visible').filter({ hasText: texts.nothingToMerge }).waitFor();
  assert.equal(await page.locator('#toast').getAttribute('class'), 'visible');

  // A reflection written on this device only, after the backup.
  await page.evaluate(async (note) => {
    const { state } = await import('/app/state.js');
    const { save } = await import('/app/storage.js');
    state.model.notes.push(note);
    save();
  }, reflection('local', 'Device note'));

  await cloudClick(page, 'Replace this workspace…');
  assert.equal(await page.locator('#modal-title').textContent(), 'Replace this workspace?');
  assert.deepEqual(await dialogButtons(page), ['Keep my data', 'Replace data']);
  await page.click('#overlay button:has-text("Keep my data")');
  assert.deepEqual(titlesOf((await cloudState(page)).model.notes), ['Device note', 'Shared note']);

  await cloudClick(page, 'Replace this workspace…');
  await page.click('#overlay button:has-text("Replace data")');
  await statusReads(page, texts.replaced);
  let shown = await cloudState(page);
  assert.deepEqual(titlesOf(shown.model.notes), ['Shared note']);
  assert.ok(Object.hasOwn(shown.envelope.checkpoint, 'note/shared'));
  assert.ok(!Object.hasOwn(shown.envelope.checkpoint, 'note/local'));
  assert.equal(shown.model.settings.theme, 'light', "the device's own settings stay");

  await cloudClick(page, 'Undo Last Restore');
  await page.click('#overlay button:has-text("Undo restore")');
  await statusReads(page, texts.undone);
  shown = await cloudState(page);
  assert.deepEqual(titlesOf(shown.model.notes), ['Device note', 'Shared note']);
  await page.close();
});

test('typing in the jotter while a restore downloads makes the restore fail and change nothing', async () => {
  const device = await connectDevice(service.origin, 'typing@example.com');
  await serviceView(service.origin, device).write([
    { key: 'note/b1', base: 0, value: { title: 'Backup note', body: 'From the phone', folder: 'Notes' } },
  ]);
  const page = await open(device);
  await openSettings(page);
  await statusReads(page, otherGeneration);

  let release;
  const held = new Promise((done) => {
    release = done;
  });
  let partAsked;
  const asked = new Promise((done) => {
    partAsked = done;
  });
  await page.route(`${service.origin}/api/account/backup?*`, async (route) => {
    partAsked();
    await held;
    await route.continue();
  });
  await cloudClick(page, 'Restore and Merge');
  await asked;
  assert.equal(await statusLine(page).textContent(), texts.working);
  assert.ok((await buttonsOf(page)).every(([, disabled]) => disabled));
  await page.click('.sidebar [data-nav="notes"]');
  await page.locator('#note-body').fill('Written while the restore downloads');
  const typed = await cloudState(page);
  release();
  // The line already holds the check's generation; wait for the action to end.
  await waitForCloudIdle(page);
  const shown = await cloudState(page);
  assert.equal(shown.message, texts.changed);
  assert.equal(shown.error, true);
  assert.deepEqual(shown.model, typed.model, 'nothing changed');
  assert.deepEqual(shown.envelope, typed.envelope);
  assert.ok(!titlesOf(shown.model.notes).includes('Backup note'));
  await openSettings(page);
  assert.equal(await statusLine(page).getAttribute('role'), 'alert');
  await page.close();
});

test("an account switch during a backup drops the old backup's result; the line waits for the new account's check", async () => {
  const first = await connectDevice(service.origin, 'switch-one@example.com');
  const second = await connectDevice(service.origin, 'switch-two@example.com');
  await serviceView(service.origin, second).write([]);
  const page = await open(first, { account: { notes: [reflection('n1', 'First account note')] } });
  await openSettings(page);

  let release;
  const held = new Promise((done) => {
    release = done;
  });
  let commitAsked;
  const asked = new Promise((done) => {
    commitAsked = done;
  });
  await page.route(`${service.origin}/api/account/backup`, async (route) => {
    if (route.request().method() === 'POST' && route.request().postDataJSON().action === 'commit') {
      commitAsked();
      await held;
    }
    await route.continue();
  });
  // The second account's check is held too, to see the empty line meanwhile.
  let releaseCheck;
  const checkHeld = new Promise((done) => {
    releaseCheck = done;
  });
  await cloudClick(page, 'Back Up Now');
  await asked;
  await page.unroute(`${service.origin}/api/account/backup`);
  await page.route(`${service.origin}/api/account/backup`, async (route) => {
    if (route.request().method() === 'GET' && route.request().headers().authorization?.endsWith(second.token)) await checkHeld;
    await route.continue();
  });

  // Another window connects this computer to the second account.
  const other = await context.newPage();
  await other.goto(`${server.origin}/no-such-page`);
  await other.evaluate(([key, token]) => localStorage.setItem(key, token), [`vellumwise.premium.device.${service.origin}`, second.token]);
  await waitForOwner(page, second.uid);
  await other.close();
  assert.equal(await statusLine(page).textContent(), texts.working, 'the old action still runs');

  release();
  await page.waitForFunction(() => !document.querySelector('.cloud-backup button[disabled]'));
  assert.equal(await statusLine(page).textContent(), '', "the old backup's result is dropped");
  releaseCheck();
  await statusReads(page, otherGeneration);
  const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), accountKey(first.uid));
  assert.deepEqual(stored.checkpoint, {}, "the first account's envelope is not acknowledged");
  assert.equal(stored.updated, null);
  await page.close();
});

test('in recovery mode the buttons are drawn and each cloud action does nothing; bringing in earlier data asks to reconnect', async () => {
  const device = await connectDevice(service.origin, 'recovery@example.com');
  const page = await open(device, { accountText: '{"owner": broken', guest: { notes: [reflection('g', 'Guest note')] } });
  await openSettings(page);
  const requests = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/api/account/backup') requests.push(request.method());
  });
  assert.deepEqual((await buttonsOf(page)).map(([label]) => label), [
    'Back Up Now',
    'Restore and Merge',
    'Bring in earlier data from this device',
    'Replace this workspace…',
  ]);
  await cloudClick(page, 'Replace this workspace…');
  assert.equal((await cloudState(page)).modal, null, 'no replace dialog');
  await cloudClick(page, 'Back Up Now');
  assert.equal((await cloudState(page)).modal, 'Include earlier reading data?', 'only this dialog still opens');
  await page.click('#overlay button:has-text("Use account data only")');
  await page.click('.cloud-backup button:has-text("Bring in earlier data")');
  await page.click('#overlay button:has-text("Merge into my account")');
  assert.deepEqual(await statusReads(page, texts.reconnect), { text: texts.reconnect, role: 'alert' });
  const shown = await cloudState(page);
  assert.notEqual(shown.guest, null);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), accountKey(device.uid)), '{"owner": broken');
  assert.deepEqual(requests, [], 'no cloud action reached the service');
  assert.equal((await cloudState(page)).message, texts.reconnect);
  await page.close();
});
