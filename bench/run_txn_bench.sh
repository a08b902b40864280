#!/usr/bin/env bash
# Cost of a durable save: N read-increment-save updates of one counter file
# through the JSON transaction, against the anchor loop of
# ../shared/baselines/txn_baseline.c with the same flushes ("sync": the new file
# before the rename, the directory after it), and against the anchor without
# flushes to show what the flushes themselves cost. Uncontended, and 8 copies
# at once. Files live on the build tree's disk (a tmpfs would make flushes free).
#
#   bash bench/run_txn_bench.sh [updates] [runs]     (defaults 200 and 10)
set -euo pipefail
cd "$(dirname "$0")/.."

N=${1:-200}
RUNS=${2:-10}
K=8
BUILD=${BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORA_TESTS=OFF -DVELORA_BENCH=ON >/dev/null
cmake --build "$BUILD" -j 6 --target txn_update >/dev/null

mkdir -p "$BUILD"
WORK=$(mktemp -d "$PWD/$BUILD/txn-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
gcc -O2 -o "$WORK/baseline" ../shared/baselines/txn_baseline.c
OURS=$PWD/$BUILD/bench/txn_update

# K copies at once; the count must come out K x N.
many() { # command...
  echo "sh -c 'for i in \$(seq $K); do $* & done; wait'"
}
check() { # file expected
  local got
  got=$(sed -n 's/.*"n": *\([0-9]*\).*/\1/p' "$1")
  [ "$got" = "$2" ] || { echo "bench: $1 holds $got updates, not $2"; exit 1; }
}
for f in plain sync ours; do rm -f "$WORK/$f.json"; done
"$WORK/baseline" "$WORK/sync.json" "$N" sync && check "$WORK/sync.json" "$N"
"$OURS" "$WORK/ours.json" "$N" && check "$WORK/ours.json" "$N"
rm -f "$WORK/ours.json"
for i in $(seq $K); do "$OURS" "$WORK/ours.json" "$N" & done
wait
check "$WORK/ours.json" $((K * N))

hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$WORK/result.json" \
  -n anchor-no-flush "$WORK/baseline $WORK/plain.json $N" \
  -n anchor-sync "$WORK/baseline $WORK/sync.json $N sync" \
  -n transaction "$OURS $WORK/ours.json $N" \
  -n anchor-no-flush-x$K "$(many "$WORK/baseline" "$WORK/plain.json" "$N")" \
  -n anchor-sync-x$K "$(many "$WORK/baseline" "$WORK/sync.json" "$N" sync)" \
  -n transaction-x$K "$(many "$OURS" "$WORK/ours.json" "$N")" >"$WORK/hyperfine.txt"
cat "$WORK/hyperfine.txt"

python3 - "$WORK/result.json" "$N" "$K" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
n, k = int(sys.argv[2]), int(sys.argv[3])
print()
print(f"{'command':22} {'ms/update':>10} {'ratio to anchor-sync':>21}")
for suffix, updates in (("", n), (f"-x{k}", n * k)):
    anchor = results["anchor-sync" + suffix]["mean"]
    for name in ("anchor-no-flush", "anchor-sync", "transaction"):
        r = results[name + suffix]
        print(f"{name + suffix:22} {r['mean'] * 1e3 / updates:10.3f} {r['mean'] / anchor:21.2f}")
PY
