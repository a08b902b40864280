#!/bin/sh
# Builds the phrase benchmark in Release and prints the message engine's
# figures as ratios to ICU called directly in the same run (MessageFormat for
# phrases, a kept LocalizedNumberFormatter for numf, a kept SimpleDateFormat
# for datetime; below 1: the engine is faster). Medians of REPS interleaved
# repetitions; the load average is printed with them (the machine may be shared).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DVELORA_BENCH=ON -DVELORA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-6}" --target Phrasemaker_bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bench/Phrasemaker_bench" --benchmark_format=json --benchmark_min_time="${MIN_TIME:-0.2}" \
    --benchmark_repetitions="${REPS:-11}" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@" >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
rows = [("makephrase, two texts", "MakephraseVelora", "FormatICU"),
        ("compiled phrase run", "RunVelora", "FormatICU"),
        ("makephrase vs ICU+UTF-8", "MakephraseVelora", "FormatICUToUTF8"),
        ("grouped number + text", "NumberVelora", "NumberICU"),
        ("quant + text vs ICU+UTF-8", "PluralVelora", "PluralICUToUTF8")]
rows += [(f"numf {tag}", f"NumfVelora/{i}", f"NumfICU/{i}") for i, tag in enumerate(["en", "fr", "ar", "ja"])]
rows += [("datetime yMMMd", "DatetimeVelora", "DatetimeICU")]
print(f"{'figure':<27}{'engine ns':>11}{'ICU ns':>10}{'ratio':>9}")
for name, ours, icu in rows:
    print(f"{name:<27}{runs[ours]:>11.1f}{runs[icu]:>10.1f}{runs[ours] / runs[icu]:>8.2f}x")
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
