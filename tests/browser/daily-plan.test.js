import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openApp } from './harness.js';
import { openDaily, record, storedRecord, viewState } from './daily-fixtures.js';

const { server, context } = await openApp({ after }, { locale: 'en-US' });
const origin = server.origin;

const plan = JSON.parse(readFileSync(new URL('../../web/data/plan.json', import.meta.url), 'utf8'));
const messageOf = (month, day) => plan.find((entry) => entry.month === month && entry.day === day).message;

/** 12 May 2026 reads Judges 19, Judges 20 and Romans 10; 13 May begins with Judges 21. */
const may12 = new Date(2026, 4, 12, 10, 0);

const tabNames = (page) => page.locator('.chapter-tab .chapter-name').allTextContents();
const pressedTicks = (page) =>
  page.locator('.chapter-check[aria-pressed="true"]').evaluateAll((ticks) => ticks.map((tick) => tick.dataset.book + ':' + tick.dataset.chapter));
const dayButton = (page) => page.locator('[data-action="day-complete"]');
const yearBar = (page) => page.locator('.year-progress-text').textContent();
const openChapter = async (page) => {
  const { book, chapter } = await viewState(page, 'book', 'chapter');
  return `${book}:${chapter}`;
};

test('ticking every chapter completes the day; the day button empties it or marks it whole', async () => {
  const page = await openDaily(context, origin, { now: may12 });
  await page.click('[data-action="today-plan"]');
  assert.deepEqual(await tabNames(page), ['Judges 19', 'Judges 20', 'Romans 10']);
  assert.equal(await page.locator('.chapter-tabs').getAttribute('aria-label'), 'Today’s chapters');
  assert.equal(await page.locator('.chapter-check').first().getAttribute('aria-label'), 'Mark Judges 19 read');

  for (const book of ['7:19', '45:10']) {
    const [b, c] = book.split(':');
    await page.click(`.chapter-check[data-book="${b}"][data-chapter="${c}"]`);
  }
  assert.deepEqual(await pressedTicks(page), ['7:19', '45:10']);
  assert.match(await dayButton(page).textContent(), /^Mark day complete$/);
  await page.click('.chapter-check[data-book="7"][data-chapter="20"]');
  assert.match(await dayButton(page).textContent(), /^Day completed$/, 'the last tick completes the day');
  assert.equal(await dayButton(page).getAttribute('class'), 'button completed');
  assert.equal(await yearBar(page), '2026 reading journey1 / 365 days');
  assert.deepEqual((await storedRecord(page)).progress, {
    '2026-05-12': { chapters: ['7:19', '45:10', '7:20'], complete: false },
  });

  await dayButton(page).click();
  assert.equal(await page.locator('#toast').textContent(), 'Day marked unread.');
  assert.deepEqual(await pressedTicks(page), []);
  assert.deepEqual((await storedRecord(page)).progress, { '2026-05-12': { chapters: [], complete: false } });

  await dayButton(page).click();
  assert.equal(await page.locator('#toast').textContent(), 'A faithful step. Today’s reading is complete.');
  assert.deepEqual(await pressedTicks(page), ['7:19', '7:20', '45:10']);
  assert.deepEqual((await storedRecord(page)).progress, {
    '2026-05-12': { chapters: ['7:19', '7:20', '45:10'], complete: true },
  });

  // Unticking one chapter of a completed day keeps the other ticks and reopens the day.
  await page.click('.chapter-check[data-book="7"][data-chapter="20"]');
  assert.deepEqual(await pressedTicks(page), ['7:19', '45:10']);
  assert.match(await dayButton(page).textContent(), /^Mark day complete$/);
  assert.equal(await yearBar(page), '2026 reading journey0 / 365 days');
  await page.reload();
  await page.locator('.app-shell').waitFor();
  assert.deepEqual((await storedRecord(page)).progress, {
    '2026-05-12': { chapters: ['7:19', '45:10'], complete: false },
  });
  await page.click('[data-action="today-plan"]');
  assert.deepEqual(await pressedTicks(page), ['7:19', '45:10']);
  assert.equal(await page.locator('.chapter-check[data-book="7"][data-chapter="19"]').getAttribute('aria-label'), 'Mark Judges 19 unread');

  // Unticking the last ticks keeps the day's entry, empty.
  await page.click('.chapter-check[data-book="7"][data-chapter="19"]');
  await page.click('.chapter-check[data-book="45"][data-chapter="10"]');
  assert.deepEqual((await storedRecord(page)).progress, { '2026-05-12': { chapters: [], complete: false } });
  await page.close();
});

test('marking the day complete at the foot of a long chapter keeps the page where it was', async () => {
  // 12 October 2026 reads Jeremiah 16, John 15 and Psalm 119.
  const page = await openDaily(context, origin, { now: new Date(2026, 9, 12, 10, 0) });
  await page.click('.sidebar [data-nav="plan"]');
  await page.click('[data-action="plan-passage"][data-book="19"][data-chapter="119"]');
  await page.locator('#verse-176').waitFor();
  const offset = () =>
    page.evaluate(() => {
      const main = document.getElementById('main');
      return [main.scrollTop, main.scrollHeight - main.clientHeight];
    });
  await page.evaluate(() => document.getElementById('main').scrollTo({ top: 1e6, behavior: 'instant' }));
  const [before] = await offset();
  assert.ok(before > 5000, `the main column scrolled to the foot (${before})`);
  for (const label of ['Day completed', 'Mark day complete']) {
    await page.evaluate(() => document.querySelector('[data-action="day-complete"]').click());
    await dayButton(page).filter({ hasText: label }).waitFor();
    await page.waitForFunction(() => document.querySelector('#verses #verse-176') && !document.getElementById('verses').style.minHeight);
    const [after, end] = await offset();
    assert.ok(Math.abs(after - Math.min(before, end)) <= 1 && end >= before - 1, `${label}: ${after}, not ${before}`);
  }
  await page.close();
});

test('the plan opens the first reading unless one of the day’s readings is open, and "Next chapter" walks the day', async () => {
  const page = await openDaily(context, origin, {
    now: may12,
    record: record({ lastPassage: { book: 45, chapter: 10 } }),
  });
  await page.click('.sidebar [data-nav="plan"]');
  assert.equal(await openChapter(page), '45:10', 'Romans 10 is one of the day’s readings and stays open');
  assert.equal(await page.locator('.chapter-tab.selected .chapter-name').textContent(), 'Romans 10');
  assert.equal(await page.locator('.reader-toolbar h2').textContent(), 'Romans 10');

  // On the last reading, the next chapter is the next day's first.
  await page.click('[data-action="plan-next-chapter"]');
  assert.deepEqual(await viewState(page, 'date', 'book', 'chapter'), { date: '2026-05-13', book: 7, chapter: 21 });
  assert.equal(await page.locator('.date-button').textContent(), 'May 13, 2026');
  assert.equal(await page.locator('[data-action="plan-today"]').count(), 1);
  assert.equal((await storedRecord(page)).lastPassage.book, 45, 'a new plan date does not write the last passage');

  await page.click('[data-action="plan-next-chapter"]');
  assert.equal(await openChapter(page), '8:1', 'Ruth 1 follows Judges 21');
  assert.deepEqual((await storedRecord(page)).lastPassage, { book: 8, chapter: 1 });

  // Any other open chapter: the plan opens on the first reading, and so does "Next chapter".
  await page.evaluate(async () => (await import('/app/reader/index.js')).openPassage(43, 4));
  await page.click('.sidebar [data-nav="plan"]');
  assert.equal(await openChapter(page), '7:21');
  await page.evaluate(async () => (await import('/app/reader/index.js')).openPassage(43, 4, null, 'plan'));
  assert.equal(await page.locator('.chapter-tab.selected').count(), 0);
  await page.click('[data-action="plan-next-chapter"]');
  assert.equal(await openChapter(page), '7:21');

  // Back to today; then a reading pill of the today page opens the plan on today even from another plan date.
  await page.click('[data-action="plan-today"]');
  assert.deepEqual(await viewState(page, 'date', 'book', 'chapter'), { date: '2026-05-12', book: 7, chapter: 19 });
  assert.equal(await page.locator('[data-action="plan-today"]').count(), 0);
  await page.click('[data-action="plan-next"]');
  await page.click('.sidebar [data-nav="today"]');
  await page.click('[data-action="today-passage"][data-book="45"]');
  assert.deepEqual(await viewState(page, 'page', 'date', 'book', 'chapter'), { page: 'plan', date: '2026-05-12', book: 45, chapter: 10 });

  // A text that is no valid date key changes nothing.
  await page.evaluate(async () => (await import('/app/daily/study-state.js')).setPlanDate('2026-02-30'));
  assert.deepEqual(await viewState(page, 'date'), { date: '2026-05-12' });
  await page.close();
});

test('the grace day of a leap year has no readings and counts only when marked complete', async () => {
  const page = await openDaily(context, origin, {
    now: new Date(2028, 1, 28, 9, 0),
    record: record({ progress: { '2027-02-28': { chapters: [], complete: true } } }),
  });
  await page.click('[data-action="today-plan"]');
  const opened = await openChapter(page);
  assert.equal(await yearBar(page), '2028 reading journey0 / 366 days', 'another year’s progress never counts');
  await page.click('[data-action="plan-next"]');
  assert.deepEqual(await viewState(page, 'date'), { date: '2028-02-29' });
  assert.equal(await page.locator('.grace-card h2').textContent(), messageOf(2, 29));
  assert.equal(await page.locator('.grace-card [data-action="open-bible"]').textContent(), 'Open the Bible');
  assert.equal(await page.locator('.chapter-tab').count(), 0);
  assert.equal(await page.locator('.reader-card').count(), 0);
  assert.equal(await page.locator('[data-action="plan-next-chapter"]').count(), 0);
  assert.equal(await openChapter(page), opened, 'the open chapter stays');

  await dayButton(page).click();
  assert.match(await dayButton(page).textContent(), /^Day completed$/);
  assert.equal(await yearBar(page), '2028 reading journey1 / 366 days');

  // In a common year, 28 February is followed by 1 March.
  await page.evaluate(async () => (await import('/app/daily/study-state.js')).setPlanDate('2026-02-28'));
  await page.click('[data-action="plan-next"]');
  assert.deepEqual(await viewState(page, 'date'), { date: '2026-03-01' });
  assert.equal(await yearBar(page), '2026 reading journey0 / 365 days');
  await page.close();
});

test('31 December shows its message; 30 December reads Psalm 150 and never shows its own', async () => {
  const page = await openDaily(context, origin, { now: new Date(2026, 11, 30, 20, 0) });
  await page.click('[data-action="today-plan"]');
  assert.deepEqual(await tabNames(page), ['Psalms 150']);
  assert.equal(await page.locator('.grace-card').count(), 0);
  assert.equal(await page.locator('.reader-toolbar h2').textContent(), 'Psalms 150');
  assert.equal(await page.locator('.plan-page').textContent().then((text) => text.includes(messageOf(12, 30))), false);

  await page.click('[data-action="plan-next-chapter"]');
  assert.deepEqual(await viewState(page, 'date', 'book', 'chapter'), { date: '2026-12-31', book: 19, chapter: 150 });
  assert.equal(await page.locator('.grace-card h2').textContent(), messageOf(12, 31));
  await page.close();
});
