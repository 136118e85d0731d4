#!/usr/bin/env bash
# Times the rendering of every hymn recording on two processors, as CI has:
# a first build into an empty folder (every tune rendered) and a second build
# into the same folder (every recording unchanged, nothing rendered).
#
# Usage: bench/hymn-audio.sh [processors, default 2]
# The render is pinned to that many processors with taskset and runs as many
# jobs. Figures go to standard output; run it on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."

cpus="${1:-2}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

pin=()
if command -v taskset >/dev/null 2>&1; then
  pin=(taskset -c "0-$((cpus - 1))")
fi

# Wall time, and the processor time of the render and its programs: on a busy
# machine the second figure divided by the processors is the better guide.
TIMEFORMAT='%R %U %S'
for build in first second; do
  times=$( { time "${pin[@]}" node tools/hymn-audio/render.mjs --out "$out" --jobs "$cpus" >"$out/render.log" 2>&1; } 2>&1 )
  cat "$out/render.log"
  read -r wall user system <<<"$times"
  awk -v b="$build" -v c="$cpus" -v w="$wall" -v u="$user" -v s="$system" \
    'BEGIN { printf "%s build on %s processors: %.1f s, %.1f s of processor time\n", b, c, w, u + s }'
done
count=$(find "$out" -name '*.opus' | wc -l)
echo "$count recordings, $(du -sh "$out" | cut -f1) in all"
