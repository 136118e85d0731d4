// The chapter reader and the verse actions, on the real translation files of
// the build folder.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.js';
import { openBible, readerPage, stored, storedRecord } from './reader-fixtures.js';

const { server, context } = await openApp({ after });

/** Opens a chapter through the book and chapter pickers. */
async function pick(page, book, chapter) {
  await page.selectOption('#book-select', String(book));
  await page.selectOption('#chapter-select', String(chapter));
  await page.locator('#verses .verse').first().waitFor();
}

/** The comparison lines of the verses from `first` on, as "n text". */
async function comparisonLines(page, first, last) {
  const lines = [];
  for (let verse = first; verse <= last; verse += 1) {
    lines.push(`${verse} ${(await page.locator(`#verse-${verse} .comparison-verse`).textContent()).trim()}`);
  }
  return lines;
}

/** Waits until a verse sits in the middle of the main column (after the smooth scroll). */
async function waitCentred(page, verse) {
  await page.waitForFunction((id) => {
    const main = document.getElementById('main').getBoundingClientRect();
    const box = document.getElementById(id).getBoundingClientRect();
    return Math.abs(box.top + box.height / 2 - (main.top + main.height / 2)) < 30;
  }, `verse-${verse}`);
}

test('the comparison matches verses by number and shows “—” for a missing or empty verse', async () => {
  const { page } = await readerPage(context, server.origin);
  await openBible(page, server.origin);
  await page.click('[data-action="compare"]');
  assert.equal(await page.locator('[data-action="compare"]').getAttribute('aria-pressed'), 'true');
  assert.equal(await page.inputValue('#compare-version'), 'asv', 'KJV is compared with ASV at first');
  assert.deepEqual(await page.locator('#compare-version option').allTextContents(), ['ASV', 'WEB', 'YLT']);

  await page.selectOption('#compare-version', 'web');
  await pick(page, 45, 16);
  // Romans 16 has 27 verses in KJV; WEB leaves 25 empty and lacks 26 and 27.
  assert.equal(await page.locator('#verses .verse').count(), 27);
  const kjvLines = await comparisonLines(page, 24, 27);
  assert.match(kjvLines[0], /^24 WEB \S/);
  assert.deepEqual(kjvLines.slice(1), ['25 WEB —', '26 WEB —', '27 WEB —']);

  // Reading WEB, the comparison falls back to KJV without forgetting the choice.
  await page.selectOption('#version-select', 'web');
  await pick(page, 45, 14);
  assert.equal(await page.inputValue('#compare-version'), 'kjv');
  assert.equal(await page.locator('#verses .verse').count(), 26, 'Romans 14 has 26 verses in WEB');
  const webLines = await comparisonLines(page, 23, 26);
  assert.match(webLines[0], /^23 KJV \S/);
  assert.deepEqual(webLines.slice(1), ['24 KJV —', '25 KJV —', '26 KJV —']);
  // Verse 26 selected in WEB: KJV lacks it, so no bar is drawn there.
  await page.click('#verse-26 .verse-text');
  await page.locator('.verse-action-bar strong', { hasText: 'Verse 26' }).waitFor();
  await page.selectOption('#version-select', 'kjv');
  await page.locator('#verse-23').waitFor();
  assert.equal(await page.locator('#verse-26').count(), 0);
  assert.equal(await page.locator('.verse-action-bar').count(), 0, 'no bar for a verse the translation lacks');
  assert.equal(await page.inputValue('#compare-version'), 'web', 'the choice comes back');

  // A poetic verse shows its line breaks as word spaces.
  await page.selectOption('#version-select', 'web');
  await pick(page, 19, 23);
  const text = await page.locator('#verse-1 .verse-text').textContent();
  assert.ok(!text.includes('\n') && text.length > 20, text);
  await page.close();
});

test('highlights, colour changes and bookmarks are kept across a reload', async () => {
  const { page } = await readerPage(context, server.origin);
  await openBible(page, server.origin);
  await pick(page, 43, 3);

  await page.click('#verse-2 .verse-text');
  const bar = page.locator('#verse-actions .verse-action-bar');
  assert.equal(await bar.locator('strong').textContent(), 'Verse 2');
  assert.equal(await page.locator('#verse-2 .verse-number').getAttribute('aria-pressed'), 'true');
  await bar.locator('[data-action="highlight-yellow"]').click();
  await page.locator('#verse-2.highlight-yellow.verse-selected').waitFor();
  await bar.locator('[data-colour="green"]').click();
  await page.locator('#verse-2.highlight-green').waitFor();
  assert.equal(await page.locator('#verse-2').getAttribute('class'), 'verse highlight-green verse-selected');
  assert.equal(await bar.locator('[data-colour="green"]').getAttribute('aria-pressed'), 'true');
  assert.equal(await bar.locator('[data-colour="green"]').getAttribute('aria-label'), 'Green highlight');
  assert.equal(await bar.locator('[data-colour="green"]').getAttribute('title'), 'Green');
  assert.equal(await bar.locator('.colour-dot').count(), 10);

  // Verse 5: highlighted, then cleared.
  await page.click('#verse-5 .verse-number');
  await bar.locator('[data-colour="silver"]').click();
  await page.locator('#verse-5.highlight-silver').waitFor();
  await bar.locator('[data-action="clear-highlight"]').click();
  await page.locator('#verse-5:not(.highlight-silver)').waitFor();
  assert.deepEqual((await stored(page)).highlights, { '43:3:2': 'green' });

  // Bookmark verse 16 from the bar and verse 1 from the toolbar.
  await page.click('#verse-16 .verse-text');
  await bar.locator('[data-action="bookmark-verse"]').click();
  await page.locator('#toast.visible', { hasText: 'Passage bookmarked.' }).waitFor();
  assert.match(await bar.locator('[data-action="bookmark-verse"]').textContent(), /Saved/);
  assert.equal(await bar.locator('[data-action="bookmark-verse"]').getAttribute('aria-pressed'), 'true');
  await page.click('[data-action="bookmark-chapter"]');
  await page.locator('[data-action="bookmark-chapter"][aria-pressed="true"]').waitFor();
  assert.equal(await page.locator('[data-action="bookmark-chapter"]').getAttribute('aria-label'), 'Remove chapter bookmark');
  const { bookmarks } = await stored(page);
  assert.deepEqual(
    bookmarks.map(({ id, book, chapter, verse }) => ({ id, book, chapter, verse })),
    [
      { id: '43:3:1', book: 43, chapter: 3, verse: 1 },
      { id: '43:3:16', book: 43, chapter: 3, verse: 16 },
    ],
  );
  assert.match(bookmarks[1].text, /^For God so loved the world/);

  await page.reload();
  await page.locator('[data-nav="bible"]').first().click();
  await page.locator('#verse-16').waitFor();
  assert.equal(await page.title(), 'John 3 · Vellumwise', 'the last passage is kept');
  assert.equal(await page.locator('#verse-2').getAttribute('class'), 'verse highlight-green');
  assert.equal(await page.locator('#verse-16 .verse-bookmark').count(), 1);
  assert.equal(await page.locator('#verse-1 .verse-bookmark').count(), 1);
  assert.equal(await page.locator('#verses .verse-bookmark').count(), 2);
  assert.equal(await page.locator('[data-action="bookmark-chapter"]').getAttribute('aria-pressed'), 'true');

  // Removing the chapter bookmark from verse 1's bar turns the toolbar back.
  await page.click('#verse-1 .verse-text');
  await page.click('[data-action="bookmark-verse"]');
  await page.locator('#toast.visible', { hasText: 'Bookmark removed.' }).waitFor();
  assert.equal(await page.locator('[data-action="bookmark-chapter"]').getAttribute('aria-label'), 'Bookmark chapter');
  assert.equal(await page.locator('[data-action="bookmark-chapter"]').getAttribute('aria-pressed'), 'false');
  await page.close();
});

test('selection toggles, and Escape or the close button removes the bar and keeps the scroll position', async () => {
  const { page } = await readerPage(context, server.origin);
  await openBible(page, server.origin);
  await pick(page, 19, 119);
  await page.click('#verse-60 .verse-text');
  await page.locator('.verse-action-bar').waitFor();
  const scrolled = await page.evaluate(() => document.getElementById('main').scrollTop);
  assert.ok(scrolled > 500, 'the main column scrolled to verse 60');

  await page.keyboard.press('Escape');
  await page.locator('.verse-action-bar').waitFor({ state: 'detached' });
  assert.equal(await page.locator('.verse-selected').count(), 0);
  assert.equal(await page.evaluate(() => document.getElementById('main').scrollTop), scrolled);

  await page.click('#verse-60 .verse-number');
  await page.click('#verse-61 .verse-text');
  await page.locator('.verse-action-bar strong', { hasText: 'Verse 61' }).waitFor();
  await page.click('#verse-61 .verse-text');
  await page.locator('.verse-action-bar').waitFor({ state: 'detached' });

  await page.click('#verse-62 .verse-text');
  await page.click('[data-action="deselect-verse"]');
  await page.locator('.verse-action-bar').waitFor({ state: 'detached' });
  assert.equal(await page.locator('.verse-selected').count(), 0);
  await page.close();
});

test('a full redraw of the reader keeps the main column where it was through the verses’ fill', async () => {
  const { page } = await readerPage(context, server.origin);
  await openBible(page, server.origin);
  await pick(page, 19, 119);
  await page.evaluate(() => document.getElementById('verse-150').scrollIntoView({ block: 'center', behavior: 'instant' }));
  await page.evaluate(() => document.querySelector('#verse-150 .verse-text').click());
  await page.locator('.verse-action-bar strong', { hasText: 'Verse 150' }).waitFor();
  const offset = () => page.evaluate(() => document.getElementById('main').scrollTop);
  const start = await offset();
  assert.ok(start > 5000, `the main column scrolled to verse 150 (${start})`);
  // Each step redraws the whole frame; the clicks go to the controls without scrolling to them.
  const click = (selector) => () => page.evaluate((selector) => document.querySelector(selector).click(), selector);
  const steps = [
    ['Bookmark', click('[data-action="bookmark-verse"]')],
    ['A+', click('[data-action="font-larger"]')],
    ['A−', click('[data-action="font-smaller"]')],
    ['the comparison', click('[data-action="compare"]')],
    ['the comparison off', click('[data-action="compare"]')],
    ['Hide jotter', click('[data-action="toggle-jotter"]')],
    ['Open jotter', click('[data-action="toggle-jotter"]')],
    ['an offline event', () => page.evaluate(() => window.dispatchEvent(new Event('offline')))],
    ['an online event', () => page.evaluate(() => window.dispatchEvent(new Event('online')))],
    ['Reflect', click('[data-action="reflect-verse"]')],
    ['+ New reflection', click('[data-action="jotter-new"]')],
    [
      'a new folder',
      async () => {
        await click('[data-action="new-folder"]')();
        await page.locator('#folder-form input[name="folder"]').fill('Psalm 119');
        await page.evaluate(() => document.getElementById('folder-form').requestSubmit());
      },
    ],
  ];
  let before = start;
  for (const [name, step] of steps) {
    await page.evaluate(() => {
      document.getElementById('main').dataset.drawn = 'before';
    });
    await step();
    await page.waitForFunction(() => {
      const verses = document.getElementById('verses');
      return !document.getElementById('main').dataset.drawn && verses.querySelector('#verse-150') && !verses.style.minHeight;
    });
    // Without the jotter the verses are wider and the page shorter: the offset then stops at its end.
    const [now, end] = await page.evaluate(() => {
      const main = document.getElementById('main');
      return [main.scrollTop, main.scrollHeight - main.clientHeight];
    });
    assert.ok(Math.abs(now - Math.min(before, end)) <= 1, `the offset after ${name}: ${now}, not ${before} (end ${end})`);
    before = now;
  }
  await page.close();
});

test('with the keyboard alone the focus stays on the verse and the bar through each redraw', async () => {
  const { page } = await readerPage(context, server.origin);
  await openBible(page, server.origin);
  const focused = () =>
    page.evaluate(() => {
      const element = document.activeElement;
      return [element.getAttribute('data-action'), element.getAttribute('data-verse'), element.textContent.trim()];
    });
  await page.focus('#verse-3 .verse-number');
  await page.keyboard.press('Enter');
  await page.locator('.verse-action-bar strong', { hasText: 'Verse 3' }).waitFor();
  assert.deepEqual(await focused(), ['select-verse', '3', '3']);
  await page.keyboard.press('Tab');
  assert.deepEqual(await focused(), ['select-verse', '4', '4'], 'Tab goes on from the selected verse');

  // Bookmarking redraws the whole frame and then the bar; the focus comes back to the bar's button.
  await page.focus('[data-action="bookmark-verse"]');
  await page.keyboard.press('Enter');
  await page.locator('[data-action="bookmark-verse"]', { hasText: 'Saved' }).waitFor();
  assert.deepEqual(await focused(), ['bookmark-verse', null, 'Saved']);
  await page.focus('[data-colour="green"]');
  await page.keyboard.press('Enter');
  await page.locator('#verse-3.highlight-green').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.dataset.colour), 'green');
  await page.close();
});

test('previous and next chapter cross books and stop at both ends; text size stays within bounds', async () => {
  const { page } = await readerPage(context, server.origin, {
    record: storedRecord({ lastPassage: { book: 2, chapter: 1 }, settings: { version: 'kjv', fontSize: 30, theme: 'light', showJotter: true } }),
  });
  await openBible(page, server.origin);
  await page.click('[data-action="bible-prev"]');
  await page.locator('.reader-toolbar h2', { hasText: 'Genesis 50' }).waitFor();
  await page.selectOption('#chapter-select', '1');
  await page.locator('.reader-toolbar h2', { hasText: 'Genesis 1' }).waitFor();
  assert.equal(await page.locator('[data-action="bible-prev"]').isDisabled(), true);
  assert.equal(await page.locator('.bible-picker .testament').textContent(), 'Old Testament');

  await pick(page, 39, 4);
  await page.click('[data-action="bible-next"]');
  await page.locator('.reader-toolbar h2', { hasText: 'Matthew 1' }).waitFor();
  assert.equal(await page.locator('.reader-intro').textContent(), 'King James Version · NEW TESTAMENT');
  await pick(page, 66, 22);
  assert.equal(await page.locator('[data-action="bible-next"]').isDisabled(), true);
  assert.deepEqual((await stored(page)).lastPassage, { book: 66, chapter: 22 });

  await page.click('[data-action="font-larger"]');
  assert.equal((await stored(page)).settings.fontSize, 30);
  await page.click('[data-action="font-smaller"]');
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--reading-size')), '29px');
  assert.equal((await stored(page)).settings.fontSize, 29);
  await page.close();
});

test('a failed chapter shows the error state and “Try again” loads the file anew', async () => {
  const failing = new Set(['kjv/43']);
  const { page, books } = await readerPage(context, server.origin, { failing });
  await page.goto(`${server.origin}/index.html`);
  await page.locator('[data-nav="bible"]').first().click();
  const error = page.locator('#verses .reader-error');
  await error.waitFor();
  assert.equal(await error.locator('h3').textContent(), 'We couldn’t open this chapter.');
  assert.equal(
    await error.locator('p').textContent(),
    'This content could not be loaded. Check your connection and try again.',
  );
  failing.clear();
  await page.click('[data-action="retry-reader"]');
  await page.locator('#verse-1').waitFor();
  assert.deepEqual(books, ['kjv/43', 'kjv/43']);
  await page.close();
});

test('a load that ends after the user moved on leaves the new page alone; a missing verse is reported once', async () => {
  let release;
  const held = new Promise((done) => (release = done));
  const { page, books } = await readerPage(context, server.origin, {
    hold: (file) => (file === 'kjv/43' ? held : null),
  });
  await page.goto(`${server.origin}/index.html`);
  await page.locator('[data-nav="bible"]').first().click();
  await page.locator('#verses .loading-state', { hasText: 'Opening John 4…' }).waitFor();
  await page.selectOption('#book-select', '45');
  await page.locator('#verse-1').waitFor();
  const romans = await page.locator('#verses').innerHTML();
  release();
  await page.waitForFunction(() => performance.getEntriesByType('resource').some((entry) => entry.name.endsWith('/kjv/43.json')));
  await page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
  assert.equal(await page.locator('#verses').innerHTML(), romans, 'John 4 does not replace Romans 1');
  assert.equal(await page.locator('.reader-toolbar h2').textContent(), 'Romans 1');

  // The reference action (a devotion's scripture button) with a verse the chapter lacks.
  await page.evaluate(() => {
    const main = document.getElementById('main');
    main.insertAdjacentHTML('beforeend', '<button id="ref" data-action="reference" data-ref="John 3:99">John 3:99</button>');
  });
  await page.click('#ref');
  await page.locator('#toast.visible.error', { hasText: 'That verse does not exist in this chapter.' }).waitFor();
  await page.locator('#verse-36').waitFor();
  await page.evaluate(() => document.getElementById('toast').removeAttribute('class'));
  await page.click('#verse-3 .verse-text');
  await page.locator('.verse-action-bar').waitFor();
  assert.equal(await page.locator('#toast.visible').count(), 0, 'a redraw does not report it again');
  assert.deepEqual(books, ['kjv/43', 'kjv/45']);
  await page.close();
});

test('a search hit opens its chapter with the verse centred and briefly marked', async () => {
  const { page } = await readerPage(context, server.origin);
  await openBible(page, server.origin);
  await page.fill('#search-input', 'John 3:16-18');
  await page.press('#search-input', 'Enter');
  await page.locator('.reader-toolbar h2', { hasText: 'John 3' }).waitFor();
  await page.locator('#verse-16.verse-target').waitFor();
  assert.equal(await page.locator('.verse-target').count(), 1, 'the end verse of a range is ignored');
  await waitCentred(page, 16);
  assert.equal(await page.title(), 'John 3 · Vellumwise');
  assert.equal(await page.locator('.search-page').count(), 0);
  await page.close();
});

test('verse numbers read on every highlight in both themes, and a jump to a highlighted verse fades into its highlight', async () => {
  const palette = ['yellow', 'green', 'blue', 'pink', 'purple', 'apricot', 'turquoise', 'coral', 'periwinkle', 'silver'];
  const highlights = Object.fromEntries(palette.map((colour, index) => [`43:3:${index + 1}`, colour]));
  const { page } = await readerPage(context, server.origin, {
    record: storedRecord({ lastPassage: { book: 43, chapter: 3 }, highlights }),
  });
  await openBible(page, server.origin);
  await page.fill('#search-input', 'John 3:8');
  await page.press('#search-input', 'Enter');
  await page.locator('#verse-8.verse-target').waitFor();
  // At the end of its fade the target mark has all but given way to the coral highlight.
  const faded = await page.evaluate(() => {
    const verse = document.getElementById('verse-8');
    const [fade] = verse.getAnimations();
    fade.pause();
    fade.currentTime = fade.effect.getComputedTiming().duration - 1;
    return getComputedStyle(verse).backgroundColor;
  });
  assert.equal(faded, 'rgb(244, 154, 141)', 'coral');

  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.click('#verse-10 .verse-text');
  await page.locator('#verse-10.verse-selected').waitFor();
  const contrasts = (theme) =>
    page.evaluate((theme) => {
      document.documentElement.dataset.theme = theme;
      const rgb = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
      const luminance = (colour) => {
        const [r, g, b] = rgb(colour).map((value) => {
          const channel = value / 255;
          return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const ratio = (a, b) => {
        const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
        return (light + 0.05) / (dark + 0.05);
      };
      return [...document.querySelectorAll('#verses .verse[class*="highlight-"]')].map((verse) => [
        verse.className,
        Math.round(ratio(getComputedStyle(verse.querySelector('.verse-number')).color, getComputedStyle(verse).backgroundColor) * 100) / 100,
      ]);
    }, theme);
  for (const theme of ['light', 'dark']) {
    const found = await contrasts(theme);
    assert.equal(found.length, 10);
    for (const [classes, ratio] of found) assert.ok(ratio >= 4.5, `${theme} ${classes}: ${ratio}:1`);
  }
  await page.close();
});

test('copying uses the clipboard, and offers the text in a dialog when the clipboard refuses', async () => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  const { page } = await readerPage(context, server.origin);
  await openBible(page, server.origin);
  await pick(page, 43, 3);
  await page.click('#verse-16 .verse-text');
  await page.click('[data-action="copy-verse"]');
  await page.locator('#toast.visible', { hasText: 'Copied to clipboard.' }).waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /^For God so loved the world, .*everlasting life\.\n— John 3:16 \(KJV\)$/s);

  // The platform refuses the write: the text waits in the copy dialog.
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
  });
  await page.click('[data-action="copy-verse"]');
  const dialog = page.locator('#overlay .modal');
  await dialog.waitFor();
  assert.equal(await dialog.locator('#modal-title').textContent(), 'Copy text');
  assert.equal(await dialog.locator('textarea.copy-fallback').inputValue(), copied);
  assert.equal(await dialog.locator('textarea.copy-fallback').getAttribute('readonly'), '');
  assert.match(await dialog.textContent(), /Select the text and copy it with your keyboard\./);
  assert.equal(await page.locator('#toast.error').count(), 0, 'a refusal is no error');
  await page.close();
});

test('the 10,001st bookmark is refused and the stored record stays loadable', async () => {
  const bookmarks = [];
  for (let chapter = 1; bookmarks.length < 10000; chapter += 1) {
    for (let verse = 1; verse <= 176 && bookmarks.length < 10000; verse += 1) {
      bookmarks.push({ id: `1:${chapter}:${verse}`, book: 1, chapter, verse, text: 'x' });
    }
  }
  const { page } = await readerPage(context, server.origin, {
    record: storedRecord({ bookmarks, lastPassage: { book: 43, chapter: 3 } }),
  });
  await openBible(page, server.origin);
  await page.click('#verse-16 .verse-text');
  await page.click('[data-action="bookmark-verse"]');
  const notice = page.locator('#toast.visible.error');
  await notice.waitFor();
  assert.equal(
    await notice.textContent(),
    'You have 10,000 bookmarks, the most this workspace can keep. Remove one to add another.',
  );
  const after = await stored(page);
  assert.equal(after.bookmarks.length, 10000);
  assert.equal(after.bookmarks[0].id, '1:1:1');
  assert.equal(await page.locator('[data-action="bookmark-verse"]').textContent(), 'Bookmark');

  await page.reload();
  await page.locator('[data-nav="bible"]').first().click();
  await page.locator('#verse-16').waitFor();
  assert.equal(await page.locator('.storage-alert').count(), 0, 'the workspace still opens');
  await page.close();
});
