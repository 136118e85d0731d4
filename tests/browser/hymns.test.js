// The hymns page against the real account service on a loopback port: the
// filtered list beside the lyrics panel, choosing a hymn without redrawing the
// list, copying, the devotions' suggested hymns, and "Play hymn" with and
// without a connected device, down to a playing recording and its media
// address. The recordings are a short tone the test encodes with opusenc.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { openApp } from './harness.js';
import { connectDevice, settingsModule, startService } from './hymns-fixtures.js';

const hymns = JSON.parse(await readFile(new URL('../../web/data/hymns.json', import.meta.url), 'utf8'));
const devotions = JSON.parse(await readFile(new URL('../../web/data/devotions.json', import.meta.url), 'utf8'));

const TODAY = '2026-03-10';
const texts = Object.freeze({
  noMatch: 'No hymns match your search.',
  notInCollection: 'This suggested hymn is not in the current collection.',
  connectFirst: 'Connect this device in My account to listen to hymns.',
  noRecording: 'This hymn has no recording yet.',
});
const hymn = (number) => hymns.find((entry) => entry.number === number);

const { server, context } = await openApp({ after });
const service = await startService(server.origin);
after(() => service.close());
const deviceToken = await connectDevice(service.origin);
assert.match(deviceToken, /^[0-9a-f]{64}$/);
await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });

/** The suggestions of today's devotion, in place of its own. */
const todaysSuggestions = [
  'Another Title Entirely #7',
  'praise to the LORD -- the almighty!',
  'No Such Hymn Anywhere',
  'A Hymn #94',
];

/**
 * The app in a new window on TODAY, its account and media at the test
 * service, this device connected when `connected`; the hymn requests it sends
 * are collected with their Authorization header.
 */
async function openWindow({ connected = false } = {}) {
  const page = await context.newPage();
  const hymnRequests = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/api/premium/hymn') {
      hymnRequests.push({ url: request.url(), authorization: request.headers().authorization ?? null });
    }
  });
  await page.clock.install({ time: new Date(`${TODAY}T09:00:00`) });
  await page.route(/^https:\/\//, (route) => route.abort());
  await page.route(`${server.origin}/lib/build-settings.js`, (route) =>
    route.fulfill({ status: 200, contentType: 'text/javascript', body: settingsModule(service.origin) }),
  );
  await page.route(`${server.origin}/data/devotions.json`, (route) => {
    const changed = devotions.map((entry) => (entry.date === TODAY ? { ...entry, hymn_suggestions: todaysSuggestions } : entry));
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(changed) });
  });
  await page.goto(`${server.origin}/no-such-page`);
  await page.evaluate(
    ([key, token]) => {
      localStorage.clear();
      if (token) localStorage.setItem(key, token);
    },
    [`vellumwise.premium.device.${service.origin}`, connected ? deviceToken : null],
  );
  await page.goto(`${server.origin}/index.html`);
  await page.locator('.app-shell').waitFor();
  await page.locator('[data-nav="hymns"]').first().click();
  await page.locator('.hymn-reader').waitFor();
  return { page, hymnRequests };
}

const shownTitle = (page) => page.locator('.hymn-reader h2').textContent();
const notice = (page) => page.locator('#toast.visible');

async function filter(page, text) {
  await page.locator('#hymn-query').fill(text);
  await page.locator('#hymn-query').press('Enter');
}

test('the filter is a plain substring of number, title and lyrics, and the shown hymn stays', async () => {
  const { page } = await openWindow();
  await page.locator('.hymn-item[data-id="3"]').click();
  const digit = hymns.filter((entry) => `${entry.number} ${entry.title} ${entry.lyrics}`.includes('7'));
  await filter(page, '7');
  assert.equal(await page.locator('.hymn-count').textContent(), `${digit.length} hymns`);
  assert.deepEqual(
    await page.locator('.hymn-item').evaluateAll((items) => items.map((item) => Number(item.dataset.id))),
    digit.map((entry) => entry.id),
  );
  assert.ok(digit.length > 1, 'a digit lists more than the hymn of that number');
  assert.equal(await shownTitle(page), hymn(3).title, 'the filter hides hymn 3 but the panel keeps it');

  await filter(page, 'no hymn has this text');
  assert.equal(await page.locator('.hymn-count').textContent(), '0 hymns');
  assert.equal(await page.locator('.hymn-list .muted').textContent(), texts.noMatch);
  assert.equal(await shownTitle(page), hymn(3).title);

  await filter(page, 'HOLY, HOLY');
  assert.equal(await page.locator('.hymn-item').count(), hymns.filter((e) => e.title.toLowerCase().includes('holy, holy') || e.lyrics.toLowerCase().includes('holy, holy')).length);
  await page.close();
});

test('choosing a hymn replaces only the panel: the list keeps its scroll, its focus and its elements', async () => {
  const { page } = await openWindow();
  const list = page.locator('.hymn-list');
  await list.evaluate((element) => {
    element.scrollTop = element.scrollHeight;
    element.dataset.probe = 'the same list';
  });
  const scrolled = await list.evaluate((element) => element.scrollTop);
  assert.ok(scrolled > 0, 'the list scrolls by itself');
  const last = hymns.at(-1);
  await page.locator(`.hymn-item[data-id="${last.id}"]`).click();
  assert.equal(await shownTitle(page), last.title);
  assert.equal(await page.locator('.hymn-reader .eyebrow').textContent(), `HYMN ${last.number}`);
  assert.equal(await list.evaluate((element) => element.scrollTop), scrolled);
  assert.equal(await list.evaluate((element) => element.dataset.probe), 'the same list');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-id')), String(last.id));
  assert.deepEqual(
    await page.locator('.hymn-item[aria-pressed="true"]').evaluateAll((items) => items.map((item) => item.dataset.id)),
    [String(last.id)],
  );
  assert.equal(await page.locator('.hymn-item.selected').count(), 1);
  await page.close();
});

test('"Copy lyrics" copies the number, the title, an empty line and the lyrics', async () => {
  const { page } = await openWindow();
  await page.locator('.hymn-item[data-id="12"]').click();
  await page.getByRole('button', { name: 'Copy lyrics' }).click();
  await notice(page).waitFor();
  assert.equal(await notice(page).textContent(), 'Copied to clipboard.');
  const twelve = hymn(12);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `12. ${twelve.title}\n\n${twelve.lyrics}`);
  await page.close();
});

test('a suggested hymn opens by its number, else by its title in normal form, or says it is not there', async () => {
  const { page } = await openWindow();
  const cases = [
    { text: 'Another Title Entirely #7', opens: hymn(7) },
    { text: 'praise to the LORD -- the almighty!', opens: hymn(3) },
    { text: 'No Such Hymn Anywhere', opens: null },
    { text: 'A Hymn #94', opens: null },
  ];
  for (const { text, opens } of cases) {
    await page.locator('[data-nav="devotion"]').first().click();
    await page.locator(`[data-action="suggested-hymn"][data-hymn="${text}"]`).click();
    if (opens) {
      await page.locator('.hymn-reader').waitFor();
      assert.equal(await shownTitle(page), opens.title, text);
    } else {
      await notice(page).waitFor();
      assert.equal(await notice(page).textContent(), texts.notInCollection, text);
      assert.equal(await page.locator('.hymn-reader').count(), 0, `${text}: the devotion page stays`);
    }
  }
  await page.close();
});

test('without a connected device, "Play hymn" sends no Authorization and shows the refusal', async () => {
  const { page, hymnRequests } = await openWindow();
  await page.locator('.hymn-item[data-id="7"]').click();
  const play = page.getByRole('button', { name: 'Play hymn' });
  await play.click();
  await notice(page).waitFor();
  assert.equal(await notice(page).textContent(), texts.connectFirst);
  assert.equal(await page.locator('#toast').getAttribute('class'), 'visible error');
  assert.equal(await play.isEnabled(), true);
  assert.equal(await page.locator('.hymn-reader audio').count(), 0);
  assert.equal(hymnRequests.length, 1);
  assert.equal(hymnRequests[0].authorization, null);
  assert.equal(new URL(hymnRequests[0].url).search, '?number=7');
  await page.close();
});

test('a connected device plays the recording; another hymn stops it; a hymn without one says so', async () => {
  const { page, hymnRequests } = await openWindow({ connected: true });
  await page.locator('.hymn-item[data-id="8"]').click();
  await page.getByRole('button', { name: 'Play hymn' }).click();
  await notice(page).waitFor();
  assert.equal(await notice(page).textContent(), texts.noRecording);

  await page.locator('.hymn-item[data-id="7"]').click();
  await page.getByRole('button', { name: 'Play hymn' }).click();
  const player = page.locator('.hymn-reader audio');
  await player.waitFor();
  assert.equal(await page.getByRole('button', { name: 'Play hymn' }).count(), 0, 'the player takes the button’s place');
  assert.equal(await player.evaluate((audio) => audio.controls), true);
  assert.ok((await player.getAttribute('src')).startsWith(`${service.origin}/media/hymns/7.opus?`));
  assert.equal(hymnRequests.at(-1).authorization, `VellumwiseDevice ${deviceToken}`);
  await page.waitForFunction(() => document.querySelector('.hymn-reader audio')?.currentTime > 0.2);

  const playing = await player.elementHandle();
  await page.locator('.hymn-item[data-id="9"]').click();
  assert.equal(await page.locator('.hymn-reader audio').count(), 0);
  assert.equal(await playing.evaluate((audio) => audio.paused), true, 'the removed player is stopped');
  await page.close();
});

test('while the request runs the button is disabled, and an answer for a panel that has gone is dropped', async () => {
  const { page, hymnRequests } = await openWindow({ connected: true });
  const held = [];
  await page.route(`${service.origin}/api/premium/hymn**`, (route) => {
    held.push(route);
  });
  await page.locator('.hymn-item[data-id="7"]').click();
  const play = page.getByRole('button', { name: 'Play hymn' });
  await play.click();
  await page.waitForFunction(() => document.querySelector('[data-action="play-hymn"]')?.disabled === true);
  await play.click({ force: true });
  assert.equal(held.length, 1, 'a second press sends nothing');
  await held.shift().continue();
  await page.locator('.hymn-reader audio').waitFor();

  await page.locator('.hymn-item[data-id="9"]').click();
  await page.getByRole('button', { name: 'Play hymn' }).click();
  const pressed = await page.locator('[data-action="play-hymn"]').elementHandle();
  await page.waitForFunction((button) => button.disabled, pressed);
  await page.locator('.hymn-item[data-id="7"]').click();
  await held.shift().continue();
  // The pressed button, gone with its panel, is enabled again once the answer is handled.
  await page.waitForFunction((button) => !button.disabled && !button.isConnected, pressed);
  assert.equal(hymnRequests.length, 2);
  assert.equal(await page.locator('audio').count(), 0, 'no recording starts in the panel of another hymn');
  assert.equal(await page.getByRole('button', { name: 'Play hymn' }).isEnabled(), true);
  assert.equal(await notice(page).count(), 0);
  await page.close();
});

test('a media address that is tampered with or has expired is refused', async () => {
  const { page } = await openWindow({ connected: true });
  const answer = await page.evaluate(
    async ([origin, token]) => {
      const response = await fetch(`${origin}/api/premium/hymn?number=7`, { headers: { Authorization: `VellumwiseDevice ${token}` } });
      return response.json();
    },
    [service.origin, deviceToken],
  );
  const good = new URL(answer.url);
  const key = await service.mediaKey();
  const expired = Math.floor(Date.now() / 1000) - 60;
  const expiredSignature = createHmac('sha256', key).update(`hymn 7 ${expired}`).digest('hex');
  const tampered = new URL(good);
  tampered.pathname = '/media/hymns/9.opus';
  const addresses = [
    { name: 'as given', url: good.href, status: 200 },
    { name: 'another hymn', url: tampered.href, status: 403 },
    { name: 'expired', url: `${good.origin}${good.pathname}?expires=${expired}&signature=${expiredSignature}`, status: 403 },
  ];
  for (const { name, url, status } of addresses) {
    const seen = await page.evaluate(async (address) => (await fetch(address)).status, url);
    assert.equal(seen, status, name);
  }
  const refusedPlayer = await page.evaluate(
    (address) =>
      new Promise((resolve) => {
        const audio = new Audio(address);
        audio.addEventListener('error', () => resolve(audio.error?.code));
        audio.addEventListener('playing', () => resolve('playing'));
        audio.play().catch(() => {});
      }),
    tampered.href,
  );
  assert.notEqual(refusedPlayer, 'playing');
  await page.close();
});
