// Search in the desktop engine, on the page as it starts: the first search
// (every book loaded from the application scheme, lower-cased and scanned),
// then repeat searches of the same translation, each timed from `search` until
// the results view is in #app and laid out; median of 20 runs per query after
// 5 warm-up runs.
const { search } = await import('/app/reader/index.js');
// The page has booted once its frame is drawn.
await new Promise((resolve) => {
  const check = () => (document.querySelector('.app-shell') ? resolve() : setTimeout(check, 10));
  check();
});
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const drawn = (query) =>
  new Promise((resolve) => {
    const app = document.querySelector('#app');
    const observer = new MutationObserver(() => {
      if (app.querySelector('.search-page') && !app.querySelector('.search-page .loading-state')) {
        observer.disconnect();
        void document.querySelector('#main')?.offsetHeight;
        resolve(performance.now() - started);
      }
    });
    observer.observe(app, { childList: true, subtree: true });
    const started = performance.now();
    search(query);
  });
const first = await drawn('grace');
const repeat = {};
for (const query of ['still waters', 'lord', 'zzz']) {
  const times = [];
  for (let run = 0; run < 25; run += 1) {
    const time = await drawn(query);
    if (run >= 5) times.push(time);
  }
  repeat[query] = { median: median(times), min: Math.min(...times) };
}
return { first, repeat };
