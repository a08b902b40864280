#!/usr/bin/env bash
# Whole-process cost of an OrbitDeck status request (not connected, and
# connected by state file) as a ratio to a minimal C program that stats one
# file and prints a fixed JSON document. All three run under hyperfine in the
# same run, each through the same `env -i` so their start-up costs compare.
#
#   bash bench/run_endpoint_bench.sh [runs]      (default 300 runs each)
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${1:-300}
BUILD=${BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORA_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j 6 --target index_cgi >/dev/null
CGI=$PWD/$BUILD/corvinex/docroot/cgi/orbitdeck/index.cgi
# What the loader maps at every request counts: show which libraries it is.
echo "index.cgi loads: $(readelf -d "$CGI" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' ')"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cc -O2 -o "$WORK/baseline" bench/endpoint_baseline.c

# Two installation roots: a server that is not connected, and one connected by handshake.
PLAIN=$WORK/plain
CONNECTED=$WORK/connected
mkdir -p "$PLAIN" "$CONNECTED/var/corvinex/orbit-deck"
printf '%s' '{"token_name":"orbitdeck-connect","server_guid":"5f0c9e1a-bench","account":"ops@example.test","connected_at":1767000000}' \
  >"$CONNECTED/var/corvinex/orbit-deck/connection.json"
chmod 0700 "$CONNECTED/var/corvinex/orbit-deck"
chmod 0600 "$CONNECTED/var/corvinex/orbit-deck/connection.json"

request() { # root
  echo "env -i VELORA_ROOT=$1 REMOTE_USER=root REQUEST_METHOD=GET $CGI"
}
# Each command must answer before it is timed.
for root in "$PLAIN" "$CONNECTED"; do
  $(request "$root") | grep -q '"result":1' || { echo "bench: the endpoint did not answer"; exit 1; }
done

hyperfine -N --warmup 30 --runs "$RUNS" --export-json "$WORK/result.json" \
  -n baseline "env -i VELORA_ROOT=$PLAIN $WORK/baseline $CONNECTED/var/corvinex/orbit-deck/connection.json" \
  -n status-not-connected "$(request "$PLAIN")" \
  -n status-connected "$(request "$CONNECTED")" >"$WORK/hyperfine.txt"
cat "$WORK/hyperfine.txt"

python3 - "$WORK/result.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
base = results["baseline"]["mean"]
print()
print(f"{'command':24} {'mean ms':>9} {'stddev':>8} {'ratio':>7}")
for name, r in results.items():
    print(f"{name:24} {r['mean']*1e3:9.3f} {r['stddev']*1e3:8.3f} {r['mean']/base:7.2f}")
PY
