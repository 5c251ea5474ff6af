#!/usr/bin/env bash
# The server's figure without our client: `wrk` (Debian's wrk, apt-get install wrk;
# needed for this measurement only) posts DebugAcquireLock envelopes to the worked
# example's server over keep-alive connections.
#   bench/wrk/run.sh [BUILD-DIR] [CONNECTIONS] [SECONDS]   (build/release, 16, 10)
# The build directory is configured as bench/run.sh does when it is not yet.
# TARN_EXAMPLE names another server binary to measure instead (an earlier build, to
# compare before and after); nothing is built then. TARN_GSOAP_TWIN names the gSOAP
# twin (build/release/bench/tarn-gsoap-twin, built with -DTARN_GSOAP_TWIN=ON) to
# measure it instead, with TARN_GSOAP_THREADS threads in its pool (32).
# TARN_WRK_STRACE=1 counts the server's system calls meanwhile (strace -c -f) and
# prints them per call; strace slows the server, so the rates of such a run do not count.
# Each run ends with the server's CPU time (user and system) per call.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
connections=${2:-16}
seconds=${3:-10}
example=${TARN_EXAMPLE:-}
twin=${TARN_GSOAP_TWIN:-}
if [ -n "$twin" ]; then
  server_command=("$twin" "${TARN_GSOAP_THREADS:-32}")
elif [ -z "$example" ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target tarn-example >/dev/null
  example=$build/examples/tarn-example
fi
[ -n "$twin" ] || server_command=("$example" serve)
log=$(mktemp)
"${server_command[@]}" >"$log" &
server=$!
trap 'kill "$server" 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 100); do grep -q '^token: ' "$log" && break; sleep 0.05; done
url=$(sed -n 's/^url: //p' "$log")
echo "server: ${server_command[*]}; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "${TARN_WRK_STRACE:-}" ]; then
  counts=$(mktemp)
  strace -c -f -o "$counts" -p "$server" 2>/dev/null &
  tracer=$!
  sleep 1
fi
# The server's CPU time (user and system, in clock ticks) so far.
cpu() { awk '{ print $14 + $15 }' "/proc/$server/stat"; }
before=$(cpu)
out=$(TARN_EXAMPLE_TOKEN=$(sed -n 's/^token: //p' "$log") \
  wrk -t"$((connections < 2 ? 1 : 2))" -c"$connections" -d"${seconds}s" --latency -s bench/wrk/acquire_lock.lua "$url")
after=$(cpu)
echo "$out"
echo "$out" | awk -v ticks="$((after - before))" -v hz="$(getconf CLK_TCK)" \
  '/requests in/ { printf "server CPU per call: %.1f us\n", ticks / hz * 1e6 / $1 }'
if [ -n "${TARN_WRK_STRACE:-}" ]; then
  kill -INT "$tracer"
  wait "$tracer" || true
  calls=$(echo "$out" | sed -n 's/^ *\([0-9]*\) requests in.*/\1/p')
  awk -v calls="$calls" '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { name = $NF; n = $4; total += n;
      printf "%-16s %8.2f per call\n", name, n / calls } END { printf "%-16s %8.2f per call (%d calls)\n", "all", total / calls, calls }' "$counts"
  rm -f "$counts"
fi
