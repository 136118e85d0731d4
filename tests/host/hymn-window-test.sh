#!/usr/bin/env bash
# A hymn recording played in the real window: starts the account service at
# ORIGIN with a fresh data folder holding RECORDING as hymn 7, makes an account
# and a connection code through the service's own My account forms, and runs
# the window harness with them; the service is stopped afterwards.
#   hymn-window-test.sh <harness> <vellumwise-account-service> <origin> <recording>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
harness="$1"
service="$2"
origin="$3"
recording="$4"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/vellumwise-hymn-window.XXXXXX")"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

if [ ! -f "$recording" ]; then
  echo "FAIL: the build rendered no recording $recording" >&2
  exit 1
fi
mkdir "$scratch/recordings"
cp "$recording" "$scratch/recordings/7.opus"
"$service" import-hymns --from "$scratch/recordings" --data-dir "$scratch/service"

answers() {
  [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$origin/api/premium/device" || true)" != 000 ]
}
if answers; then
  echo "FAIL: something already answers at $origin; this test needs the port for its own service" >&2
  exit 1
fi
"$service" serve --listen "${origin#http://}" --data-dir "$scratch/service" >"$scratch/service.log" 2>&1 &
service_pid=$!
waited=0
until answers; do
  if ! kill -0 "$service_pid" 2>/dev/null || [ "$waited" -ge 200 ]; then
    echo "FAIL: the account service did not start:" >&2
    cat "$scratch/service.log" >&2
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done

# An account and a code, as a user gets them on My account.
jar="$scratch/cookies"
form_token() { sed -n 's/.*name="form_token" value="\([^"]*\)".*/\1/p' | head -n 1; }
token="$(curl -sf -c "$jar" -b "$jar" "$origin/account/signup" | form_token)"
curl -sf -c "$jar" -b "$jar" -o /dev/null --data-urlencode "form_token=$token" \
  --data-urlencode "email=listener@example.com" --data-urlencode "password=a long enough password" "$origin/account/signup"
token="$(curl -sf -c "$jar" -b "$jar" "$origin/account" | form_token)"
code="$(curl -sf -c "$jar" -b "$jar" --data-urlencode "form_token=$token" "$origin/account/code" |
  sed -n 's/.*data-code>\([^<]*\)<.*/\1/p')"
if [ -z "$code" ]; then
  echo "FAIL: My account gave no connection code" >&2
  cat "$scratch/service.log" >&2
  exit 1
fi

status=0
"$here/run-under-xvfb.sh" "$harness" --origin "$origin" --code "$code" || status=$?
if [ "$status" -ne 0 ]; then
  echo "the service's log:" >&2
  cat "$scratch/service.log" >&2
fi
exit "$status"
