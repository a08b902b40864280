#!/bin/sh
# Builds the JSON benchmark in Release and prints each Velora figure as a ratio
# to RapidJSON and nlohmann::json measured in the same run (below 1: Velora is faster),
# and to simdjson as the limit figure. Then:
#   - parse cost per byte of twitter repeated 10 and 100 times in one array,
#     against the single document in the same repetition;
#   - the token store's file (10,000 records keyed by 128-hex-digit digests),
#     parse and dump, also each alone in a fresh process, as a program that
#     reads or writes it once pays it (with page faults), and the instructions
#     of its dump;
#   - dump of one 50 MB text, and the peak heap of that dump;
#   - peak heap and allocations of one parse, each in a fresh process;
#   - instructions per byte of one parse (callgrind, when valgrind is there and
#     INSTRUCTIONS is not 0), which the machine's load does not move.
# Each timed figure is min / median / max over REPS short runs taken in random
# order, so a burst of load on a shared machine moves all libraries alike.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
# BIN: a json_bench built before (another version, to compare), instead of building one.
if [ -z "${BIN:-}" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DVELORA_BENCH=ON -DVELORA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j"${JOBS:-6}" --target json_bench >/dev/null
fi
bin=${BIN:-$build/bench/json_bench}
out=$(mktemp)
extra=$(mktemp)
trap 'rm -f "$out" "$out.growth" "$out.big" "$extra" "$extra".cg' EXIT
echo "load: $(uptime)"
# The growth figures run in a process of their own: the blocks a 63 MB
# document leaves on the pool's free lists would be what the other figures'
# documents are then built from.
run() {
    "$bin" --benchmark_format=json --benchmark_min_time="${MIN_TIME:-0.2}" --benchmark_filter="$1" \
        --benchmark_repetitions="${REPS:-15}" --benchmark_enable_random_interleaving=true
}
run '/(canada|citm_catalog|twitter|tokens)$' >"$out"
run '^Parse(Velora|RapidJSON)/twitter(10|100)?$' >"$out.growth"
run '^Dump(Velora|RapidJSON)/string50m$' >"$out.big"

for doc in canada citm_catalog twitter tokens; do
    for lib in velora rapidjson; do
        echo "heap $lib $doc $("$bin" --heap "$lib" "$doc")" >>"$extra"
    done
done
for lib in velora rapidjson; do
    echo "dumpheap $lib string50m $("$bin" --dump-heap "$lib" string50m)" >>"$extra"
done
# One parse and one dump in a fresh process (as a program that reads or
# writes its file once), FRESH rounds, the libraries taking turns.
for round in $(seq "${FRESH:-15}"); do
    for doc in tokens twitter; do
        for op in parse dump; do
            for lib in velora rapidjson; do
                echo "fresh $lib $doc $op $("$bin" --fresh "$lib" "$doc" "$op")" >>"$extra"
            done
        done
    done
done
if [ "${INSTRUCTIONS:-1}" != 0 ] && command -v valgrind >/dev/null; then
    for doc in canada citm_catalog twitter tokens; do
        for lib in velora rapidjson; do
            bytes=$(valgrind --tool=callgrind --callgrind-out-file="$extra.cg" \
                --toggle-collect="*measured_${lib}_parse*" "$bin" --instructions "$lib" "$doc" 3 2>"$extra.cg.err")
            ir=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$extra.cg.err")
            echo "instructions $lib $doc $ir 3 $bytes" >>"$extra"
        done
    done
    for lib in velora rapidjson; do
        bytes=$(valgrind --tool=callgrind --callgrind-out-file="$extra.cg" \
            --toggle-collect="*measured_${lib}_dump*" "$bin" --instructions "$lib" tokens 3 dump 2>"$extra.cg.err")
        ir=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$extra.cg.err")
        echo "dumpinstructions $lib tokens $ir 3 $bytes" >>"$extra"
    done
    rm -f "$extra.cg.err"
fi

python3 - "$out" "$extra" "$out.growth" "$out.big" <<'PY'
import json, statistics, sys
def load(path):
    runs = {}  # name -> times of the repetitions, in the interleaved order they ran
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") == "iteration":
            runs.setdefault(b["run_name"], []).append(b["real_time"])
    return runs
runs = load(sys.argv[1])
def mmm(xs): return f"{min(xs):.2f}/{statistics.median(xs):.2f}/{max(xs):.2f}"
def ratios(a, b, scale=1.0): return [x / y / scale for x, y in zip(runs[a], runs[b])]
print("ratios per repetition (repetition i of each library against repetition i of the other), min/median/max")
print(f"{'figure':<20}{'Velora ms':>10}{'RapidJSON':>10}{'simdjson':>10}{'vs RapidJSON':>18}{'vs nlohmann':>18}{'vs simdjson':>18}")
for op in ("Parse", "Dump"):
    for doc in ("canada", "citm_catalog", "twitter", "tokens"):
        v, n, r, s = (f"{op}{lib}/{doc}" for lib in ("Velora", "Nlohmann", "RapidJSON", "Simdjson"))
        if v not in runs: continue
        opt = lambda x: mmm(ratios(v, x)) if x in runs else "-"
        print(f"{op + ' ' + doc:<20}{statistics.median(runs[v]):>10.3f}{statistics.median(runs[r]):>10.3f}"
              f"{(statistics.median(runs[s]) if s in runs else float('nan')):>10.3f}"
              f"{opt(r):>18}{opt(n):>18}{opt(s):>18}")

runs = load(sys.argv[3])
print("\nparse cost per byte, twitter repeated n times in one array against the single document")
print(f"{'n':<6}{'Velora':>18}{'RapidJSON':>18}")
for n in (10, 100):
    cells = []
    for lib in ("Velora", "RapidJSON"):
        big, one = f"Parse{lib}/twitter{n}", f"Parse{lib}/twitter"
        cells.append(mmm(ratios(big, one, n)) if big in runs and one in runs else "-")
    print(f"{n:<6}{cells[0]:>18}{cells[1]:>18}")

runs = load(sys.argv[4])
print("\ndump of one 50 MB text (ms, min/median/max; ratio to RapidJSON per repetition)")
v, r = runs["DumpVelora/string50m"], runs["DumpRapidJSON/string50m"]
print(f"{'Velora':>18}{'RapidJSON':>18}{'ratio':>18}")
print(f"{mmm(v):>18}{mmm(r):>18}{mmm(ratios('DumpVelora/string50m', 'DumpRapidJSON/string50m')):>18}")

heap, instr, dumpheap, dumpinstr, fresh = {}, {}, {}, {}, {}
for line in open(sys.argv[2]):
    f = line.split()
    if f[0] == "fresh":
        kv = dict(x.split("=") for x in f[4:])
        fresh.setdefault((f[1], f[2], f[3]), []).append((float(kv["us"]), int(kv["faults"])))
        continue
    if f[0] == "dumpinstructions" and f[3]:
        dumpinstr[f[1]] = int(f[3]) / (int(f[4]) * int(f[5].split("=")[1]))
        continue
    if f[0] in ("heap", "dumpheap"):
        kv = dict(x.split("=") for x in f[3:])
        (heap if f[0] == "heap" else dumpheap)[(f[1], f[2])] = (int(kv["allocations"]), int(kv["peak"]),
                                                               int(kv.get("resident", 0)))
    elif f[0] == "instructions" and f[3]:
        instr[(f[1], f[2])] = int(f[3]) / (int(f[4]) * int(f[5].split("=")[1]))
print("\nheap of one parse (fresh process; peak bytes held, allocations made)")
print(f"{'document':<14}{'Velora peak':>12}{'allocs':>8}{'RapidJSON':>12}{'allocs':>8}{'ratio':>8}")
for doc in ("canada", "citm_catalog", "twitter", "tokens"):
    (va, vp, _), (ra, rp, _) = heap[("velora", doc)], heap[("rapidjson", doc)]
    print(f"{doc:<14}{vp:>12}{va:>8}{rp:>12}{ra:>8}{vp / rp:>8.2f}")
(va, vp, vr), (ra, rp, rr) = dumpheap[("velora", "string50m")], dumpheap[("rapidjson", "string50m")]
print(f"\nmemory of one dump of the 50 MB text (heap: peak bytes held; resident: peak growth of the resident size)")
print(f"{'':<10}{'Velora':>12}{'RapidJSON':>12}{'ratio':>8}")
print(f"{'heap':<10}{vp:>12}{rp:>12}{vp / rp:>8.2f}")
print(f"{'resident':<10}{vr:>12}{rr:>12}{vr / rr:>8.2f}")
if fresh:
    print("\none parse or dump in a fresh process (us min/median/max; ratio to RapidJSON per round; page faults)")
    print(f"{'figure':<16}{'Velora us':>24}{'RapidJSON us':>24}{'ratio':>18}{'faults':>14}")
    for doc in ("tokens", "twitter"):
        for op in ("parse", "dump"):
            v, r = fresh[("velora", doc, op)], fresh[("rapidjson", doc, op)]
            vt, rt = [x for x, _ in v], [x for x, _ in r]
            rs = sorted(a / b for a, b in zip(vt, rt))
            ratio = f"{rs[0]:.2f}/{statistics.median(rs):.2f}/{rs[-1]:.2f}"
            faults = f"{statistics.median(x for _, x in v):.0f}/{statistics.median(x for _, x in r):.0f}"
            print(f"{op + ' ' + doc:<16}{mmm(vt):>24}{mmm(rt):>24}{ratio:>18}{faults:>14}")
if dumpinstr:
    print("\ninstructions per byte of one compact dump of the token file (callgrind, the dump alone)")
    print(f"{'Velora':>8}{'RapidJSON':>10}{'ratio':>8}")
    print(f"{dumpinstr['velora']:>8.2f}{dumpinstr['rapidjson']:>10.2f}{dumpinstr['velora'] / dumpinstr['rapidjson']:>8.2f}")
if instr:
    print("\ninstructions per byte of one parse (callgrind, the parse alone)")
    print(f"{'document':<14}{'Velora':>8}{'RapidJSON':>10}{'ratio':>8}")
    for doc in ("canada", "citm_catalog", "twitter", "tokens"):
        v, r = instr[("velora", doc)], instr[("rapidjson", doc)]
        print(f"{doc:<14}{v:>8.2f}{r:>10.2f}{v / r:>8.2f}")
PY
