// Times backup commits (one small change list staged and committed) against
// the account service, by hand:
//   node bench/service/commits.mjs COMMITS ORIGIN=TOKEN [ORIGIN=TOKEN ...]
// Each ORIGIN=TOKEN is one device writing COMMITS commits one after another;
// all devices write at once. Prints the commit time (stage + commit) and the
// commits per second of the whole run on one line.
import { randomUUID } from 'node:crypto';

const [count, ...devices] = process.argv.slice(2);
const commits = Number(count);
if (!(commits > 0) || devices.length === 0) {
  console.error('usage: node bench/service/commits.mjs COMMITS ORIGIN=TOKEN [ORIGIN=TOKEN ...]');
  process.exit(2);
}

async function post(origin, token, uid, body) {
  const answer = await fetch(`${origin}/api/account/backup`, {
    method: 'POST',
    headers: { Authorization: `VellumwiseDevice ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ ...body, owner: uid }),
  });
  const json = await answer.json();
  if (answer.status !== 200) throw new Error(`${body.action}: ${answer.status} ${JSON.stringify(json)}`);
  return json;
}

async function device(spec, index, times) {
  const [origin, token] = spec.split('=');
  const who = await fetch(`${origin}/api/premium/device`, { headers: { Authorization: `VellumwiseDevice ${token}` } });
  const { uid } = await who.json();
  for (let i = 0; i < commits; i++) {
    const changes = [
      { key: `note/bench-${index}-${i}`, base: 0, value: { title: 'Bench', body: `device ${index} note ${i}`, folder: 'Notes' } },
    ];
    const id = randomUUID();
    const started = performance.now();
    await post(origin, token, uid, { action: 'stage', id, part: 0, text: JSON.stringify(changes) });
    await post(origin, token, uid, { action: 'commit', id, parts: 1, source: 'Bench' });
    times.push(performance.now() - started);
  }
}

const times = [];
const started = performance.now();
await Promise.all(devices.map((spec, index) => device(spec, index, times)));
const seconds = (performance.now() - started) / 1000;
times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(1);
const mean = (times.reduce((a, b) => a + b, 0) / times.length).toFixed(1);
console.log(
  `${times.length} commits by ${devices.length} device(s): mean ${mean} ms, p50 ${at(0.5)} ms, p95 ${at(0.95)} ms, ` +
    `${(times.length / seconds).toFixed(1)} commits/s`,
);
