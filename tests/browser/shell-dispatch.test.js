import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.js';
import { freshPage, openFrame, registerTestPage } from './shell-fixtures.js';

const { server, context } = await openApp({ after });

const fallback = 'Something went wrong. Please try again.';

/** Registers test actions that record their calls on window.calls. */
async function registerRecorders(page) {
  await page.evaluate(async () => {
    const { actions, submitRoutes } = await import('/app/registry.js');
    window.calls = [];
    const operations = {
      record: (element) => window.calls.push(['record', element.dataset.id]),
      'throw-bare': () => {
        throw new Error();
      },
      'throw-later': async () => {
        await new Promise((done) => setTimeout(done, 10));
        throw new Error('The host said no.');
      },
    };
    for (const [name, operation] of Object.entries(operations)) actions.set(name, operation);
    submitRoutes.set('global-search', (q) => window.calls.push(['search', q]));
  });
}

const playground =
  '<div class="page-pad">' +
  '<button id="with-icon" data-action="record" data-id="7"><svg class="icon"><path d="M1 1"/></svg><span>Go</span></button>' +
  '<button id="disabled" data-action="record" data-id="8" disabled>Next day</button>' +
  '<div data-nav="settings"><button id="nested" data-action="record" data-id="9">Inside nav</button></div>' +
  '<button id="unknown" data-action="no-such-operation">Nothing</button>' +
  '<button id="bare" data-action="throw-bare">Bare</button>' +
  '<button id="later" data-action="throw-later">Later</button>' +
  '<input id="plain-field" type="text">' +
  '</div>';

test('clicks reach the nearest action, nav wins, and disabled or unknown actions do nothing', async () => {
  const { page } = await freshPage(context, server.origin);
  await openFrame(page, server.origin);
  await registerRecorders(page);
  await registerTestPage(page, 'bookmarks', playground);
  await page.click('[data-nav="bookmarks"]');

  await page.click('#with-icon svg');
  await page.locator('#disabled').evaluate((button) => button.click());
  await page.locator('#disabled').dispatchEvent('click');
  await page.click('#unknown');
  assert.deepEqual(await page.evaluate(() => window.calls), [['record', '7']]);
  assert.equal(await page.locator('#toast').getAttribute('class'), null, 'nothing is shown');

  await page.click('#nested');
  assert.deepEqual(await page.evaluate(() => window.calls), [['record', '7']], 'the data-nav ancestor wins');
  assert.equal(await page.title(), 'Settings · Vellumwise');
  await page.close();
});

test('a failing operation becomes an error notice, with the fallback text when it has no message', async () => {
  const { page } = await freshPage(context, server.origin);
  await openFrame(page, server.origin);
  await registerRecorders(page);
  await registerTestPage(page, 'bookmarks', playground);
  await page.click('[data-nav="bookmarks"]');
  await page.click('#bare');
  assert.equal(await page.locator('#toast').textContent(), fallback);
  assert.equal(await page.locator('#toast').getAttribute('class'), 'visible error');
  await page.click('#later');
  await page.locator('#toast', { hasText: 'The host said no.' }).waitFor();
  assert.equal(await page.locator('#toast').getAttribute('class'), 'visible error');
  await page.close();
});

test('Enter in the search field runs its submit route without reloading, and Control+K focuses it', async () => {
  const { page } = await freshPage(context, server.origin);
  await openFrame(page, server.origin);
  await registerRecorders(page);
  await page.evaluate(() => (window.sameDocument = true));
  await page.fill('#search-input', 'grace');
  await page.press('#search-input', 'Enter');
  assert.deepEqual(await page.evaluate(() => [window.calls, window.sameDocument]), [[['search', 'grace']], true]);

  await registerTestPage(page, 'bookmarks', playground);
  await page.click('[data-nav="bookmarks"]');
  await page.fill('#search-input', 'grace');
  for (const chord of ['Control+k', 'Control+Shift+K', 'Meta+k']) {
    await page.focus('#plain-field');
    await page.keyboard.press(chord);
    const [focused, selected] = await page.evaluate(() => {
      const field = document.activeElement;
      return [field.id, field.value.slice(field.selectionStart, field.selectionEnd)];
    });
    assert.deepEqual([focused, selected], ['search-input', 'grace'], chord);
  }
  await page.close();
});

test('Escape clears a selected verse through the reader without a full redraw', async () => {
  const { page } = await freshPage(context, server.origin, { full: true });
  await openFrame(page, server.origin);
  const outcome = await page.evaluate(async () => {
    const { state } = await import('/app/state.js');
    const { registerHooks } = await import('/app/registry.js');
    let hydrated = 0;
    registerHooks({ hydrateReader: () => (hydrated += 1) });
    state.ui.selectedVerse = 4;
    const main = document.querySelector('#main');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    return [state.ui.selectedVerse, hydrated, document.querySelector('#main') === main];
  });
  assert.deepEqual(outcome, [null, 1, true]);
  await page.close();
});

test('the dialog makes the page inert, keeps Tab inside, and closes with Escape', async () => {
  const { page } = await freshPage(context, server.origin);
  await openFrame(page, server.origin);
  const open = (body, extra) =>
    page.evaluate(
      async ([body, extra]) => {
        const { modal } = await import('/app/dialog.js');
        modal('Test &amp; dialog', body, extra);
      },
      [body, extra],
    );
  const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute('aria-label'));

  await open('<p>Only the close button.</p>', { noteId: 'n1' });
  await page.waitForFunction(() => document.activeElement.getAttribute('aria-label') === 'Close dialog');
  assert.equal(await page.locator('#app').evaluate((app) => app.inert), true);
  assert.equal(await page.locator('#modal-title').textContent(), 'Test & dialog');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'Close dialog');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'Close dialog');

  // A second dialog replaces the first, and its extras go with it.
  await open(
    '<input id="first-field"><button id="middle" disabled>Off</button><a id="last-link" href="#x">Link</a>',
    { mode: 'plan' },
  );
  assert.equal(await page.locator('.modal').count(), 1);
  assert.deepEqual(
    await page.evaluate(async () => {
      const { ui } = (await import('/app/state.js')).state;
      return [ui.modal.mode, 'noteId' in ui.modal];
    }),
    ['plan', false],
  );
  await page.focus('#last-link');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'Close dialog', 'Tab from the last control goes to the first');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'last-link', 'Shift+Tab from the first goes to the last');
  await page.focus('#first-field');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'last-link', 'elsewhere Tab moves as usual, past the disabled button');

  // Shortcuts do not act behind the dialog; Escape closes only the dialog.
  await page.evaluate(async () => ((await import('/app/state.js')).state.ui.selectedVerse = 2));
  await page.keyboard.press('Control+k');
  assert.notEqual(await focused(), 'search-input');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#overlay').innerHTML(), '');
  assert.equal(await page.locator('#app').evaluate((app) => app.inert), false);
  assert.deepEqual(
    await page.evaluate(async () => {
      const { ui } = (await import('/app/state.js')).state;
      return [ui.modal, ui.selectedVerse];
    }),
    [null, 2],
  );

  // Redraws leave an open dialog alone; its close button closes it.
  await open('<p>Stays</p>', {});
  await page.evaluate(() => window.dispatchEvent(new Event('offline')));
  assert.equal(await page.locator('.modal').count(), 1);
  await page.click('.modal-heading .icon-button');
  assert.equal(await page.locator('.modal').count(), 0);
  await page.close();
});

test('a newer notice replaces the older at once and stays its own five seconds', async () => {
  const { page } = await freshPage(context, server.origin);
  await page.clock.install();
  await openFrame(page, server.origin);
  const notify = (text, error) =>
    page.evaluate(
      async ([text, error]) => {
        const { toast } = await import('/app/notices.js');
        toast(text, error);
      },
      [text, error],
    );
  const line = async () => [await page.locator('#toast').textContent(), await page.locator('#toast').getAttribute('class')];

  await notify('First notice', true);
  assert.deepEqual(await line(), ['First notice', 'visible error']);
  await page.clock.runFor(3000);
  await notify('Second notice', false);
  assert.deepEqual(await line(), ['Second notice', 'visible']);
  await page.clock.runFor(4000); // seven seconds after the first
  assert.deepEqual(await line(), ['Second notice', 'visible']);
  await page.clock.runFor(1001);
  assert.deepEqual(await line(), ['Second notice', '']);
  assert.equal(await page.locator('#toast').evaluate((toast) => getComputedStyle(toast).pointerEvents), 'none');
  await page.close();
});
