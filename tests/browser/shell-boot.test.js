import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.js';
import { GUEST_KEY, freshPage, openFrame } from './shell-fixtures.js';

const { server, context } = await openApp({ after });
const contentFiles = ['books.json', 'devotions.json', 'plan.json', 'hymns.json', 'games.json', 'challenges.json'];
const unavailable = 'This content could not be loaded. Check your connection and try again.';

test('the placeholder stands until the six content files load, then the today frame replaces it', async () => {
  let release;
  const hold = new Promise((done) => (release = done));
  // The whole page script, with every subsystem that has plugged in.
  const { page, requested } = await freshPage(context, server.origin, { hold, full: true });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${server.origin}/index.html`);
  while (requested.length < 6) await new Promise((done) => setTimeout(done, 10));
  assert.equal(await page.locator('#app .boot-book').textContent(), '✧');
  assert.equal(await page.locator('#app .boot p').textContent(), 'Preparing your study workspace…');
  release();
  await page.locator('.app-shell').waitFor();
  assert.deepEqual(requested, contentFiles, 'the six files are asked for at once, in order');
  assert.equal(await page.locator('#app .boot').count(), 0);
  assert.equal(await page.title(), 'Today · Vellumwise');
  assert.equal(await page.locator('.nav-item.active').getAttribute('data-nav'), 'today');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a failing content file shows only the failure block, and "Try again" loads all six again', async () => {
  const answers = { 'games.json': { status: 500, body: 'down' } };
  const { page, requested } = await freshPage(context, server.origin, { answers });
  await page.goto(`${server.origin}/index.html`);
  await page.locator('#boot-retry').waitFor();
  assert.equal(await page.locator('#app').evaluate((app) => app.children.length), 1);
  assert.equal(await page.locator('#app .boot h1').textContent(), 'Vellumwise');
  assert.equal(await page.locator('#app .boot p').textContent(), unavailable);
  assert.equal(await page.locator('#boot-retry').textContent(), 'Try again');
  assert.equal(await page.locator('#boot-retry').getAttribute('class'), 'button primary');
  assert.equal(await page.evaluate(async () => (await import('/app/state.js')).state.loadError), unavailable);

  answers['games.json'] = { status: 200, body: 'not json' };
  await page.click('#boot-retry');
  await page.locator('#app .boot p', { hasText: /JSON/ }).waitFor();
  assert.equal(await page.locator('.app-shell').count(), 0, 'a body that is not JSON fails with the web view message');

  delete answers['games.json'];
  await page.click('#boot-retry');
  await page.locator('.app-shell').waitFor();
  for (const file of contentFiles) {
    assert.equal(requested.filter((path) => path === file).length, 3, `${file} is fetched again at each try`);
  }
  await page.close();
});

test('a stored chapter that does not exist opens John 4 without changing the record', async () => {
  const { page } = await freshPage(context, server.origin, { full: true });
  const stored = JSON.stringify({ schema: 1, notes: [], bookmarks: [], lastPassage: { book: 65, chapter: 2 } });
  await page.evaluate(([key, text]) => localStorage.setItem(key, text), [GUEST_KEY, stored]);
  await openFrame(page, server.origin);
  const open = await page.evaluate(async () => {
    const { ui } = (await import('/app/state.js')).state;
    return [ui.book, ui.chapter];
  });
  assert.deepEqual(open, [43, 4]);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), GUEST_KEY), stored);
  await page.close();
});

test('getBook shares one request between concurrent callers and asks again only after a failure', async () => {
  const answers = { 'kjv/1.json': { status: 503 } };
  const { page, requested } = await freshPage(context, server.origin, { answers });
  await openFrame(page, server.origin);
  const outcome = await page.evaluate(async () => {
    const { getBook } = await import('/app/content.js');
    const [first, second] = await Promise.all([getBook('kjv', 43), getBook('kjv', 43)]);
    const again = await getBook('kjv', '43');
    const failures = await Promise.allSettled([getBook('kjv', 1), getBook('kjv', 1)]);
    return {
      shared: first === second && first === again,
      verse: first['1'][0].text,
      failures: failures.map((result) => result.reason?.message),
    };
  });
  assert.equal(outcome.shared, true);
  assert.equal(outcome.verse, 'In the beginning was the Word.');
  assert.deepEqual(outcome.failures, [unavailable, unavailable]);
  assert.equal(requested.filter((path) => path === 'kjv/43.json').length, 1);
  assert.equal(requested.filter((path) => path === 'kjv/1.json').length, 1);

  answers['kjv/1.json'] = { status: 200, body: '{"1":[]}' };
  await page.evaluate(async () => {
    const { getBook } = await import('/app/content.js');
    await getBook('kjv', 1);
    await getBook('kjv', 1);
  });
  assert.equal(requested.filter((path) => path === 'kjv/1.json').length, 2, 'a failed book is asked for again once');
  await page.close();
});
