#!/usr/bin/env bash
# JSON-transaction updates of one counter document by 1, 8 and 16 processes at
# once, against the flock + temporary file + rename loop of ../shared/baselines
# (txn_baseline.c, built here with gcc -O2) in the same run: with its durable
# flushes (`sync`, what a transaction's save does too), and plain, to show what
# the flushes themselves cost. A figure is the anchor's wall time over ours
# for the same K x N updates (above 1: the transaction is faster), as
# min / median / max over ROUNDS rounds; within a round the nine commands
# (three programs at three process counts) run one after the other. Every
# program is spawned directly (bench/spawn_rounds.c), the K copies at once,
# timed until the last one ends. The final count of every run is checked.
# Files live on the build tree's disk (a tmpfs would make flushes free).
#
#   bash bench/run_txn_bench.sh            ROUNDS=7 N=200 by default
#   BEFORE_TXN=/path/to/other/txn_update bash bench/run_txn_bench.sh
# With BEFORE_TXN that program is measured too, in the same rounds.
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-7}
N=${N:-200}
BUILD=${BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORA_TESTS=OFF -DVELORA_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "${JOBS:-6}" --target txn_update >/dev/null
mkdir -p "$BUILD"
WORK=$(mktemp -d "$PWD/$BUILD/txn-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
gcc -O2 -o "$WORK/anchor" ../shared/baselines/txn_baseline.c
gcc -O2 -Wall -o "$WORK/spawn_rounds" bench/spawn_rounds.c
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# One counter file per command. Its preparation checks what the run before
# left (K x N updates, none lost) and starts the file again at 0.
PLAN=$WORK/plan
: >"$PLAN"
PROGRAMS=(anchor velora anchor-sync)
[ -n "${BEFORE_TXN:-}" ] && PROGRAMS+=(velora@before)
for k in 1 8 16; do
  for name in "${PROGRAMS[@]}"; do
    file=$WORK/$name-$k.json
    case $name in
      anchor) argv=("$WORK/anchor" "$file" "$N") ;;
      anchor-sync) argv=("$WORK/anchor" "$file" "$N" sync) ;;
      velora) argv=("$PWD/$BUILD/bench/txn_update" "$file" "$N") ;;
      velora@before) argv=("$(realpath "$BEFORE_TXN")" "$file" "$N") ;;
    esac
    {
      echo "name $name-$k"
      echo "copies $k"
      printf 'prep /bin/sh\nprep -c\n'
      echo "prep [ ! -e $file ] || grep -q '\"n\":$((k * N))\\b' $file || { echo \"bench: $name x$k lost updates: \$(cat $file)\" >&2; exit 1; }; rm -f $file $file.* $file-*; printf '{\"n\":0}' >$file"
      for a in "${argv[@]}"; do echo "arg $a"; done
    } >>"$PLAN"
  done
done
"$WORK/spawn_rounds" "$PLAN" "$ROUNDS" 1 0 >"$WORK/times"
for k in 1 8 16; do
  for name in "${PROGRAMS[@]}"; do
    grep -q "\"n\":$((k * N))\b" "$WORK/$name-$k.json" ||
      { echo "bench: $name x$k lost updates: $(cat "$WORK/$name-$k.json")"; exit 1; }
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/times" "$N" <<'PY'
import statistics, sys
t = {}
for line in open(sys.argv[1]):
    _, name, s, *_ = line.split()
    prog, k = name.rsplit("-", 1)
    t.setdefault((prog, int(k)), []).append(float(s))
def mmm(xs): return f"{min(xs):.2f} / {statistics.median(xs):.2f} / {max(xs):.2f}"
print(f"{sys.argv[2]} updates per process; ratio = anchor time / transaction time, same round")
print(f"{'processes':>10}{'velora ms':>11}{'anchor ms':>11}{'sync ms':>10}{'vs anchor':>22}{'vs anchor sync':>22}")
for prog in ("velora", "velora@before"):
    if (prog, 1) not in t: continue
    print(prog)
    for k in (1, 8, 16):
        v, a, s = t[(prog, k)], t[("anchor", k)], t[("anchor-sync", k)]
        print(f"{k:>10}{statistics.median(v)*1e3:>11.1f}{statistics.median(a)*1e3:>11.1f}{statistics.median(s)*1e3:>10.1f}"
              f"{mmm([x / y for x, y in zip(a, v)]):>22}{mmm([x / y for x, y in zip(s, v)]):>22}")
if ("velora@before", 1) in t:
    # The two builds side by side: less noisy than either against the anchor.
    print("before time / velora time, same round:",
          "   ".join(f"{k}: {mmm([b / v for b, v in zip(t[('velora@before', k)], t[('velora', k)])])}" for k in (1, 8, 16)))
print("goals (vs anchor sync, median): at least 0.95 / 0.80 / 0.80 at 1 / 8 / 16 processes")
PY
