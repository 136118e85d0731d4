#!/usr/bin/env bash
# The page measured in the desktop engine (the real window under Xvfb, through
# bench/host/vellumwise_page_probe): search (first search of a fresh page,
# repeat searches), the Psalm 119 comparison drawn again, a keystroke in the
# jotter (a 19,800-character body among 2,000 reflections, 100 keystrokes
# typed through the X server), and the resident memory of the program and its
# web processes after start and after a search. Each build given is measured
# in turns, ROUNDS times (3 unless set), each time with a fresh profile; the
# figures are medians over the rounds, printed with the machine's load average
# as the runs began (figures taken on a busy machine are not comparable with
# those of a quiet one; builds measured in the same run are).
#   bench/host/page-bench.sh BUILD [OTHER_BUILD...]
# Goals: repeat search < 30 ms, first search drawn < 1 s, Psalm 119 < 16 ms,
# keystroke: the page's own work < 8 ms.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
page="$root/bench/host/page"
rounds="${ROUNDS:-3}"
results="$(mktemp "${TMPDIR:-/tmp}/vellumwise-page-bench.XXXXXX")"
trap 'rm -f "$results"' EXIT
builds=()
for build in "$@"; do builds+=("$(cd "$build" && pwd)"); done
[ "${#builds[@]}" -gt 0 ] || { echo "usage: $0 BUILD [OTHER_BUILD...]" >&2; exit 2; }

run() {
  "$root/tests/host/run-under-xvfb.sh" "$1/bench/host/vellumwise_page_probe" "${@:2}" 2>/dev/null
}
# The machine's load average over the last minute, as each run starts.
load() { printf '{"load":%s}' "$(cut -d ' ' -f 1 /proc/loadavg)"; }

for round in $(seq "$rounds"); do
  for build in "${builds[@]}"; do
    echo "$build $(load) $(run "$build" memory "$page/search.js" memory "$page/psalm.js" | paste -sd ' ')" >>"$results"
    echo "$build $(load) $(run "$build" "$page/jotter-setup.js" reload "$page/jotter-ready.js" type:100 \
      "$page/jotter-collect.js" | tail -n 1)" >>"$results"
  done
done

node - "$results" <<'SCRIPT'
const lines = require('node:fs').readFileSync(process.argv[2], 'utf8').trim().split('\n');
const median = (values) => {
  const sorted = values.filter((value) => typeof value === 'number').sort((a, b) => a - b);
  if (!sorted.length) return NaN;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const byBuild = new Map();
for (const line of lines) {
  const [build, ...rest] = line.split(' ');
  const values = rest.join(' ').split(/(?<=\}) (?=\{)/).filter(Boolean).map((text) => JSON.parse(text));
  if (!byBuild.has(build)) byBuild.set(build, []);
  byBuild.get(build).push(values);
}
const ms = (value) => `${value.toFixed(1)} ms`;
for (const [build, all] of byBuild) {
  const loads = all.map(([first]) => first.load);
  const runs = all.map((values) => values.slice(1));
  const pages = runs.filter((values) => values.length === 4);
  const jotter = runs.filter((values) => values.length === 1).map(([value]) => value);
  const pick = (list, get) => median(list.map((item) => { try { return get(item); } catch { return undefined; } }));
  console.log(build);
  console.log(`  load average at the runs' start: median ${median(loads).toFixed(1)} (${Math.min(...loads)} to ${Math.max(...loads)})`);
  console.log(`  memory after start ${pick(pages, (v) => v[0].memoryKiB / 1024).toFixed(0)} MiB, after a search ${pick(pages, (v) => v[2].memoryKiB / 1024).toFixed(0)} MiB`);
  console.log(`  first search drawn ${ms(pick(pages, (v) => v[1].first))}: searching view drawn ${ms(pick(pages, (v) => v[1].parts.searchingViewDrawn))}, loading and scanning ${ms(pick(pages, (v) => v[1].parts.loadingAndScanning))}, hits drawn ${ms(pick(pages, (v) => v[1].parts.hitsDrawn))}`);
  for (const query of ['still waters', 'lord', 'zzz']) {
    console.log(`  repeat search “${query}”: ${ms(pick(pages, (v) => v[1].repeat[query].median))}`);
  }
  console.log(`  Psalm 119 with the comparison, drawn and laid out: ${ms(pick(pages, (v) => v[3].median))}`);
  console.log(`  keystroke, page's own work: median ${ms(pick(jotter, (v) => v.work.median))}, mean ${ms(pick(jotter, (v) => v.work.mean))}, p95 ${ms(pick(jotter, (v) => v.work.p95))}`);
  console.log(`  keystroke, keydown to next frame: median ${ms(pick(jotter, (v) => v.frame.median))}, mean ${ms(pick(jotter, (v) => v.frame.mean))}, p95 ${ms(pick(jotter, (v) => v.frame.p95))}`);
  console.log(`  one save's parts alone: serialising ${ms(pick(jotter, (v) => v.serialise))}, any new text of that size ${ms(pick(jotter, (v) => v.newTextOfThatSize))}, storage write ${ms(pick(jotter, (v) => v.storageWriteOfMadeText))}`);
}
SCRIPT
