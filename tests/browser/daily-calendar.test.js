import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.js';
import { openDaily, record, viewState } from './daily-fixtures.js';

const { server, context } = await openApp({ after }, { locale: 'en-US' });
const origin = server.origin;

/** The fixture collection runs from 1 January to 31 March and 1 to 20 May 2026. */
const may12 = new Date(2026, 4, 12, 9, 0);

/** The day buttons of the open calendar: their number, classes, label and whether they can be picked. */
const days = (page) =>
  page.locator('#overlay button.calendar-day').evaluateAll((buttons) =>
    buttons.map((button) => ({
      date: button.dataset.date,
      classes: button.className,
      label: button.getAttribute('aria-label'),
      pressed: button.getAttribute('aria-pressed'),
      disabled: button.disabled,
      check: button.querySelector('svg') !== null,
    })),
  );
const emptyCells = (page) => page.locator('#overlay .calendar-empty').count();

/** Changes the dialog's month field as a user does: a new value and a change event. */
const showMonth = (page, month) =>
  page.evaluate((month) => {
    const field = document.querySelector('#calendar-month');
    field.value = month;
    field.dispatchEvent(new Event('change', { bubbles: true }));
  }, month);

test('the plan calendar marks completed days, counts them per year and picks any day', async () => {
  const page = await openDaily(context, origin, {
    now: may12,
    record: record({
      progress: {
        '2026-05-01': { chapters: [], complete: true },
        '2026-05-02': { chapters: ['1:1'], complete: false },
        '2026-03-31': { chapters: [], complete: true },
        '2028-02-29': { chapters: [], complete: true },
      },
    }),
  });
  await page.click('.sidebar [data-nav="plan"]');
  await page.click('[data-action="plan-progress"]');
  assert.equal(await page.locator('#modal-title').textContent(), 'Your reading journey');
  assert.equal(
    await page.locator('.calendar-note').textContent(),
    'Choose a day to read or revisit. Your progress is saved separately for each year.',
  );
  assert.deepEqual(await page.locator('.calendar-weekday').allTextContents(), ['S', 'M', 'T', 'W', 'T', 'F', 'S']);
  assert.equal(await page.inputValue('#calendar-month'), '2026-05');
  assert.equal(await page.getAttribute('#calendar-month', 'min'), '1900-01');
  assert.equal(await page.getAttribute('#calendar-month', 'max'), '2200-12');
  assert.equal(await emptyCells(page), 5, 'May 2026 begins on a Friday');
  const may = await days(page);
  assert.equal(may.length, 31);
  assert.deepEqual(may[0], {
    date: '2026-05-01',
    classes: 'calendar-day done',
    label: 'May 1, 2026, complete',
    pressed: 'false',
    disabled: false,
    check: true,
  });
  assert.equal(may[1].check, false, 'a day with some chapters ticked is not done');
  assert.equal(may[11].classes, 'calendar-day selected is-today');
  assert.equal(may[11].pressed, 'true');
  assert.ok(may.every((day) => !day.disabled), 'in plan mode every day can be picked');
  assert.equal(await page.locator('.calendar-key').textContent(), 'Completed2 days completed in 2026');

  // Another month: March 2026 begins on a Sunday; February 2028 has 29 days and one complete day.
  await showMonth(page, '2026-03');
  assert.equal(await emptyCells(page), 0);
  assert.equal((await days(page)).length, 31);
  await showMonth(page, '2028-02');
  assert.equal((await days(page)).length, 29);
  assert.equal(await page.locator('.calendar-key').textContent(), 'Completed1 day completed in 2028');
  await page.waitForFunction(() => document.activeElement?.id === 'calendar-month'); // the month field keeps the focus
  for (const ignored of ['0999-05', '2026-13', '']) {
    await showMonth(page, ignored);
    assert.equal((await days(page)).length, 29, `"${ignored}" leaves the dialog as it was`);
  }
  await showMonth(page, '2026-08');
  assert.equal(await emptyCells(page), 6, 'August 2026 begins on a Saturday');
  // An input alone, as the desktop web view sends while its field keeps the
  // focus, shows the month at once and leaves the field being edited in place.
  const edited = await page.evaluate(() => {
    const field = document.querySelector('#calendar-month');
    field.focus();
    field.value = '2026-10';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return document.querySelector('#calendar-month') === field && document.activeElement === field;
  });
  assert.equal(edited, true, 'the same field keeps the focus');
  assert.equal(await emptyCells(page), 4, 'October 2026 begins on a Thursday');
  assert.equal((await days(page)).length, 31);

  // Closing after browsing leaves the plan date; picking a future day makes it the plan date.
  await page.keyboard.press('Escape');
  assert.deepEqual(await viewState(page, 'date', 'modal'), { date: '2026-05-12', modal: null });
  await page.click('[data-action="plan-calendar"]');
  await showMonth(page, '2026-08');
  await page.click('[data-date="2026-08-20"]');
  assert.equal(await page.locator('#overlay').innerHTML(), '');
  assert.deepEqual(await viewState(page, 'date', 'page'), { date: '2026-08-20', page: 'plan' });
  assert.equal(await page.locator('.date-button').textContent(), 'August 20, 2026');
  assert.equal(
    await page.locator('.chapter-tab.selected .chapter-name').textContent(),
    await page.locator('.chapter-tab .chapter-name').first().textContent(),
    'the first reading of the picked day opens',
  );
  await page.close();
});

test('the devotion calendar offers only published days up to today and marks the ones read', async () => {
  const page = await openDaily(context, origin, {
    now: may12,
    record: record({ devotionRead: ['2026-05-03', '2026-06-01'] }),
  });
  await page.click('.sidebar [data-nav="devotion"]');
  await page.click('.heading-actions [data-action="devotion-calendar"]');
  assert.equal(await page.locator('#modal-title').textContent(), 'Devotion library');
  assert.equal(await page.locator('.calendar-note').count(), 0);
  assert.equal(await page.locator('.calendar-key').textContent(), 'CompletedPublished devotion collection: 2026');
  const may = await days(page);
  const open = may.filter((day) => !day.disabled).map((day) => day.date);
  assert.deepEqual(open, may.slice(0, 12).map((day) => day.date), 'the 1st to the 12th, today included');
  assert.deepEqual(may[2], {
    date: '2026-05-03',
    classes: 'calendar-day done',
    label: 'May 3, 2026, complete',
    pressed: 'false',
    disabled: false,
    check: true,
  });

  // April has no devotions in the collection, and 2025 none at all.
  await showMonth(page, '2026-04');
  assert.ok((await days(page)).every((day) => day.disabled));
  await showMonth(page, '2025-05');
  assert.ok((await days(page)).every((day) => day.disabled));

  await showMonth(page, '2026-02');
  await page.click('[data-date="2026-02-14"]');
  assert.deepEqual(await viewState(page, 'devotionDate', 'modal'), { devotionDate: '2026-02-14', modal: null });
  assert.equal(await page.locator('.devotion-title').textContent(), 'Morning Light 2026-02-14');

  // Marking it read puts its check in the calendar; the strip's date button opens the dialog too.
  await page.click('[data-action="devotion-complete"]');
  await page.click('.date-button');
  const february = await days(page);
  assert.equal(await page.inputValue('#calendar-month'), '2026-02');
  assert.equal(february[13].classes, 'calendar-day selected done');
  assert.equal(february[13].label, 'February 14, 2026, complete');
  await page.close();
});
