// Psalm 119 (176 verses) with the KJV/ASV comparison, drawn again once both
// books are loaded: from `hydrateReader` until #verses holds the last verse,
// with the style and layout that the drawing causes; median of 50 draws after
// 10 warm-up draws.
const { hydrateReader, openPassage } = await import('/app/reader/index.js');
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
const until = (test) =>
  new Promise((resolve) => {
    const check = () => (test() ? resolve() : setTimeout(check, 20));
    check();
  });
openPassage(19, 119);
await until(() => document.querySelector('#verse-176'));
if (!document.querySelector('.comparison-verse')) document.querySelector('[data-action="compare"]').click();
await until(() => document.querySelector('#verse-176 .comparison-verse'));
const draw = () =>
  new Promise((resolve) => {
    const host = document.querySelector('#verses');
    const observer = new MutationObserver(() => {
      if (!host.querySelector('#verse-176 .comparison-verse')) return;
      observer.disconnect();
      void document.querySelector('#main').offsetHeight;
      resolve(performance.now() - started);
    });
    observer.observe(host, { childList: true, subtree: true });
    const started = performance.now();
    hydrateReader();
  });
const times = [];
for (let run = 0; run < 60; run += 1) {
  const time = await draw();
  if (run >= 10) times.push(time);
}
return { verses: document.querySelectorAll('#verses .verse').length, median: median(times), min: Math.min(...times) };
