// Scripture search from the top bar, over the real translation files of the
// build folder.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.js';
import { readerPage } from './reader-fixtures.js';

const { server, context } = await openApp({ after });

const allKjv = Array.from({ length: 66 }, (_, index) => `kjv/${index + 1}`);

async function openStart(page) {
  await page.goto(`${server.origin}/index.html`);
  await page.locator('.app-shell').waitFor();
}

async function searchFor(page, text) {
  await page.fill('#search-input', text);
  await page.press('#search-input', 'Enter');
}

/** Waits until the search view has finished (hits, none or failure). */
async function finished(page) {
  await page.locator('.search-page .page-subtitle:not(:text-matches("^Searching"))').waitFor();
}

const hitTexts = (page) => page.locator('.search-result strong').allTextContents();

/** A gate for the translation files: closed until `open` is called. */
function gate() {
  let open;
  const opened = new Promise((done) => (open = done));
  return { hold: () => opened, open };
}

test('a reference opens its chapter, anything else is searched as words, and blank input does nothing', async () => {
  const { page, books } = await readerPage(context, server.origin);
  await openStart(page);
  await searchFor(page, '   ');
  assert.equal(await page.locator('.search-page').count(), 0);
  assert.deepEqual(books, []);

  await searchFor(page, 'Love 2');
  await finished(page);
  assert.equal(await page.locator('.search-page h1').textContent(), 'Search Scripture');
  assert.equal(await page.locator('.search-page .eyebrow').textContent(), 'EXPLORE THE WORD');
  assert.equal(await page.locator('.page-subtitle').textContent(), '0 matches for “Love 2” in KJV.');
  assert.equal(await page.locator('.empty-state h2').textContent(), 'No passages found.');
  assert.equal(
    await page.locator('.empty-state p').textContent(),
    'Try a word such as “peace”, or a reference such as “John 3:16”.',
  );
  assert.deepEqual(books, allKjv, 'every book is searched, in canonical order');

  await searchFor(page, 'John 3:16');
  await page.locator('#verse-16.verse-target').waitFor();
  assert.equal(await page.locator('.search-page').count(), 0, 'the jump closes the search view');
  assert.equal(await page.inputValue('#search-input'), 'John 3:16', 'the query stays in the box');

  // The scripture buttons of other pages use the same jump without the search box.
  const reference = async (ref) => {
    await page.evaluate((text) => {
      const button = document.createElement('button');
      button.id = 'scripture-button';
      button.dataset.action = 'reference';
      button.dataset.ref = text;
      document.getElementById('main').append(button);
    }, ref);
    await page.click('#scripture-button');
  };
  await reference('1 John 4:7-8');
  await page.locator('.reader-toolbar h2', { hasText: '1 John 4' }).waitFor();
  await page.locator('#verse-7.verse-target').waitFor();
  await reference('Isaiah 43:18 19 (KJV)');
  await page.locator('#toast.visible.error', { hasText: 'This passage reference could not be opened.' }).waitFor();
  assert.equal(await page.locator('.reader-toolbar h2').textContent(), '1 John 4');
  await page.close();
});

test('hits ignore case, come in canonical order, stop at the first 100, and open their verse', async () => {
  const { page, books } = await readerPage(context, server.origin);
  await openStart(page);
  await searchFor(page, 'STILL WATERS');
  await finished(page);
  assert.equal(await page.locator('.page-subtitle').textContent(), '1 matches for “STILL WATERS” in KJV.');
  const upper = await hitTexts(page);
  await searchFor(page, 'still waters');
  await page.locator('.page-subtitle', { hasText: '“still waters”' }).waitFor();
  await finished(page);
  assert.deepEqual(await hitTexts(page), upper);
  assert.deepEqual(upper, ['Psalms 23:2']);
  assert.match(await page.locator('.search-result .result-text').textContent(), /beside the still waters\.$/);

  await searchFor(page, 'lord');
  await page.locator('.page-subtitle', { hasText: '“lord”' }).waitFor();
  await finished(page);
  assert.equal(await page.locator('.page-subtitle').textContent(), 'First 100 matches for “lord” in KJV.');
  const hits = await page.locator('.search-result').evaluateAll((elements) =>
    elements.map((element) => [element.dataset.book, element.dataset.chapter, element.dataset.verse].map(Number)),
  );
  assert.equal(hits.length, 100);
  assert.deepEqual(hits[0], [1, 2, 4], 'Genesis 2:4 is the first verse that names the LORD');
  for (let index = 1; index < hits.length; index += 1) {
    const [a, b] = [hits[index - 1], hits[index]];
    assert.ok(a[0] < b[0] || (a[0] === b[0] && (a[1] < b[1] || (a[1] === b[1] && a[2] < b[2]))), `${a} before ${b}`);
  }
  assert.equal(books.length, 66, 'a second search loads nothing');

  await page.click('.search-result[data-book="1"][data-chapter="4"][data-verse="26"]');
  await page.locator('.reader-toolbar h2', { hasText: 'Genesis 4' }).waitFor();
  await page.locator('#verse-26.verse-target').waitFor();
  assert.equal(await page.title(), 'Genesis 4 · Vellumwise');
  await page.close();
});

test('book files load four at a time, each batch once the one before it is in hand', async () => {
  // For each translation file as it is asked for: how many had been answered
  // by then, and how many were on their way with it.
  const arrivals = [];
  let answered = 0;
  const hold = async () => {
    arrivals.push({ answered, onTheirWay: arrivals.length - answered + 1 });
    await new Promise((done) => setTimeout(done, 5));
    answered += 1;
  };
  const { page, books } = await readerPage(context, server.origin, { hold });
  await openStart(page);
  await searchFor(page, 'zzz');
  await finished(page);
  assert.deepEqual(books, allKjv);
  arrivals.forEach((arrival, index) => {
    const ahead = index - (index % 4);
    assert.ok(arrival.answered >= ahead, `${allKjv[index]} was asked for before the batch ahead of it was in hand`);
    assert.ok(arrival.onTheirWay <= 4, `${allKjv[index]} was the ${arrival.onTheirWay}th file on its way`);
  });
  assert.equal(Math.max(...arrivals.map((arrival) => arrival.onTheirWay)), 4, 'the four of a batch load side by side');
  await page.close();
});

test('a second search started while the first runs shows only its own hits', async () => {
  const books = gate();
  const { page, books: requested } = await readerPage(context, server.origin, { hold: books.hold });
  await openStart(page);
  await searchFor(page, 'alpha');
  await page.locator('.loading-state', { hasText: 'Searching the Bible…' }).waitFor();
  assert.equal(await page.locator('.page-subtitle').textContent(), 'Searching for “alpha” in KJV.');
  // Every search view the page draws from here on, as its subtitle and hits.
  await page.evaluate(() => {
    window.drawn = [];
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          const view = node.querySelector?.('.search-page');
          if (view) window.drawn.push(view.textContent);
        }
      }
    }).observe(document.getElementById('app'), { childList: true });
  });
  await searchFor(page, 'still waters');
  await page.locator('.page-subtitle', { hasText: 'Searching for “still waters”' }).waitFor();
  books.open();
  await finished(page);
  assert.equal(await page.locator('.page-subtitle').textContent(), '1 matches for “still waters” in KJV.');
  assert.deepEqual(await hitTexts(page), ['Psalms 23:2']);
  // Let the first run reach its next batch; it must stop without drawing.
  await page.evaluate(() => new Promise((done) => setTimeout(done, 200)));
  assert.deepEqual(await hitTexts(page), ['Psalms 23:2']);
  const drawn = await page.evaluate(() => window.drawn);
  assert.ok(!drawn.some((view) => /Alpha/.test(view)), `the first search never draws its hits: ${drawn}`);
  assert.equal(new Set(requested).size, requested.length, 'the two runs share every book load');
  await page.close();
});

test('a navigation or “Back to reading” during a search leaves the page then shown alone', async () => {
  for (const leave of ['[data-nav="settings"]', '[data-action="close-search"]']) {
    const books = gate();
    const { page, books: requested } = await readerPage(context, server.origin, { hold: books.hold });
    await openStart(page);
    await page.locator('[data-nav="settings"]').first().click();
    await searchFor(page, 'grace');
    await page.locator('.search-page').waitFor();
    await page.locator(leave).first().click();
    await page.locator('.search-page').waitFor({ state: 'detached' });
    books.open();
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((entry) => entry.name.endsWith('/kjv/4.json')));
    await page.evaluate(() => new Promise((done) => setTimeout(done, 200)));
    assert.equal(await page.locator('.search-page').count(), 0, leave);
    assert.equal(await page.title(), 'Settings · Vellumwise', leave);
    assert.deepEqual(requested, allKjv.slice(0, 4), `${leave}: the stale run stops after its batch`);
    await page.close();
  }
});

test('a book that fails ends the search with “Try again”, which loads only the books still missing', async () => {
  const failing = new Set(['kjv/5']);
  const { page, books } = await readerPage(context, server.origin, { failing });
  await openStart(page);
  await searchFor(page, 'water');
  await finished(page);
  const failure = page.locator('.search-failed');
  assert.equal(await failure.locator('h2').textContent(), 'Search couldn’t finish.');
  assert.equal(
    await failure.locator('p').textContent(),
    'This content could not be loaded. Check your connection and try again.',
  );
  assert.equal(await page.locator('.page-subtitle').textContent(), '0 matches for “water” in KJV.');
  assert.deepEqual(books, allKjv.slice(0, 8), 'the run ends with the batch that failed');

  failing.clear();
  const before = books.length;
  await page.click('[data-action="retry-search"]');
  await page.locator('.search-result').first().waitFor();
  assert.equal(await page.locator('.page-subtitle').textContent(), 'First 100 matches for “water” in KJV.');
  assert.deepEqual(books.slice(before), ['kjv/5', ...allKjv.slice(8)]);
  await page.close();
});
