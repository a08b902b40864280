#!/bin/sh
# Builds the JSON benchmark in Release and prints each Velora figure as a ratio
# to nlohmann::json and RapidJSON measured in the same run (below 1: Velora is faster).
# Each figure is the median of REPS short runs taken in random order, so a
# burst of load on a shared machine moves all three libraries alike.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DVELORA_BENCH=ON -DVELORA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-6}" --target json_bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bench/json_bench" --benchmark_format=json --benchmark_min_time="${MIN_TIME:-0.2}" \
    --benchmark_repetitions="${REPS:-15}" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@" >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
print(f"{'figure':<22}{'Velora ms':>11}{'nlohmann ms':>13}{'RapidJSON ms':>14}{'vs nlohmann':>13}{'vs RapidJSON':>14}")
for op in ("Parse", "Dump"):
    for doc in ("canada", "citm_catalog", "twitter"):
        v, n, r = (runs[f"{op}{lib}/{doc}"] for lib in ("Velora", "Nlohmann", "RapidJSON"))
        print(f"{op + ' ' + doc:<22}{v:>11.3f}{n:>13.3f}{r:>14.3f}{v / n:>12.2f}x{v / r:>13.2f}x")
PY
