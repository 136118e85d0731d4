#!/usr/bin/env bash
# When the window's content is drawn on screen, as a person sees it: each
# program is started under Xvfb while the window's area of the screen is
# captured every 10 milliseconds, and the first frame after which it stays
# within 2% of its final state counts (bench/host/vellumwise_screen_watch). Cold is a fresh
# profile (no stored data, no shader cache), warm its second start. Beside the
# program, in the same run and in turns, a bare WebKitGTK window of the same
# size showing a page of text (bench/host/bare-page.html); with a second build
# folder, that build's program too (the state before a change). Also processor
# time of each program and its web processes in the first SECONDS seconds and
# their resident memory then. Medians of ROUNDS rounds, with the machine's load
# average as they began.
#   bench/host/first-draw.sh BUILD [BEFORE_BUILD]      (ROUNDS=5 SECONDS=10)
# Goals: warm <= 1.3x the bare window, cold <= 1.5x, warm under 1.6 s.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ "${1:-}" != --inner ]; then
  build="$(cd "${1:?build folder}" && pwd)"
  before="${2:+$(cd "$2" && pwd)}"
  exec "$root/tests/host/run-under-xvfb.sh" "$0" --inner "$build" "$before"
fi
build="$2"
before="$3"
rounds="${ROUNDS:-5}"
seconds="${SECONDS_WATCHED:-10}"
watch="$build/bench/host/vellumwise_screen_watch"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/vellumwise-first-draw.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

declare -A command=(
  [bare]="$build/bench/host/vellumwise_bare_webview_probe --show $root/bench/host/bare-page.html"
  [program]="$build/src/vellumwise"
)
names=(bare program)
if [ -n "$before" ]; then
  command[before]="$before/src/vellumwise"
  names=(bare before program)
fi

profile() {
  export XDG_DATA_HOME="$1/data" XDG_CACHE_HOME="$1/cache" XDG_CONFIG_HOME="$1/config"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
}

for round in $(seq "$rounds"); do
  for name in "${names[@]}"; do
    profile "$scratch/$name-$round"
    cut -d ' ' -f 1 /proc/loadavg >>"$scratch/loads"
    # shellcheck disable=SC2086
    echo "$name cold $("$watch" "$seconds" 1440x960 -- ${command[$name]})" >>"$scratch/figures"
    # shellcheck disable=SC2086
    echo "$name warm $("$watch" "$seconds" 1440x960 -- ${command[$name]})" >>"$scratch/figures"
  done
done

node - "$scratch/figures" "$scratch/loads" "${names[@]}" <<'SCRIPT'
const [file, loadFile, ...names] = process.argv.slice(2);
const lines = require('node:fs').readFileSync(file, 'utf8').trim().split('\n');
const loads = require('node:fs').readFileSync(loadFile, 'utf8').trim().split('\n').map(Number);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const runs = {};
for (const line of lines) {
  const [name, kind, ...rest] = line.split(' ');
  const json = rest.join(' ');
  (runs[`${name} ${kind}`] ??= []).push(JSON.parse(json));
}
// A run whose content was not drawn within the watch counts as longer than
// any that was.
const figure = (key, field) =>
  median(runs[key].map((run) => (field === 'drawnMs' && run.drawnMs < 0 ? Infinity : run[field])));
const shown = (value) => (Number.isFinite(value) ? `${String(value).padStart(5)} ms` : ' not drawn');
console.log('content drawn on screen (ms), processor time (s) and resident memory (MiB) in the first seconds; medians');
console.log(`load average at the rounds' start: median ${median(loads).toFixed(1)} (${Math.min(...loads)} to ${Math.max(...loads)})`);
for (const kind of ['cold', 'warm']) {
  const bare = figure(`bare ${kind}`, 'drawnMs');
  for (const name of names) {
    const key = `${name} ${kind}`;
    const drawn = figure(key, 'drawnMs');
    console.log(
      `  ${key.padEnd(13)} drawn ${shown(drawn)} (${Number.isFinite(drawn / bare) ? (drawn / bare).toFixed(2) : '-'}x bare)` +
        `   cpu ${figure(key, 'cpuSeconds').toFixed(2)} s   memory ${figure(key, 'residentMiB')} MiB` +
        `   runs: ${runs[key].map((run) => (run.drawnMs < 0 ? 'not-drawn' : run.drawnMs)).join(' ')}`,
    );
  }
}
console.log(`goals: program warm <= 1.3x bare, cold <= 1.5x bare, warm < 1600 ms`);
SCRIPT
