// The cost of the cloud backup rules on one core, in Node:
//  1. mergeChanges of 2,000 changes (updates, conflicting reflections that
//     become conflict copies, conflicting counts and colours, new items and
//     deletions) into an archive of 20,000 records;
//  2. workspaceValues, then projectWorkspace, of a workspace of 2,000
//     reflections (bodies of about 400 characters), 5,000 highlights, 2,000
//     bookmarks and a year of reading progress;
//  3. mergeWorkspaceFile of two such workspaces that share half their items,
//     a tenth of the shared reflections changed.
// Minimum, median and maximum of the runs after two warm-up runs; the median is
// held against the goal: each under 100 ms. Other work on the machine swings
// the figures, so the load average is printed beside them.
//   node bench/backup-format.mjs [runs]
import { loadavg } from 'node:os';
import { acknowledge, blankArchive, changesFor, liveValues, mergeChanges, recordKey } from '../web/lib/backup-format.js';
import { mergeWorkspaceFile, projectWorkspace, workspaceValues } from '../web/lib/backup-workspace.js';
import { shiftDate, validateData } from '../web/lib/core.js';
import { randomWorkspace } from '../tests/vectors/backup/random-workspace.mjs';

const runs = Number(process.argv[2]) || 15;
const goal = 100;
const ARCHIVE_SIZE = 20000;
const CHANGES = 2000;

const words = 'grace mercy light water bread shepherd vine rest peace hope joy faith'.split(' ');
const prose = (length, seed) => {
  let out = '';
  for (let index = seed; out.length < length; index += 7) out += `${words[index % words.length]} `;
  return out.slice(0, length);
};

/** A large workspace: 2,000 reflections, 2,000 bookmarks, 5,000 highlights, every day of 2026 read. */
function largeWorkspace(seed) {
  const model = randomWorkspace(seed, { notes: 2000, bookmarks: 2000, highlights: 5000, days: 0, devotions: 0, wins: 300, hints: 50, folders: 6 });
  for (const [index, note] of model.notes.entries()) note.body = prose(400, index + seed);
  let day = '2026-01-01';
  for (let index = 0; index < 365; index += 1) {
    model.progress[day] = { chapters: [`${1 + (index % 66)}:${1 + (index % 20)}`, `${1 + ((index + 3) % 66)}:1`, `19:${1 + (index % 150)}`], complete: true };
    model.devotionRead.push(day);
    day = shiftDate(day, 1);
  }
  return validateData(model);
}

function time(label, work) {
  work();
  work();
  const samples = [];
  for (let run = 0; run < runs; run += 1) {
    const start = performance.now();
    work();
    samples.push(performance.now() - start);
  }
  samples.sort((a, b) => a - b);
  const median = samples[Math.floor(samples.length / 2)];
  const verdict = median < goal ? 'within' : 'OVER';
  const figure = (value) => value.toFixed(1).padStart(6);
  console.log(`${label.padEnd(52)} min ${figure(samples[0])}, median ${figure(median)}, max ${figure(samples.at(-1))} ms (${verdict} ${goal} ms)`);
}

// 1. The archive of 20,000 records: a workspace's records, padded with other clients' ones.
const device = largeWorkspace(1);
const values = workspaceValues(device);
let padding = 0;
while (Object.keys(values).length < ARCHIVE_SIZE) values[recordKey('daily', `day-${padding++}`)] = { done: true, score: padding };
const archive = mergeChanges(blankArchive(), changesFor(values, {}));
const checkpoint = acknowledge(values, {}, archive);
// Another device moves a tenth of the reflections and counts on first.
const moved = {};
for (const [key, value] of Object.entries(values).slice(0, 4000)) {
  if (key.startsWith('note/')) moved[key] = { ...value, body: `${value.body} (tablet)` };
  else if (key.startsWith('wins/')) moved[key] = value + 1;
}
const later = mergeChanges(archive, changesFor({ ...values, ...moved }, checkpoint));
// This device's 2,000 changes against the checkpoint it still has.
const edited = { ...values };
let count = 0;
for (const key of Object.keys(values)) {
  if (count >= CHANGES - 200) break;
  if (key.startsWith('note/')) edited[key] = { ...values[key], body: `${values[key].body} (laptop)` };
  else if (key.startsWith('highlight/')) edited[key] = '#D8F9D4';
  else if (key.startsWith('wins/')) edited[key] = values[key] + 2;
  else if (key.startsWith('chapter/')) delete edited[key];
  else continue;
  count += 1;
}
for (let index = 0; index < 200; index += 1) edited[recordKey('folder', `New folder ${index}`)] = true;
const changes = changesFor(edited, checkpoint);
console.log(`archive of ${Object.keys(later.records).length} records, ${changes.length} changes; load average ${loadavg()[0].toFixed(2)}`);
time('mergeChanges', () => mergeChanges(later, changes));
time('mergeChanges, keeping local', () => mergeChanges(later, changes, { keepLocal: true }));
const merged = mergeChanges(later, changes);
console.log(`  ${Object.keys(merged.records).length - Object.keys(later.records).length} conflict copies and new records added`);

// 2. The projection both ways.
const current = largeWorkspace(2);
console.log(`workspace of ${device.notes.length} reflections, ${Object.keys(device.highlights).length} highlights, ${device.bookmarks.length} bookmarks, ${Object.keys(device.progress).length} days: ${Object.keys(workspaceValues(device)).length} records`);
time('workspaceValues', () => workspaceValues(device));
const deviceValues = workspaceValues(device);
time('projectWorkspace', () => projectWorkspace(current, deviceValues, Date.now()));
time('workspaceValues + projectWorkspace', () => projectWorkspace(current, workspaceValues(device), Date.now()));
time('projectWorkspace of the merged archive’s live values', () => projectWorkspace(current, liveValues(merged), Date.now()));

// 3. A file merge: half the items shared, a tenth of the shared reflections changed.
const incoming = largeWorkspace(3);
incoming.notes = [...device.notes.slice(0, 1000).map((note, index) => (index % 10 ? note : { ...note, body: `${note.body} (file)` })), ...incoming.notes.slice(0, 1000)];
incoming.highlights = Object.fromEntries([...Object.entries(device.highlights).slice(0, 2500), ...Object.entries(incoming.highlights).slice(0, 2500)]);
time('mergeWorkspaceFile', () => mergeWorkspaceFile(device, incoming));

// Where a file merge's time goes: its steps timed alone through the public functions.
const currentValues = workspaceValues(device);
const incomingValues = workspaceValues(incoming);
const currentChanges = changesFor(currentValues, {});
const incomingChanges = Object.entries(incomingValues).map(([key, value]) => ({ key, base: 0, value }));
const base = mergeChanges(blankArchive(), currentChanges);
const union = mergeChanges(base, incomingChanges);
console.log(`  its steps (${Object.keys(union.records).length} records in the union):`);
time('    workspaceValues of both', () => [workspaceValues(device), workspaceValues(incoming)]);
time('    changesFor of the device’s values', () => changesFor(currentValues, {}));
time('    mergeChanges of the file’s items', () => mergeChanges(base, incomingChanges));
time('    projectWorkspace of the union', () => projectWorkspace(device, liveValues(union), Date.now()));
