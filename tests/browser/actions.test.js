// Every button the page draws has its operation: the whole page script walks
// every page, and the states that draw further buttons (a selected verse,
// search results, a puzzle, a note in the jotter, a dialog), and collects each
// `data-action` from the markup; any that no subsystem registered fails the
// test. A click on such an action is reported on the console by its name.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.js';
import { GUEST_KEY, storedRecord } from './reader-fixtures.js';

const { server, context } = await openApp({ after });

/** The actions drawn now, with the state they were seen in. */
async function collect(page, where, seen) {
  const names = await page.locator('[data-action]').evaluateAll((elements) =>
    elements.map((element) => element.getAttribute('data-action')),
  );
  for (const name of names) if (!seen.has(name)) seen.set(name, where);
}

test('every data-action that any page draws has a registered operation', async () => {
  const page = await context.newPage();
  await page.route(/^https:\/\//, (route) => route.abort());
  await page.goto(`${server.origin}/no-such-page`);
  // A stored record with a note, so the note lists and their buttons are drawn.
  const note = {
    id: 'n1', title: 'On the well', body: 'Living water', folder: 'Personal',
    updatedAt: '2026-05-01T08:00:00.000Z', passage: { book: 43, chapter: 4 }, context: 'John 4',
  };
  await page.evaluate(
    ([key, text]) => localStorage.setItem(key, text),
    [GUEST_KEY, JSON.stringify(storedRecord({ notes: [note] }))],
  );
  await page.goto(`${server.origin}/index.html`);
  await page.locator('.app-shell').waitFor();

  const seen = new Map();
  const keys = await page.evaluate(async () => (await import('/app/frame.js')).pageKeys.map((entry) => entry.key));
  for (const key of keys) {
    await page.click(`.sidebar [data-nav="${key}"]`);
    await page.locator(`.sidebar [data-nav="${key}"].active`).waitFor();
    if (key === 'bible') await page.locator('#verses [data-action="select-verse"]').first().waitFor();
    await collect(page, `the ${key} page`, seen);
  }

  await page.click('.sidebar [data-nav="bible"]');
  await page.locator('#verses .verse-number').first().click();
  await page.locator('.verse-action-bar').waitFor();
  await collect(page, 'a selected verse', seen);
  await page.click('[data-action="bookmark-verse"]');
  await page.click('.sidebar [data-nav="bookmarks"]');
  await page.locator('[data-action="open-bookmark"]').waitFor();
  await collect(page, 'the bookmarks page with a bookmark', seen);

  await page.fill('#search-input', 'water');
  await page.press('#search-input', 'Enter');
  await page.locator('[data-action="search-result"]').first().waitFor();
  await collect(page, 'the search results', seen);

  await page.click('.sidebar [data-nav="games"]');
  await page.locator('[data-action="start-game"]:not([disabled])').first().click();
  await page.locator('#game-board [data-action="game-cell"]').first().waitFor();
  await collect(page, 'a puzzle', seen);

  await page.click('.sidebar [data-nav="notes"]');
  await page.locator('[data-action="edit-note"]').first().click();
  await collect(page, 'a note in the jotter', seen);
  await page.locator('[data-action="delete-note"]').first().click();
  await page.locator('#overlay .modal').waitFor();
  await collect(page, 'the delete dialog', seen);

  const registered = await page.evaluate(async () => [...(await import('/app/registry.js')).actions.keys()]);
  const missing = [...seen].filter(([name]) => !registered.includes(name)).map(([name, where]) => `${name} (${where})`);
  assert.deepEqual(missing, [], 'actions drawn without an operation');
  assert.ok(seen.size > 40, `the walk saw the pages' buttons (${seen.size} actions)`);
  await page.close();
});

test('a click on an action without an operation is reported on the console by its name', async () => {
  const page = await context.newPage();
  await page.route(/^https:\/\//, (route) => route.abort());
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.goto(`${server.origin}/index.html`);
  await page.locator('.app-shell').waitFor();
  await page.evaluate(() => {
    document.querySelector('#main').insertAdjacentHTML('afterbegin', '<button id="stray" data-action="no-such-action">?</button>');
  });
  await page.click('#stray');
  const named = errors.filter((text) => text.includes('no-such-action'));
  assert.deepEqual(named, ['No operation is registered for the action "no-such-action"']);
  assert.equal(await page.locator('#toast').getAttribute('class'), null, 'the reader is shown nothing');
  await page.close();
});
