#!/usr/bin/env bash
# Pictures of every page and view of the program in both themes, as the real
# window shows them under Xvfb, written to OUTPUT as THEME-VIEW.png. Taking
# them with two builds and comparing the pictures shows whether a change to
# how the window draws changes anything a person sees:
#   bench/host/screenshots.sh BUILD OUTPUT
#   compare -metric AE A.png B.png null:     (ImageMagick: pixels that differ)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?build folder}" && pwd)"
output="${2:?output folder}"
mkdir -p "$output"
output="$(cd "$output" && pwd)"
views=(today bible bible+compare bible+search bible+dialog devotion plan notes hymns games bookmarks settings premium
  support)
steps=("$root/bench/host/page/show.js")
for theme in light dark; do
  for view in "${views[@]}"; do
    steps+=("script:return window.showView('$view', '$theme');" "shot:$output/$theme-${view/+/-}.png")
  done
done
"$root/tests/host/run-under-xvfb.sh" "$build/bench/host/vellumwise_page_probe" "${steps[@]}" 2> >(grep -v shader_cache >&2)
