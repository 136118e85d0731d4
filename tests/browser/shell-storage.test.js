import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.js';
import { GUEST_KEY, freshPage, openFrame } from './shell-fixtures.js';

const { server, context } = await openApp({ after });

const unreadable = 'Your saved data could not be opened. Export a recovery copy to keep it.';
const changedElsewhere =
  'This workspace changed in another tab. Reopen the reader before saving again. Export this workspace to keep your latest changes.';

const record = (extra = {}) => JSON.stringify({ schema: 1, notes: [], bookmarks: [], ...extra });
const stored = (page) => page.evaluate((key) => localStorage.getItem(key), GUEST_KEY);

/** A second window of the same origin without the page script: it only writes storage. */
async function otherWindow() {
  const other = await context.newPage();
  await other.goto(`${server.origin}/no-such-page`);
  return {
    write: (text) => other.evaluate(([key, text]) => localStorage.setItem(key, text), [GUEST_KEY, text]),
    remove: () => other.evaluate((key) => localStorage.removeItem(key), GUEST_KEY),
    close: () => other.close(),
  };
}

test('an unreadable guest slot puts the page in recovery mode: the alert on every page, nothing written', async () => {
  const { page } = await freshPage(context, server.origin);
  await page.evaluate((key) => localStorage.setItem(key, '{'), GUEST_KEY);
  await openFrame(page, server.origin);
  for (const key of ['today', 'support', 'settings']) {
    await page.click(`.sidebar [data-nav="${key}"]`);
    const alert = page.locator('#main > .storage-alert:first-child');
    assert.equal(await alert.getAttribute('role'), 'alert');
    assert.equal(await alert.textContent(), `${unreadable} Export backup`);
    assert.equal(await alert.locator('button').getAttribute('data-action'), 'export');
  }
  await page.selectOption('#settings-theme', 'dark');
  assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark', 'the change applies in memory');
  const state = await page.evaluate(async () => {
    const { save } = await import('/app/storage.js');
    const { state } = await import('/app/state.js');
    return [save(), state.corruptedStorage, state.unreadableStorage];
  });
  assert.deepEqual(state, [false, true, '{']);
  assert.equal(await stored(page), '{');
  await page.close();
});

test('another window adopts a valid guest record, refuses an invalid one, and its write makes the next save fail', async () => {
  // The open reflection's copy follows through the jotter: the whole page script runs.
  const { page } = await freshPage(context, server.origin, { full: true });
  await openFrame(page, server.origin);
  await page.evaluate(async () => {
    const { state } = await import('/app/state.js');
    state.ui.noteId = 'n1';
    state.ui.draft = { id: 'n1', title: 'Old', body: '', folder: 'Personal', passage: null, context: '' };
  });
  const other = await otherWindow();

  await other.write('{"schema":2}');
  await page.locator('#toast.error', { hasText: 'Another tab’s workspace could not be loaded.' }).waitFor();
  assert.equal(await page.locator('html').getAttribute('data-theme'), 'light');

  const note = { id: 'n1', title: 'From the other tab', body: 'b', folder: 'Personal', updatedAt: '2026-03-05T10:00:00.000Z', passage: null, context: '' };
  const theirs = record({ notes: [note], settings: { theme: 'dark' } });
  await other.write(theirs);
  await page.locator('#toast:not(.error)', { hasText: 'Workspace updated from another tab.' }).waitFor();
  assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark', 'the page is drawn again');
  const draft = await page.evaluate(async () => (await import('/app/state.js')).state.ui.draft.title);
  assert.equal(draft, 'From the other tab');

  // The store still remembers what this page last read, so its next save is refused.
  await page.click('.sidebar [data-nav="settings"]');
  await page.uncheck('#settings-jotter');
  await page.locator('#toast.error', { hasText: changedElsewhere }).waitFor();
  assert.equal(await page.locator('.storage-alert').textContent(), `${changedElsewhere} Export backup`);
  assert.equal(await stored(page), theirs, 'the other window’s text stays');

  // A removal of the guest slot leaves the workspace alone.
  await other.remove();
  await page.evaluate(() => new Promise((done) => setTimeout(done, 100)));
  assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
  await other.close();
  await page.close();
});

test('while an account workspace is open, guest slot changes from another window are ignored', async () => {
  const { page } = await freshPage(context, server.origin);
  await openFrame(page, server.origin);
  await page.evaluate(async () => {
    const { state } = await import('/app/state.js');
    state.model = state.workspace.load('reader-1');
  });
  const other = await otherWindow();
  await other.write(record({ settings: { theme: 'dark' } }));
  await page.evaluate(() => new Promise((done) => setTimeout(done, 100)));
  assert.equal(await page.evaluate(async () => (await import('/app/state.js')).state.model.settings.theme), 'light');
  assert.equal(await page.locator('#toast').textContent(), '');
  await other.close();
  await page.close();
});
