// The front end's mergeChanges on the archive and change list that
// backup_bench wrote, for the comparison with the service's C++ rules.
//   node bench/service/backup-merge.mjs WORK_FOLDER [runs]
import { readFileSync } from 'node:fs';
import { mergeChanges, validateArchive } from '../../web/lib/backup-format.js';

const [folder, runsText] = process.argv.slice(2);
const runs = Number(runsText) || 5;
const archiveText = readFileSync(`${folder}/archive.json`, 'utf8');
const changesText = readFileSync(`${folder}/changes.json`, 'utf8');
const mergeOnly = [];
const whole = [];
for (let run = 0; run < runs + 1; run += 1) {
  const wholeStart = performance.now();
  const archive = validateArchive(JSON.parse(archiveText));
  const changes = JSON.parse(changesText);
  const mergeStart = performance.now();
  const merged = mergeChanges(archive, changes, { keepLocal: false });
  const mergeEnd = performance.now();
  const text = JSON.stringify(merged);
  if (run === 0 || text.length === 0) continue; // a warm-up run
  mergeOnly.push(mergeEnd - mergeStart);
  whole.push(performance.now() - wholeStart);
}
const figures = (values) => {
  values.sort((a, b) => a - b);
  const at = (value) => value.toFixed(1);
  return `min ${at(values[0])}, median ${at(values[Math.floor(values.length / 2)])}, max ${at(values.at(-1))} ms`;
};
console.log(`JS  mergeChanges: merge ${figures(mergeOnly)}; parse, validate, merge and write ${figures(whole)}`);
