#!/usr/bin/env bash
# Whole-process cost of OrbitDeck requests as ratios to the minimal C status
# CGI of ../shared/baselines (built here, dynamic, gcc -O2; its static build is
# shown as the limit), all measured in the same run:
#   status: not connected / by state file / by live token, a connect link
#   (POST), a disconnect of one token, and the live-token status and the
#   disconnect with 10,000 tokens in root's token file. One durable save alone
#   (txn_baseline.c, one flushed update in a process of its own) is shown as
#   the floor of the connect link and the disconnect, which each make one.
#
# Two measures:
# - wall time under hyperfine, in ROUNDS interleaved rounds (every command,
#   anchor included, once per round, RUNS runs each); a round's ratio is its
#   median against the anchor's median of the same round, and the figure is
#   min / median / max of those ratios over the rounds;
# - instructions (valgrind callgrind, loader and start-up included), which a
#   loaded machine does not disturb.
#
#   bash bench/run_endpoint_bench.sh            ROUNDS=7 RUNS=40 by default
#   NO_CALLGRIND=1 bash bench/run_endpoint_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-7}
RUNS=${RUNS:-40}
TOKENS=${TOKENS:-10000}
BUILD=${BUILD_DIR:-build-bench}
ANCHORS=../shared/baselines
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORA_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-6}" --target index_cgi >/dev/null
CGI=$PWD/$BUILD/corvinex/docroot/cgi/orbitdeck/index.cgi
# What the loader maps at every request counts: show which libraries it is.
echo "index.cgi loads: $(readelf -d "$CGI" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' ')"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
gcc -O2 -o "$WORK/anchor" "$ANCHORS/status_baseline.c"
gcc -O2 -static -o "$WORK/anchor-static" "$ANCHORS/status_baseline.c"
gcc -O2 -o "$WORK/save" "$ANCHORS/txn_baseline.c"
mkdir "$WORK/saves"

STATE=var/corvinex/orbit-deck
STORE=var/velora/vault/authn/apikeys/corvinex
# One snapshot per scenario; a disconnect's root is put back from its
# snapshot before every run (hyperfine --prepare, not timed).
python3 bench/endpoint_roots.py "$WORK" "$STATE" "$STORE" "$TOKENS"
for r in disconnect disconnect-many; do cp -a "$WORK/$r" "$WORK/$r.snapshot"; done

status() { echo "env -i VELORA_ROOT=$WORK/$1 REMOTE_USER=root REQUEST_METHOD=GET $CGI"; }
action() { echo "env -i VELORA_ROOT=$WORK/$1 REMOTE_USER=root REQUEST_METHOD=POST CONTENT_LENGTH=0 QUERY_STRING=action=$2 $CGI"; }
restore() { echo "sh -c 'rm -rf $WORK/$1 && cp -a $WORK/$1.snapshot $WORK/$1'"; }

NAMES=(anchor anchor-static one-durable-save status-not-connected status-state-file status-live-token connect-link
       disconnect-1-token "status-live-token-${TOKENS}" "disconnect-${TOKENS}-tokens")
CMDS=("env -i VELORA_ROOT=$WORK/state $WORK/anchor" "env -i VELORA_ROOT=$WORK/state $WORK/anchor-static"
      "env -i $WORK/save $WORK/saves/n.json 1 sync"
      "$(status plain)" "$(status state)" "$(status token)" "$(action plain generate_link)"
      "$(action disconnect disconnect)" "$(status token-many)" "$(action disconnect-many disconnect)")
PREPS=(true true true true true true true "$(restore disconnect)" true "$(restore disconnect-many)")

# Each request must answer as expected before it is timed.
check() { # name expected-text command
  out=$(eval "$3") || true
  grep -q "$2" <<<"$out" || { echo "bench: $1 did not answer as expected: $out"; exit 1; }
}
check status-not-connected '"connected":0' "$(status plain)"
check status-state-file '"connected":1' "$(status state)"
check status-live-token '"connection_type":"firstparty"' "$(status token)"
check status-live-token-many '"connection_type":"firstparty"' "$(status token-many)"
check connect-link '"connect_link":' "$(action plain generate_link)"
for r in disconnect disconnect-many; do
  check "$r" '"result":1' "$(action $r disconnect)"
  grep -q orbitdeck-connect "$WORK/$r/$STORE/root.json" && { echo "bench: $r left the token"; exit 1; }
  eval "$(restore $r)"
done

args=()
for i in "${!NAMES[@]}"; do args+=(--prepare "${PREPS[$i]}" -n "${NAMES[$i]}" "${CMDS[$i]}"); done
for round in $(seq "$ROUNDS"); do
  hyperfine -N --warmup 5 --runs "$RUNS" --export-json "$WORK/round-$round.json" "${args[@]}" >/dev/null
done

python3 - "$WORK" "$ROUNDS" "$TOKENS" <<'PY'
import json, statistics, sys
work, rounds, many = sys.argv[1], int(sys.argv[2]), sys.argv[3]
med = {}  # name -> per-round medians (s)
for r in range(1, rounds + 1):
    for res in json.load(open(f"{work}/round-{r}.json"))["results"]:
        med.setdefault(res["command"], []).append(statistics.median(res["times"]))
def mmm(xs): return min(xs), statistics.median(xs), max(xs)
anchor = med["anchor"]
print(f"wall time, {rounds} interleaved rounds; ratio = round median / anchor's round median")
print(f"{'request':28}{'median ms (min-max)':>24}{'ratio min / median / max':>30}")
for name, xs in med.items():
    lo, mid, hi = mmm([x * 1e3 for x in xs])
    rs = mmm([x / a for x, a in zip(xs, anchor)])
    print(f"{name:28}{mid:>10.3f} ({lo:.3f}-{hi:.3f}){'':>3}{rs[0]:>8.2f} / {rs[1]:.2f} / {rs[2]:.2f}")
def scale(big, small):
    rs = mmm([b / s for b, s in zip(med[big], med[small])])
    print(f"{big + ' vs ' + small:60}{rs[0]:>6.2f} / {rs[1]:.2f} / {rs[2]:.2f}")
print("\nagainst one durable save alone, same round (min / median / max):")
scale("connect-link", "one-durable-save")
scale("disconnect-1-token", "one-durable-save")
print(f"\n{many} tokens against 1 token, same round (min / median / max):")
scale(f"status-live-token-{many}", "status-live-token")
scale(f"disconnect-{many}-tokens", "disconnect-1-token")
PY

[ -n "${NO_CALLGRIND:-}" ] && exit 0
echo
echo "instructions (callgrind, whole process):"
irs=()
for i in "${!NAMES[@]}"; do
  eval "${PREPS[$i]}"
  # valgrind goes between the environment and the program (the first word
  # after `env -i` that is no assignment)
  read -ra words <<<"${CMDS[$i]}"
  cmd=() placed=0
  for w in "${words[@]}"; do
    if ((!placed)) && [[ $w != env && $w != -i && $w != *=* ]]; then
      cmd+=(/usr/bin/valgrind --tool=callgrind --callgrind-out-file=/dev/null)
      placed=1
    fi
    cmd+=("$w")
  done
  ir=$(eval "${cmd[*]}" 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p' | tail -1)
  irs+=("$ir")
done
python3 - "${NAMES[@]}" -- "${irs[@]}" <<'PY'
import sys
i = sys.argv.index("--")
names, irs = sys.argv[1:i], [int(x) for x in sys.argv[i + 1:]]
base = irs[0]
ir = dict(zip(names, irs))
for n, x in zip(names, irs):
    print(f"{n:28}{x:>14,}{x / base:>8.2f}x")
many = [n for n in names if n.startswith("status-live-token-")][0]
dis = [n for n in names if n.startswith("disconnect-") and n.endswith("-tokens")][0]
print(f"{many} vs status-live-token: {ir[many] / ir['status-live-token']:.2f}x")
print(f"{dis} vs disconnect-1-token: {ir[dis] / ir['disconnect-1-token']:.2f}x")
PY
