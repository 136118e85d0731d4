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
// The parts of the first search, from the page's side: until the first book
// file is asked for (the searching view drawn), until the last one is parsed
// (loading and scanning), and from there until the hits are drawn.
const requests = [];
const pageFetch = window.fetch;
const parseJson = Response.prototype.json;
window.fetch = function fetchTimed(input, init) {
  const request = { url: String(input), asked: performance.now() };
  if (/\/data\/[a-z]+\/\d+\.json$/.test(request.url)) requests.push(request);
  return pageFetch.call(this, input, init).then((response) => {
    response.timing = request;
    return response;
  });
};
Response.prototype.json = function jsonTimed() {
  return parseJson.call(this).then((value) => {
    if (this.timing) this.timing.parsed = performance.now();
    return value;
  });
};
const firstStarted = performance.now();
const first = await drawn('grace');
window.fetch = pageFetch;
Response.prototype.json = parseJson;
const lastParsed = Math.max(...requests.map((request) => request.parsed));
const parts = {
  books: requests.length,
  searchingViewDrawn: requests[0].asked - firstStarted,
  loadingAndScanning: lastParsed - requests[0].asked,
  hitsDrawn: firstStarted + first - lastParsed,
};
const repeat = {};
for (const query of ['still waters', 'lord', 'zzz']) {
  const times = [];
  for (let run = 0; run < 25; run += 1) {
    const time = await drawn(query);
    if (run >= 5) times.push(time);
  }
  repeat[query] = { median: median(times), min: Math.min(...times) };
}
return { first, parts, repeat };
