// Times `reference` on what a user may paste into the search field: a real
// reference, and long texts that are no reference (40,000 "7"s and an "x",
// white space between a book and its chapter, a long tag). The parse reads a
// text once, so each figure should grow with the length alone. Goal: under
// 5 ms for every text of 40,000 characters (the search field runs it on
// every search).
//   node bench/references.mjs [runs]
import { readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { reference } from '../web/lib/core.js';

const books = JSON.parse(readFileSync(new URL('../web/data/books.json', import.meta.url), 'utf8'));
const runs = Number(process.argv[2]) || 50;
const length = 40_000;
const texts = [
  ['John 3:16 (KJV)', 'John 3:16 (KJV)'],
  [`${length} "7"s and an "x"`, '7'.repeat(length) + 'x'],
  [`${length} digits`, '7'.repeat(length)],
  [`John, ${length} spaces, 3:16`, `John${' '.repeat(length)}3:16`],
  [`a ${length}-letter tag`, `John 3:16 (${'K'.repeat(length)})`],
  [`${length / 2} ":1"s`, `1 ${':1'.repeat(length / 2)}`],
];

const goal = 5;
let over = false;
for (const [label, text] of texts) {
  const times = [];
  for (let i = 0; i < runs + 5; i += 1) {
    const started = performance.now();
    reference(books, text);
    if (i >= 5) times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  if (median >= goal) over = true;
  console.log(`${label}: median ${median.toFixed(3)} ms, max ${times.at(-1).toFixed(3)} ms (${runs} runs)`);
}
console.log(over ? `OVER the goal of ${goal} ms` : `every text within the goal of ${goal} ms`);
process.exitCode = over ? 1 : 0;
