#!/usr/bin/env bash
# Benchmarks of the account service, by hand:  bench/service/run.sh [build folder]
#  - identity GETs per second on 4 wrk threads against a bare cpp-httplib
#    "hello" built here, in the same run (goal: at least half of it), p99;
#  - resident memory after start and after 10,000 identity requests (goal:
#    under 40 MB);
#  - what one sign-in costs (argon2id), and sign-ins per second per core.
# Prints the figures; keeps a copy under bench/results/service.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
service="$build/service/vellumwise-account-service"
core="$build/service/libvellumwise_service_core.a"
results="$root/bench/results"
duration="${BENCH_DURATION:-10s}"
threads=8         # request threads of both servers
connections=8     # one keep-alive connection per request thread
mkdir -p "$results"
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for tool in wrk curl g++ pkg-config; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
[ -x "$service" ] || { echo "bench: build the service first ($service)" >&2; exit 1; }

# Starts "$@" with its output in $work/$name.log; sets $port and $pid.
start() {
  local name="$1"; shift
  "$@" >"$work/$name.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 1 500); do
    port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/$name.log" | head -1 | sed 's/.*://' || true)
    [ -n "$port" ] && return 0
    sleep 0.02
  done
  echo "bench: $name did not start" >&2
  cat "$work/$name.log" >&2
  exit 1
}
rss_mb() { awk '/^VmRSS/ { printf "%.1f MB", $2 / 1024 }' "/proc/$1/status"; }

g++ -std=c++20 -O2 $(pkg-config --cflags cpp-httplib) "$root/bench/service/hello.cpp" -o "$work/hello" \
  $(pkg-config --libs cpp-httplib) -pthread
g++ -std=c++20 -O2 -I"$root/service/src" "$root/bench/service/sign_in_cost.cpp" "$core" -o "$work/sign-in-cost" \
  $(pkg-config --libs libsodium)

start hello "$work/hello" "$threads"
hello_port=$port
start service "$service" --listen 127.0.0.1:0 --data-dir "$work/data" --threads "$threads"
service_port=$port
service_pid=$pid
rss_start=$(rss_mb "$service_pid")

# A device token, the way a user gets one: sign up, get a code, connect.
origin="http://127.0.0.1:$service_port"
jar="$work/cookies"
token_of_page() { grep -o 'name="form_token" value="[0-9a-f]*"' | head -1 | sed 's/.*value="//; s/"//'; }
form=$(curl -s -c "$jar" -b "$jar" "$origin/account/signup" | token_of_page)
curl -s -o /dev/null -c "$jar" -b "$jar" --data-urlencode "form_token=$form" \
  --data-urlencode "email=bench@example.com" --data-urlencode "password=correct horse battery" "$origin/account/signup"
form=$(curl -s -c "$jar" -b "$jar" "$origin/account" | token_of_page)
code=$(curl -s -c "$jar" -b "$jar" --data-urlencode "form_token=$form" "$origin/account/code" |
  grep -o 'data-code>[A-Z0-9-]*<' | sed 's/data-code>//; s/<//')
token=$(curl -s -H 'Content-Type: application/json' -d "{\"code\":\"$code\"}" "$origin/api/premium/device" |
  sed 's/.*"token":"\([0-9a-f]*\)".*/\1/')
[ "${#token}" -eq 64 ] || { echo "bench: could not connect a device" >&2; exit 1; }
auth="Authorization: VellumwiseDevice $token"

{
  echo "== Resident memory of the service"
  echo "after start: $rss_start"
  REQUESTS_PER_THREAD=2500 wrk -t4 -c4 -d60s -s "$root/bench/service/stop-after.lua" -H "$auth" \
    "$origin/api/premium/device" >/dev/null
  echo "after 10,000 identity requests: $(rss_mb "$service_pid")"

  echo
  echo "== Identity GETs against a bare cpp-httplib hello ($duration, 4 wrk threads, $connections connections)"
  wrk -t4 -c"$connections" -d"$duration" --latency "http://127.0.0.1:$hello_port/hello" >"$work/hello.txt"
  wrk -t4 -c"$connections" -d"$duration" --latency -H "$auth" "$origin/api/premium/device" >"$work/identity.txt"
  hello_rate=$(awk '/Requests\/sec/ { print $2 }' "$work/hello.txt")
  identity_rate=$(awk '/Requests\/sec/ { print $2 }' "$work/identity.txt")
  echo "hello:    $hello_rate requests/s, p99 $(awk '$1 == "99%" { print $2 }' "$work/hello.txt")"
  echo "identity: $identity_rate requests/s, p99 $(awk '$1 == "99%" { print $2 }' "$work/identity.txt")"
  awk -v a="$identity_rate" -v b="$hello_rate" 'BEGIN { printf "identity / hello: %.2f (goal at least 0.50)\n", a / b }'
  echo "after the runs: $(rss_mb "$service_pid") resident"

  echo
  echo "== Sign-in cost"
  "$work/sign-in-cost" 20
} | tee "$results/service.txt"
