// The keystroke figures after typing: median, mean, 95th percentile and
// maximum of each measure, the first 20 keystrokes left out as warm-up; and
// the parts of one save timed alone, averaged over 50 rounds: serialising the
// record, making any new text of that size, and writing a text already made
// to local storage.
const sorted = (values) => [...values].sort((a, b) => a - b);
const summary = (values) => {
  const list = sorted(values.slice(20));
  const middle = Math.floor(list.length / 2);
  return {
    count: list.length,
    median: list.length % 2 ? list[middle] : (list[middle - 1] + list[middle]) / 2,
    mean: list.reduce((sum, value) => sum + value, 0) / list.length,
    p95: list[Math.min(list.length - 1, Math.floor(list.length * 0.95))],
    max: list[list.length - 1],
  };
};
await new Promise((resolve) => setTimeout(resolve, 300));
const samples = window.keystrokeSamples;
const { state } = await import('/app/state.js');
const { STORAGE_KEY } = await import('/lib/core.js');
const rounds = 50;
const timed = (work) => {
  const started = performance.now();
  for (let round = 0; round < rounds; round += 1) work(round);
  return (performance.now() - started) / rounds;
};
let text = '';
const serialise = timed(() => {
  text = JSON.stringify(state.model);
});
// A new text of the record's size made from two pieces, read once so that the
// engine joins them: what any way of making the record's text costs at least.
const newText = timed((round) => void `${text}${round}`.charCodeAt(text.length - 1));
const made = [text, `${text} `];
void made[1].charCodeAt(text.length);
const write = timed((round) => localStorage.setItem(`${STORAGE_KEY}.bench`, made[round % 2]));
localStorage.removeItem(`${STORAGE_KEY}.bench`);
return {
  body: document.querySelector('#note-body').value.length,
  recordChars: text.length,
  work: summary(samples.work),
  frame: summary(samples.frame),
  serialise,
  newTextOfThatSize: newText,
  storageWriteOfMadeText: write,
};
