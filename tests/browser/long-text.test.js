// Long unbroken words that a user may type (a reflection's title and context,
// one long word searched for) wrap inside their card, dialog or heading: no
// part of them reaches past its box, and the main column never scrolls
// sideways.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.js';
import { openDaily, record } from './daily-fixtures.js';

const { server, context } = await openApp({ after }, { locale: 'en-US' });

const long = 'W'.repeat(200);

/**
 * What reaches past the boxes of `selector` (each box must exist) or runs out
 * of its own block, and the main column's sideways overflow.
 */
const spills = (page, selector) =>
  page.evaluate((selector) => {
    const boxes = [...document.querySelectorAll(selector)];
    if (boxes.length === 0) return [`no ${selector}`];
    const found = [];
    for (const box of boxes) {
      const edge = box.getBoundingClientRect().right;
      for (const element of [box, ...box.querySelectorAll('*')]) {
        const right = element.getBoundingClientRect().right;
        if (right > edge + 1) found.push(`${element.localName} ${Math.round(right - edge)}px past ${selector}`);
        // Text that runs out of its own block (inline elements have no client width).
        const text = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.data.trim());
        if (text && element.clientWidth > 0 && element.scrollWidth > element.clientWidth + 1) {
          found.push(`${element.localName} holds ${element.scrollWidth - element.clientWidth}px more than it shows`);
        }
      }
    }
    const main = document.getElementById('main');
    if (main.scrollWidth > main.clientWidth) found.push(`#main scrolls ${main.scrollWidth - main.clientWidth}px sideways`);
    return found;
  }, selector);

test('a 200-letter word wraps in the today card, the library, the jotter, the delete dialog and the search heading', async () => {
  const note = {
    id: 'long',
    title: long,
    body: long,
    folder: 'Personal',
    updatedAt: '2026-05-11T08:00:00.000Z',
    passage: { book: 43, chapter: 3 },
    context: long,
  };
  const page = await openDaily(context, server.origin, { now: new Date(2026, 4, 12, 10, 0), record: record({ notes: [note] }) });
  assert.deepEqual(await spills(page, '.today-note'), [], 'today page');

  await page.click('.today-note[data-action="edit-note"]');
  await page.locator('.note-list-card').waitFor();
  assert.deepEqual(await spills(page, '.note-list-card'), [], 'library card');
  assert.deepEqual(await spills(page, '.jotter .note-context'), [], 'jotter context line');

  await page.click('.note-list-card [data-action="delete-note"]');
  assert.deepEqual(await spills(page, '#overlay .modal'), [], 'delete dialog');
  await page.keyboard.press('Escape');

  await page.fill('#search-input', long);
  await page.press('#search-input', 'Enter');
  await page.locator('.search-page .page-subtitle', { hasText: 'matches' }).waitFor();
  assert.deepEqual(await spills(page, '.search-page .page-heading'), [], 'search heading');
  const back = await page.locator('[data-action="close-search"]').boundingBox();
  const main = await page.locator('#main').boundingBox();
  assert.ok(back.x >= main.x && back.x + back.width <= main.x + main.width, '"Back to reading" stays in the main column');
  await page.close();
});
