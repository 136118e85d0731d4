// Hymns page figures, measured in Debian's Chromium against the loopback test
// server and the real account service (a fresh data folder holding a short
// recording of hymn 7, this device connected):
//  1. the press of "Play hymn" to the player's first `timeupdate`: the address
//     request with its device check, the player put in the button's place, the
//     recording's first bytes from the media route and its first decoded audio;
//     median of 15 presses (goal under 300 ms), with the `playing` event beside it;
//  2. drawing the hymns page (a full `render`: markup built, #app replaced,
//     style and layout), median of 200 after 20 warm-up draws (goal under 8 ms);
//  3. `selectHymn` (the lyrics panel replaced, the list's marks set, style and
//     layout), median of 200 (goal under 4 ms);
// and, for comparison on a busy machine, the today page drawn the same way.
// Other work on the machine swings the figures, so the load average is
// printed beside them. Needs a build (VELLUMWISE_BUILD_DIR names another
// build folder) with the service program, and opusenc.
//   node bench/hymns.mjs [presses] [draws]
import { loadavg } from 'node:os';
import { launchBrowser, startServer } from '../tests/browser/harness.js';
import { connectDevice, settingsModule, startService } from '../tests/browser/hymns-fixtures.js';

const presses = Number(process.argv[2]) || 15;
const draws = Number(process.argv[3]) || 200;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (value) => `${value.toFixed(2)} ms`;

const server = await startServer();
const service = await startService(server.origin);
const browser = await launchBrowser();
try {
  const token = await connectDevice(service.origin);
  const page = await browser.context.newPage();
  await page.route(/^https:\/\//, (route) => route.abort());
  await page.route(`${server.origin}/lib/build-settings.js`, (route) =>
    route.fulfill({ status: 200, contentType: 'text/javascript', body: settingsModule(service.origin) }),
  );
  await page.goto(`${server.origin}/no-such-page`);
  await page.evaluate(([key, value]) => localStorage.setItem(key, value), [`vellumwise.premium.device.${service.origin}`, token]);
  await page.goto(`${server.origin}/index.html`);
  await page.locator('[data-nav="hymns"]').first().click();
  await page.locator('.hymn-reader').waitFor();

  // 1. Press to first timeupdate, timed inside the page from the click event.
  await page.evaluate(() => {
    window.benchTimes = [];
    let pressedAt = 0;
    document.addEventListener('click', (event) => {
      if (event.target.closest?.('[data-action="play-hymn"]')) pressedAt = event.timeStamp;
    }, true);
    window.benchPlaying = [];
    document.addEventListener('playing', () => {
      if (pressedAt > 0) window.benchPlaying.push(performance.now() - pressedAt);
    }, true);
    document.addEventListener('timeupdate', () => {
      if (pressedAt > 0) {
        window.benchTimes.push(performance.now() - pressedAt);
        pressedAt = 0;
      }
    }, true);
  });
  for (let press = 0; press < presses; press += 1) {
    await page.locator('.hymn-item[data-id="8"]').click();
    await page.locator('.hymn-item[data-id="7"]').click();
    await page.getByRole('button', { name: 'Play hymn' }).click();
    await page.waitForFunction((count) => window.benchTimes.length > count, press);
  }
  const playTimes = await page.evaluate(() => window.benchTimes);
  const playingTimes = await page.evaluate(() => window.benchPlaying);

  // 2 and 3. Drawing the page and choosing a hymn, each with the style and layout it causes.
  const drawing = await page.evaluate(async (count) => {
    const { render } = await import('/app/frame.js');
    const { selectHymn } = await import('/app/hymns/hymns-page.js');
    const time = (work) => {
      const start = performance.now();
      work();
      void document.body.offsetHeight;
      return performance.now() - start;
    };
    for (let i = 0; i < 20; i += 1) time(render);
    const renders = Array.from({ length: count }, () => time(render));
    const selects = Array.from({ length: count }, (_, i) => time(() => selectHymn(1 + (i % 93))));
    // The today page drawn the same way, for a reading of how busy the machine is.
    document.querySelector('[data-nav="today"]').click();
    for (let i = 0; i < 20; i += 1) time(render);
    const todays = Array.from({ length: count }, () => time(render));
    return { renders, selects, todays };
  }, draws);

  console.log(`load average ${loadavg().map((value) => value.toFixed(2)).join(' ')}`);
  console.log(`press of "Play hymn" to first timeupdate: median ${ms(median(playTimes))}` +
    ` (min ${ms(Math.min(...playTimes))}, max ${ms(Math.max(...playTimes))}; goal under 300 ms);` +
    ` to the \`playing\` event: median ${ms(median(playingTimes))}`);
  console.log(`drawing the hymns page: median ${ms(median(drawing.renders))} (goal under 8 ms)`);
  console.log(`selectHymn: median ${ms(median(drawing.selects))} (goal under 4 ms)`);
  console.log(`for comparison, drawing the today page: median ${ms(median(drawing.todays))}`);
} finally {
  await browser.close();
  await service.close();
  await server.close();
}
