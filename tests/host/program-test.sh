#!/usr/bin/env bash
# The program observed from outside: it refuses to start without a display
# (exit 101 and its message), starts with its standard descriptors closed, makes
# one window, and exits with 0 when Quit or Close Window is chosen.
#   program-test.sh <vellumwise>
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$1"

if [ "${2:-}" != "--inside" ]; then
  failures=0
  output="$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" 2>&1)"
  status=$?
  if [ "$status" -ne 101 ] || [[ "$output" != "Vellumwise could not start: "* ]]; then
    echo "FAIL: without a display: exit $status, output: $output"
    failures=$((failures + 1))
  else
    echo "ok: without a display it exits 101 with \"$output\""
  fi
  "$here/run-under-xvfb.sh" "$0" "$program" --inside || failures=$((failures + 1))
  [ "$failures" -eq 0 ] && echo "program: 1 passed, 0 failed" || echo "program: failures: $failures"
  exit "$failures"
fi

# On the virtual display from here on.
failures=0
quit_with() {
  local keys="$1"
  # Standard descriptors closed: the host reopens them on /dev/null.
  "$program" <&- >&- 2>&- &
  local pid=$!
  local window=""
  # By its class: the title changes as soon as the page has drawn. The search
  # is made again when it fails, as it does when a window goes away while it
  # looks (GTK makes and drops windows of its own as the program starts).
  local deadline=$((SECONDS + 90))
  while [ -z "$window" ] && [ "$SECONDS" -lt "$deadline" ]; do
    window="$(timeout 90 xdotool search --sync --onlyvisible --class vellumwise 2>/dev/null | head -n 1)"
    [ -n "$window" ] || sleep 0.1
  done
  if [ -z "$window" ]; then
    echo "FAIL: no window appeared"
    kill "$pid" 2>/dev/null
    failures=$((failures + 1))
    return
  fi
  # The page has drawn once it has named the window after its page.
  local drawn=0
  while [ "$drawn" -lt 900 ]; do
    case "$(xdotool getwindowname "$window" 2>/dev/null)" in ?*" Vellumwise") break ;; esac
    sleep 0.1
    drawn=$((drawn + 1))
  done
  if [ "$drawn" -ge 900 ]; then
    echo "FAIL: the page never named the window (title: $(xdotool getwindowname "$window" 2>/dev/null))"
    failures=$((failures + 1))
  fi
  local count
  count="$(xdotool search --onlyvisible --class vellumwise | wc -l)"
  if [ "$count" -ne 1 ]; then
    echo "FAIL: $count windows instead of one"
    failures=$((failures + 1))
  fi
  xdotool windowfocus --sync "$window"
  xdotool key --clearmodifiers "$keys"
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: still running after $keys"
    kill "$pid"
    failures=$((failures + 1))
    return
  fi
  wait "$pid"
  local status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: exit $status after $keys"
    failures=$((failures + 1))
  else
    echo "ok: closed descriptors, one window, exit 0 after $keys"
  fi
}
quit_with ctrl+q
quit_with ctrl+w
exit "$failures"
