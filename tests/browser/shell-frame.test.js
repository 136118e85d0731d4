import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.js';
import { freshPage, openFrame, registerTestPage } from './shell-fixtures.js';

const { server, context } = await openApp({ after });

const tall = '<div class="page-pad"><h1>Long page</h1><div style="height: 5000px"></div></div>';

/** Reads `ui` fields from the page. */
const ui = (page, ...fields) =>
  page.evaluate(async (fields) => {
    const { state } = await import('/app/state.js');
    return fields.map((field) => state.ui[field]);
  }, fields);

test('navigation marks the current page, names the window and draws the today page for keys without a page', async () => {
  const { page } = await freshPage(context, server.origin);
  await openFrame(page, server.origin);
  await registerTestPage(page, 'today', '<div class="page-pad" id="today-page">Today</div>');
  await registerTestPage(page, 'bible', '<div class="page-pad" id="bible-page">Bible</div>');
  await page.evaluate(async () => (await import('/app/registry.js')).pages.delete('devotion'));
  const cases = [
    ['bible', 'John 4 · Vellumwise', true, 'bible-page'],
    ['devotion', 'Today · Vellumwise', true, 'today-page'], // no page: the today page is drawn
    ['settings', 'Settings · Vellumwise', false, null],
    ['support', 'Support · Vellumwise', false, null],
    ['today', 'Today · Vellumwise', true, 'today-page'],
  ];
  for (const [key, title, mainGroup, drawn] of cases) {
    await page.click(`.sidebar [data-nav="${key}"]`);
    assert.equal(await page.title(), title, `title on ${key}`);
    assert.deepEqual(
      await page.locator('.nav-item.active').evaluateAll((items) => items.map((item) => item.dataset.nav)),
      [key],
    );
    const current = await page.locator('[aria-current="page"]').evaluateAll((items) => items.map((item) => item.dataset.nav));
    assert.deepEqual(current, mainGroup ? [key] : [], `aria-current on ${key}`);
    if (drawn) assert.equal(await page.locator(`#main > #${drawn}`).count(), 1, `page drawn for ${key}`);
  }
  await registerTestPage(page, 'devotion', '<div class="page-pad" id="devotion-page">Devotion</div>');
  await page.click('.sidebar [data-nav="devotion"]');
  assert.equal(await page.title(), 'Daily Devotion · Vellumwise');
  assert.equal(await page.locator('#devotion-page').count(), 1);

  // The brand link goes to the today page without following its "#" address.
  const address = page.url();
  await page.click('.brand-link');
  assert.equal(page.url(), address);
  assert.deepEqual(await ui(page, 'page'), ['today']);
  assert.equal(await page.locator('html').getAttribute('data-theme'), 'light');
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--reading-size')), '21px');
  await page.close();
});

test('a redraw keeps the main column where it was; a navigation returns it to the top', async () => {
  const { page } = await freshPage(context, server.origin);
  await openFrame(page, server.origin);
  await registerTestPage(page, 'bookmarks', tall);
  await page.click('[data-nav="bookmarks"]');
  const scrollThenRedraw = () =>
    page.evaluate(() => {
      const main = document.querySelector('#main');
      main.scrollTo({ top: 1500, behavior: 'instant' });
      window.dispatchEvent(new Event('online')); // every online event redraws
      const redrawn = document.querySelector('#main');
      return [redrawn !== main, redrawn.scrollTop];
    });
  assert.deepEqual(await scrollThenRedraw(), [true, 1500]);

  // A click on the current page's item goes back to the top, smoothly…
  const [during] = await page.evaluate(() => {
    document.querySelector('.sidebar [data-nav="bookmarks"]').click();
    return [document.querySelector('#main').scrollTop];
  });
  assert.ok(during > 0, 'the smooth scroll has only begun');
  await page.waitForFunction(() => document.querySelector('#main').scrollTop === 0);

  // …and at once when the reader asks for reduced motion.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await scrollThenRedraw();
  const [instant] = await page.evaluate(() => {
    document.querySelector('.sidebar [data-nav="bookmarks"]').click();
    return [document.querySelector('#main').scrollTop];
  });
  assert.equal(instant, 0);
  await page.close();
});

test('the search field names its shortcut with Control, and with Command only on macOS', async () => {
  const cases = [
    [null, 'Ctrl K'],
    [{ platform: 'MacIntel', data: 'macOS' }, '⌘ K'],
    [{ platform: 'Linux x86_64', data: 'Linux' }, 'Ctrl K'],
    [{ platform: 'Win32', data: undefined }, 'Ctrl K'],
  ];
  for (const [platform, hint] of cases) {
    const { page } = await freshPage(context, server.origin);
    if (platform) {
      await page.addInitScript(({ platform, data }) => {
        Object.defineProperty(Navigator.prototype, 'platform', { get: () => platform });
        Object.defineProperty(Navigator.prototype, 'userAgentData', { get: () => (data ? { platform: data } : undefined) });
      }, platform);
    }
    await openFrame(page, server.origin);
    assert.equal(await page.locator('.search-hint').textContent(), hint, `hint on ${platform?.platform ?? 'this machine'}`);
    await page.keyboard.press('Control+k');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
    await page.close();
  }
});

test('navigate clears the selection on a page change, closes search and drawer, and opens the plan reading', async () => {
  // The selection and the plan's reading belong to the reader and the plan:
  // the whole page script runs, with a plan day of two readings.
  const { page } = await freshPage(context, server.origin, { full: true });
  await openFrame(page, server.origin);
  const after = await page.evaluate(async () => {
    const { state } = await import('/app/state.js');
    const { navigate } = await import('/app/frame.js');
    const { registerHooks } = await import('/app/registry.js');
    registerHooks({ searchPage: () => '<div id="search-view">Results</div>' });
    const planDay = {
      id: 'd1',
      month: 1,
      day: 1,
      readings: [
        { book: 'John', chapter: 5 },
        { book: 'John', chapter: 4 },
      ],
    };
    state.data.plan = [planDay];
    const { ui } = state;
    ui.date = '2026-01-01';
    const seen = [];
    ui.selectedVerse = 3;
    ui.searchResults = [];
    ui.menu = true;
    navigate('today'); // same page: the selection stays
    seen.push([ui.selectedVerse, ui.searchResults, ui.menu, document.querySelector('#search-view') === null]);
    ui.searchResults = [];
    const { render } = await import('/app/frame.js');
    render();
    seen.push(document.querySelector('#search-view') !== null);
    const sequence = state.searchSequence;
    navigate('plan'); // John 4 is the second reading: kept
    seen.push([ui.selectedVerse, ui.book, ui.chapter, state.searchSequence === sequence + 1]);
    ui.book = 1;
    ui.chapter = 1;
    navigate('plan'); // any other chapter: the first reading opens
    seen.push([ui.book, ui.chapter]);
    state.data.plan = [];
    ui.book = 19;
    navigate('plan'); // a day without readings leaves the chapter alone
    seen.push([ui.book, ui.chapter]);
    return seen;
  });
  assert.deepEqual(after, [[3, null, false, true], true, [null, 43, 4, true], [43, 5], [19, 5]]);
  await page.close();
});

test('the jotter column stands beside the four study pages only while the setting keeps it open', async () => {
  const { page } = await freshPage(context, server.origin);
  await openFrame(page, server.origin);
  await page.evaluate(async () => {
    const { registerHooks } = await import('/app/registry.js');
    registerHooks({ jotter: () => '<aside class="jotter" aria-label="Personal jotter">Jotter</aside>' });
  });
  const shown = async (key) => {
    await page.click(`.sidebar [data-nav="${key}"]`);
    return [await page.locator('.app-shell > .jotter').count(), await page.locator('#main.with-jotter').count()];
  };
  for (const key of ['bible', 'plan', 'devotion', 'notes']) assert.deepEqual(await shown(key), [1, 1], key);
  for (const key of ['today', 'hymns', 'games', 'bookmarks', 'settings', 'support', 'premium']) {
    assert.deepEqual(await shown(key), [0, 0], key);
  }
  await page.click('[data-nav="settings"]');
  await page.uncheck('#settings-jotter');
  assert.deepEqual(await shown('bible'), [0, 0]);
  await page.close();
});

test('the drawer layout starts at 1000 px and the two-row top bar at 650 px', async () => {
  const { page } = await freshPage(context, server.origin);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await openFrame(page, server.origin);
  const layout = async (width) => {
    await page.setViewportSize({ width, height: 800 });
    return page.evaluate(() => {
      const box = (selector) => document.querySelector(selector).getBoundingClientRect();
      const visible = (selector) => getComputedStyle(document.querySelector(selector)).display !== 'none';
      return {
        menuButton: visible('.brand > .icon-button'),
        tag: visible('.desktop-tag'),
        sidebarLeft: box('.sidebar').left,
        topbar: box('.topbar').height,
        hint: visible('.search-hint'),
      };
    });
  };
  assert.deepEqual(await layout(1001), { menuButton: false, tag: true, sidebarLeft: 0, topbar: 76, hint: true });
  assert.deepEqual(await layout(1000), { menuButton: true, tag: false, sidebarLeft: -240, topbar: 76, hint: true });
  assert.deepEqual(await layout(651), { menuButton: true, tag: false, sidebarLeft: -240, topbar: 76, hint: true });
  assert.deepEqual(await layout(650), { menuButton: true, tag: false, sidebarLeft: -240, topbar: 119, hint: false });

  await page.setViewportSize({ width: 900, height: 800 });
  await page.click('.brand > .icon-button');
  assert.equal(await page.locator('.app-shell.menu-open').count(), 1);
  assert.equal(await page.locator('.sidebar').evaluate((sidebar) => sidebar.getBoundingClientRect().left), 0);
  await page.click('.mobile-scrim', { position: { x: 500, y: 300 } });
  assert.equal(await page.locator('.app-shell.menu-open').count(), 0);
  // The parked drawer is out of the Tab order: from the account button Tab leaves the top bar for the page.
  await page.focus('.device-button');
  await page.keyboard.press('Tab');
  assert.equal(
    await page.evaluate(() => document.activeElement.closest('.sidebar') === null),
    true,
    'Tab does not land on an item of the closed drawer',
  );
  await page.click('.brand > .icon-button');
  await page.click('.sidebar [data-nav="settings"]');
  assert.equal(await page.locator('.app-shell.menu-open').count(), 0, 'a navigation closes the drawer');
  await page.close();
});

test('a redraw keeps the keyboard focus on the control that had it', async () => {
  const { page } = await freshPage(context, server.origin);
  await openFrame(page, server.origin);
  const focused = () =>
    page.evaluate(() => {
      const element = document.activeElement;
      return element.id || element.getAttribute('data-nav') || element.getAttribute('data-action') || element.localName;
    });
  // A navigation chosen with the keyboard leaves the focus on its sidebar item.
  await page.focus('.sidebar [data-nav="settings"]');
  await page.keyboard.press('Enter');
  assert.equal(await page.title(), 'Settings · Vellumwise');
  assert.equal(await focused(), 'settings');
  // A choice that redraws the frame keeps the focus on its field, so Tab goes on from there.
  await page.focus('#settings-theme');
  await page.selectOption('#settings-theme', 'dark');
  assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
  assert.equal(await focused(), 'settings-theme');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'settings-jotter');
  // A text field keeps its caret across a redraw that writes the same text.
  await page.evaluate(async () => {
    (await import('/app/state.js')).state.ui.searchQuery = 'still waters';
  });
  await page.fill('#search-input', 'still waters');
  await page.evaluate(() => document.querySelector('#search-input').setSelectionRange(2, 5));
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  assert.equal(await focused(), 'search-input');
  assert.deepEqual(
    await page.evaluate(() => [document.activeElement.selectionStart, document.activeElement.selectionEnd]),
    [2, 5],
  );
  await page.close();
});
