// Cloud backup and restore of a workspace of 2,000 reflections (about 1 MB)
// through the account service on loopback, in Chromium: the time from the
// click on "Back Up Now", "Restore and Merge" or "Replace data" to the status
// line's answer, and where it goes (each request to the service, and the
// page's own work: projection, change list, merge, acknowledgement, save and
// drawing). Goal: each under 1.5 s. Minimum, median and maximum of the runs;
// other work on the machine swings the figures, so the load average is printed.
// Beside the page's waits: the service's own time by its access log, and one
// more run of each case under Chromium's sampling profiler for the page's work.
//   VELLUMWISE_BUILD_DIR=build-NAME node bench/cloud-backup.mjs [runs]
import { loadavg } from 'node:os';
import { launchBrowser, startServer } from '../tests/browser/harness.js';
import { connectDevice, openDevice, openSettings, startService } from '../tests/browser/cloud-backup-fixtures.js';

const runs = Number(process.argv[2]) || 5;
const goal = 1500;
const REFLECTIONS = 2000;

const words = 'grace mercy light water bread shepherd vine rest peace hope joy faith'.split(' ');
const prose = (length, seed) => {
  let out = '';
  for (let index = seed; out.length < length; index += 7) out += `${words[index % words.length]} `;
  return out.slice(0, length);
};
const reflections = (stamp) =>
  Array.from({ length: REFLECTIONS }, (_, index) => ({
    id: `note-${index}`,
    title: `Reflection ${index}`,
    body: `${stamp} ${prose(440, index)}`,
    folder: 'Personal',
    updatedAt: '2026-03-01T08:00:00.000Z',
    passage: { book: 43, chapter: 1 + (index % 21) },
    context: `John ${1 + (index % 21)}`,
  }));

const server = await startServer();
const browser = await launchBrowser();
const service = await startService({ allowedOrigins: [server.origin] });
const device = await connectDevice(service.origin, 'bench@example.com');
const page = await openDevice(browser.context, server.origin, service.origin, device, {
  account: { notes: reflections('first') },
  fixedClock: false,
});
// The routes that served the page's boot files go: while any is in place,
// every request of the page waits for this script to let it through, and the
// driver answers CORS preflights itself, none of which the product does.
await page.unrouteAll({ behavior: 'wait' });
console.log(`workspace: ${(await page.evaluate(() => localStorage.length && JSON.stringify(localStorage).length)) / 1e6} MB in storage`);

// Every request to the backup path, with its action and timing, in the page.
await page.evaluate(() => {
  const realFetch = window.fetch;
  window.benchRequests = [];
  window.fetch = async (address, init = {}) => {
    const url = new URL(address);
    let name = init.body ? JSON.parse(init.body).action : url.searchParams.has('part') ? 'part' : 'head';
    const entry = { name, start: performance.now(), end: 0 };
    window.benchRequests.push(entry);
    try {
      return await realFetch(address, init);
    } finally {
      entry.end = performance.now();
    }
  };
});

/**
 * Clicks the button and waits for the status line to read something other
 * than "Working…"; answers the milliseconds and the requests' share.
 */
function timed(selector, dialogButton) {
  return page.evaluate(
    ([selector, dialogButton]) =>
      new Promise((done, fail) => {
        window.benchRequests.length = 0;
        const start = performance.now();
        const observer = new MutationObserver(() => {
          const line = document.querySelector('.cloud-status');
          if (!line || line.textContent === 'Working…' || document.querySelector('.cloud-backup button[disabled]')) return;
          observer.disconnect();
          const total = performance.now() - start;
          const byName = {};
          let network = 0;
          let lastEnd = start;
          for (const request of window.benchRequests) {
            byName[request.name] = (byName[request.name] ?? 0) + (request.end - request.start);
            // Time with at least one request open, counted once.
            network += Math.max(0, request.end - Math.max(request.start, lastEnd));
            lastEnd = Math.max(lastEnd, request.end);
          }
          if (line.getAttribute('role') === 'alert') fail(new Error(line.textContent));
          done({ total, network, byName, line: line.textContent, count: window.benchRequests.length });
        });
        observer.observe(document.querySelector('#app'), { subtree: true, childList: true, characterData: true });
        document.querySelector(selector).click();
        if (dialogButton) document.querySelector(dialogButton).click();
      }),
    [selector, dialogButton],
  );
}

/** Changes every reflection's body on the device, as if written elsewhere, and saves. */
const changeAll = (stamp) =>
  page.evaluate(async (stamp) => {
    const { state } = await import('/app/state.js');
    const { save } = await import('/app/storage.js');
    for (const note of state.model.notes) note.body = `${stamp}${note.body.slice(note.body.indexOf(' '))}`;
    save();
  }, stamp);

/** The service's own milliseconds by request method, from the access log lines after `from`. */
function serviceTime(from) {
  const byMethod = {};
  for (const line of service.output().slice(from).split('\n')) {
    const logged = / (GET|POST|OPTIONS) \/api\/account\/backup \d+ ([0-9.]+)ms$/.exec(line);
    if (logged) byMethod[logged[1]] = (byMethod[logged[1]] ?? 0) + Number(logged[2]);
  }
  return byMethod;
}

/** The page's functions whose time the profiled run reports, each with what it calls. */
const pageWork = [
  'workspaceValues', 'changesFor', 'mergeChanges', 'acknowledge', 'liveValues', 'projectWorkspace',
  'validateArchive', 'download', 'save', 'setItem', 'render',
];
const profiler = await page.context().newCDPSession(page);
await profiler.send('Profiler.enable');

/** Milliseconds spent in each function of `pageWork` (calls included) during `work`. */
async function profiled(work) {
  await profiler.send('Profiler.start');
  await work();
  const { profile } = await profiler.send('Profiler.stop');
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const parents = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parents.set(child, node.id);
  const spent = {};
  profile.samples.forEach((sample, index) => {
    const ms = (profile.timeDeltas[index + 1] ?? 0) / 1000;
    const counted = new Set();
    for (let id = sample; id !== undefined; id = parents.get(id)) {
      const name = nodes.get(id).callFrame.functionName;
      if (pageWork.includes(name) && !counted.has(name)) {
        counted.add(name);
        spent[name] = (spent[name] ?? 0) + ms;
      }
    }
  });
  return spent;
}

const cases = [
  ['back up, every reflection changed', async (run) => changeAll(`run${run}`), '[data-action="cloud-save"]'],
  ['back up, nothing changed', null, '[data-action="cloud-save"]'],
  ['restore and merge', null, '[data-action="cloud-merge"]'],
  ['replace', null, '[data-action="cloud-replace"]', '[data-action="cloud-replace-yes"]'],
];

await openSettings(page);
const summary = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted.at(-1) };
};
const format = (ms) => `${ms.toFixed(0)} ms`;
console.log(`load average ${loadavg().map((value) => value.toFixed(1)).join(' ')}; ${runs} runs after one warm-up`);
for (const [name, prepare, selector, dialogButton] of cases) {
  const results = [];
  for (let run = 0; run <= runs; run += 1) {
    if (prepare) await prepare(run);
    const logged = service.output().length;
    const result = await timed(selector, dialogButton);
    // The service logs a request once its answer is written.
    await new Promise((resolve) => setTimeout(resolve, 100));
    result.service = serviceTime(logged);
    if (run > 0) results.push(result);
  }
  if (prepare) await prepare(runs + 1);
  const spent = await profiled(() => timed(selector, dialogButton));
  const total = summary(results.map((result) => result.total));
  const network = summary(results.map((result) => result.network));
  const parts = {};
  for (const result of results) {
    for (const [request, ms] of Object.entries(result.byName)) (parts[request] ??= []).push(ms);
  }
  const shares = Object.entries(parts)
    .map(([request, values]) => `${request} ${format(summary(values).median)}`)
    .join(', ');
  const own = Object.keys(results[0].service)
    .map((method) => `${method} ${format(summary(results.map((result) => result.service[method] ?? 0)).median)}`)
    .join(', ');
  const work = pageWork
    .filter((fn) => spent[fn] !== undefined)
    .map((fn) => `${fn} ${format(spent[fn])}`)
    .join(', ');
  const verdict = total.median < goal ? 'within' : 'OVER';
  console.log(
    `${name}: median ${format(total.median)} (min ${format(total.min)}, max ${format(total.max)}), ${verdict} the ${goal} ms goal; ` +
      `waiting for the service ${format(network.median)}, page work ${format(total.median - network.median)}; ` +
      `${results[0].count} requests: ${shares}; the service's own time: ${own}\n` +
      `  page work of one profiled run: ${work}`,
  );
}
console.log(`load average ${loadavg().map((value) => value.toFixed(1)).join(' ')}`);

await page.close();
await browser.close();
await service.close();
await server.close();
