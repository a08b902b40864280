#!/bin/sh
# Builds the JSON benchmark in Release and prints each Velora figure as a ratio
# to RapidJSON and nlohmann::json measured in the same run (below 1: Velora is faster),
# and to simdjson as the limit figure.
# Each figure is min / median / max over REPS short runs taken in random order, so a
# burst of load on a shared machine moves all three libraries alike.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DVELORA_BENCH=ON -DVELORA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-6}" --target json_bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bench/json_bench" --benchmark_format=json --benchmark_min_time="${MIN_TIME:-0.2}" \
    --benchmark_repetitions="${REPS:-15}" --benchmark_enable_random_interleaving=true "$@" >"$out"
python3 - "$out" <<'PY'
import json, statistics, sys
runs = {}  # name -> times of the repetitions, in the interleaved order they ran
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"], []).append(b["real_time"])
def mmm(xs): return f"{min(xs):.2f}/{statistics.median(xs):.2f}/{max(xs):.2f}"
def ratios(a, b): return [x / y for x, y in zip(runs[a], runs[b])]
print("ratios per repetition (repetition i of each library against repetition i of the other), min/median/max")
print(f"{'figure':<20}{'Velora ms':>10}{'RapidJSON':>10}{'simdjson':>10}{'vs RapidJSON':>18}{'vs nlohmann':>18}{'vs simdjson':>18}")
for op in ("Parse", "Dump"):
    for doc in ("canada", "citm_catalog", "twitter"):
        v, n, r, s = (f"{op}{lib}/{doc}" for lib in ("Velora", "Nlohmann", "RapidJSON", "Simdjson"))
        have_s = s in runs
        print(f"{op + ' ' + doc:<20}{statistics.median(runs[v]):>10.3f}{statistics.median(runs[r]):>10.3f}"
              f"{(statistics.median(runs[s]) if have_s else float('nan')):>10.3f}"
              f"{mmm(ratios(v, r)):>18}{mmm(ratios(v, n)):>18}{(mmm(ratios(v, s)) if have_s else '-'):>18}")
PY
