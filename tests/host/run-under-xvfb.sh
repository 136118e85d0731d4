#!/usr/bin/env bash
# Runs a command on a private virtual display, in a private home for the web
# view's data, so that host tests neither need nor touch a real desktop.
#   run-under-xvfb.sh <command> [args...]
set -euo pipefail
scratch="$(mktemp -d "${TMPDIR:-/tmp}/vellumwise-host.XXXXXX")"
server=""
group=""
cleanup() {
  # The web view's helper processes outlive the program by a moment and may
  # still write into the scratch folder: they end before it is removed.
  if [ -n "$group" ]; then
    kill -TERM -- "-$group" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 -- "-$group" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$group" 2>/dev/null || true
  fi
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
export HOME="$scratch/home"
export XDG_DATA_HOME="${VELLUMWISE_TEST_DATA_HOME:-$scratch/data}"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 GTK_USE_PORTAL=0
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

# The server picks a free display number itself and writes it once it takes
# connections, so runs beside other virtual displays never race for one.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
server=$!
display=""
read -r -t 60 display <"$scratch/display" || true
if [ -z "$display" ]; then
  echo "the virtual display did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
# In a process group of its own, so that whatever it leaves running is found.
status=0
set -m
"$@" &
group=$!
set +m
wait "$group" || status=$?
for _ in $(seq 100); do
  kill -0 -- "-$group" 2>/dev/null || break
  sleep 0.1
done
exit "$status"
