#!/usr/bin/env bash
# Whole-process cost of OrbitDeck requests, as ratios to anchors of
# ../shared/baselines built here (gcc -O2, dynamic like the CGI) and measured
# in the same rounds:
#   - status (not connected / by state file / by live token) against
#     status_baseline.c (its static build is shown as the limit);
#   - the connect link against save_baseline.c FILE, the same durable save;
#   - the disconnect of one token against save_baseline.c FILE REMOVE (the
#     token file saved, the connection record removed), from the same root;
#   - the live-token status and the disconnect with 10,000 tokens in root's
#     token file against the same requests with one.
# Every program is spawned directly with its environment (bench/spawn_rounds.c,
# posix_spawn, no shell or `env` in between), as a web server starts a CGI.
# A spawn of /bin/true is measured in every round as well: a round whose
# anchor takes more than 1.3x its time fails the benchmark, since something
# (a wrapper, a shell) then stands between the timer and the program.
#
# Two measures:
# - wall time in ROUNDS rounds of RUNS runs of every command, interleaved run
#   by run; a round's ratio is its median against the anchor's median of the
#   same round, and the figure is min / median / max of those ratios; the
#   median minor page faults of each command are shown beside it;
# - instructions (valgrind callgrind, loader and start-up included), which a
#   loaded machine does not disturb.
#
#   bash bench/run_endpoint_bench.sh            ROUNDS=15 RUNS=40 by default
#   NO_CALLGRIND=1 bash bench/run_endpoint_bench.sh
#   BEFORE_CGI=/path/to/other/index.cgi bash bench/run_endpoint_bench.sh
# With BEFORE_CGI every request is measured with that program too, in the
# same rounds (rows "...@before"): a change's effect without the load's.
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-15}
RUNS=${RUNS:-40}
WARMUP=${WARMUP:-3}
TOKENS=${TOKENS:-10000}
BUILD=${BUILD_DIR:-build-bench}
ANCHORS=../shared/baselines
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORA_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-6}" --target index_cgi >/dev/null
CGI=$PWD/$BUILD/corvinex/docroot/cgi/orbitdeck/index.cgi
# What the loader maps at every request counts: show which libraries it is.
echo "index.cgi loads: $(readelf -d "$CGI" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' ')"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
gcc -O2 -o "$WORK/anchor" "$ANCHORS/status_baseline.c"
gcc -O2 -static -o "$WORK/anchor-static" "$ANCHORS/status_baseline.c"
gcc -O2 -o "$WORK/save" "$ANCHORS/save_baseline.c"
gcc -O2 -Wall -o "$WORK/spawn_rounds" bench/spawn_rounds.c
# The anchors are measured as copies too (see install_copy below).
for f in anchor anchor-static save; do cp "$WORK/$f" "$WORK/$f.copy" && mv "$WORK/$f.copy" "$WORK/$f"; done

STATE=var/corvinex/orbit-deck
STORE=var/velora/vault/authn/apikeys/corvinex
# One root per scenario; a disconnect's root (and its anchor's, a copy of it)
# is put back from its snapshot before every run (untimed).
python3 bench/endpoint_roots.py "$WORK" "$STATE" "$STORE" "$TOKENS"
cp -a "$WORK/disconnect" "$WORK/save-remove"
mkdir -p "$WORK/save-link/$STATE"
for r in disconnect disconnect-many save-remove; do cp -a "$WORK/$r" "$WORK/$r.snapshot"; done
restore() { echo "rm -rf $WORK/$1 && cp -a $WORK/$1.snapshot $WORK/$1"; }

PLAN=$WORK/plan
: >"$PLAN"
# spec_cmd NAME [prep SHELL-TEXT] -- ENV... -- ARGV...
spec_cmd() {
  echo "name $1" >>"$PLAN"
  shift
  if [ "$1" = prep ]; then
    printf 'prep /bin/sh\nprep -c\nprep %s\n' "$2" >>"$PLAN"
    shift 2
  fi
  shift  # --
  while [ "$1" != -- ]; do echo "env $1" >>"$PLAN"; shift; done
  shift
  for a in "$@"; do echo "arg $a" >>"$PLAN"; done
}
# Each program is measured as an installation has it, a copy: started from
# the linker's own output file, the same program takes 3-5 more page faults
# (some 60 us) a run than from a copy of it. The anchors are copied above.
install_copy() { mkdir "$WORK/$2" && cp "$1" "$WORK/$2/index.cgi" && echo "$WORK/$2/index.cgi"; }
CGI=$(install_copy "$CGI" after)
PROGRAMS=("$CGI")
[ -n "${BEFORE_CGI:-}" ] && PROGRAMS+=("$(install_copy "$BEFORE_CGI" before)")
suffix() { [ "$1" = "$CGI" ] || echo @before; }
status() {
  for p in "${PROGRAMS[@]}"; do
    spec_cmd "$1$(suffix "$p")" -- VELORA_ROOT="$WORK/$2" REMOTE_USER=root REQUEST_METHOD=GET -- "$p"
  done
}
action() { # name root action [prep]
  local name=$1 root=$2 act=$3
  shift 3
  for p in "${PROGRAMS[@]}"; do
    spec_cmd "$name$(suffix "$p")" "$@" -- VELORA_ROOT="$WORK/$root" REMOTE_USER=root REQUEST_METHOD=POST \
      CONTENT_LENGTH=0 QUERY_STRING=action="$act" -- "$p"
  done
}
spec_cmd true -- -- /bin/true
spec_cmd anchor -- VELORA_ROOT="$WORK/state" -- "$WORK/anchor"
spec_cmd anchor-static -- VELORA_ROOT="$WORK/state" -- "$WORK/anchor-static"
status status-not-connected plain
status status-state-file state
status status-live-token token
spec_cmd save-anchor -- -- "$WORK/save" "$WORK/save-link/$STATE/challenge.json"
action connect-link plain generate_link
spec_cmd save-remove-anchor prep "$(restore save-remove)" -- -- \
  "$WORK/save" "$WORK/save-remove/$STORE/root.json" "$WORK/save-remove/$STATE/connection.json"
action disconnect-1-token disconnect disconnect prep "$(restore disconnect)"
status "status-live-token-$TOKENS" token-many
action "disconnect-$TOKENS-tokens" disconnect-many disconnect prep "$(restore disconnect-many)"

# Each request must answer as expected before it is timed (here through env,
# which is not timed).
ask() { env -i VELORA_ROOT="$WORK/$1" REMOTE_USER=root REQUEST_METHOD="$2" CONTENT_LENGTH=0 QUERY_STRING="$3" "$CGI"; }
check() { # name expected-text root method query
  out=$(ask "$3" "$4" "$5") || true
  grep -q "$2" <<<"$out" || { echo "bench: $1 did not answer as expected: $out"; exit 1; }
}
check status-not-connected '"connected":0' plain GET ''
check status-state-file '"connected":1' state GET ''
check status-live-token '"connection_type":"firstparty"' token GET ''
check status-live-token-many '"connection_type":"firstparty"' token-many GET ''
check connect-link '"connect_link":' plain POST action=generate_link
for r in disconnect disconnect-many; do
  check "$r" '"result":1' "$r" POST action=disconnect
  grep -q orbitdeck-connect "$WORK/$r/$STORE/root.json" && { echo "bench: $r left the token"; exit 1; }
  sh -c "$(restore $r)"
done

"$WORK/spawn_rounds" "$PLAN" "$ROUNDS" "$RUNS" "$WARMUP" >"$WORK/times"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/times" "$ROUNDS" "$RUNS" "$TOKENS" <<'PY'
import statistics, sys
path, rounds, runs, many = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
times, faults = {}, {}  # name -> round -> [s]; name -> [minor faults]
for line in open(path):
    r, name, s, minflt, *_ = line.split()
    times.setdefault(name, {}).setdefault(int(r), []).append(float(s))
    faults.setdefault(name, []).append(int(minflt))
med = {n: [statistics.median(rs[r]) for r in sorted(rs)] for n, rs in times.items()}
def mmm(xs): return min(xs), statistics.median(xs), max(xs)
def ratios(a, b): return mmm([x / y for x, y in zip(med[a], med[b])])
print(f"wall time, {rounds} rounds of {runs} interleaved runs; ratio = round median / anchor's round median")
print(f"{'request':28}{'median ms (min-max)':>24}{'ratio min / median / max':>28}{'faults':>8}")
for name in med:
    lo, mid, hi = mmm([x * 1e3 for x in med[name]])
    rs = ratios(name, "anchor")
    print(f"{name:28}{mid:>10.3f} ({lo:.3f}-{hi:.3f}){rs[0]:>11.2f} / {rs[1]:.2f} / {rs[2]:.2f}"
          f"{statistics.median(faults[name]):>8.0f}")
goals = [("status-not-connected", "anchor", 1.25), ("status-state-file", "anchor", 1.25),
         ("status-live-token", "anchor", 1.25), ("connect-link", "save-anchor", 1.2),
         ("disconnect-1-token", "save-remove-anchor", 1.3),
         (f"status-live-token-{many}", "status-live-token", 3.0),
         (f"disconnect-{many}-tokens", "disconnect-1-token", 3.0)]
print(f"\n{'figure (same round)':60}{'min / median / max':>20}{'goal':>7}")
if any(n.endswith("@before") for n in med):
    goals = [g for a, b, goal in goals
             for g in ((a, b, goal), (a + "@before", b if b.endswith("anchor") else b + "@before", goal))]
for a, b, goal in goals:
    rs = ratios(a, b)
    print(f"{a + ' vs ' + b:60}{rs[0]:>6.2f} / {rs[1]:.2f} / {rs[2]:.2f}{goal:>7.2f}"
          f"  {'met' if rs[1] <= goal else 'NOT MET'} (median)")
# The anchor must be a plain spawn: against /bin/true of the same round.
rs = [a / t for a, t in zip(med["anchor"], med["true"])]
print(f"\nanchor vs /bin/true: {min(rs):.2f} / {statistics.median(rs):.2f} / {max(rs):.2f} (at most 1.30 in every round)")
bad = [i + 1 for i, x in enumerate(rs) if x > 1.3]
if bad:
    print(f"bench: the anchor took more than 1.3x /bin/true in round(s) {bad}: the spawn is not direct, "
          "or the machine too loaded for a figure")
    sys.exit(1)
PY

[ -n "${NO_CALLGRIND:-}" ] && exit 0
echo
echo "instructions (callgrind, whole process):"
# The plan again, each program under valgrind (untimed: env may carry it).
mapfile -t names < <(sed -n 's/^name //p' "$PLAN")
irs=()
for name in "${names[@]}"; do
  block=$(awk -v n="$name" '$1 == "name" {on = ($2 == n); next} on' "$PLAN")
  prep=$(sed -n 's/^prep //p' <<<"$block" | tail -1)
  mapfile -t envs < <(sed -n 's/^env //p' <<<"$block")
  mapfile -t argv < <(sed -n 's/^arg //p' <<<"$block")
  if [ -n "$(sed -n '/^prep /p' <<<"$block")" ]; then sh -c "$prep"; fi
  ir=$(env -i "${envs[@]}" /usr/bin/valgrind --tool=callgrind --callgrind-out-file=/dev/null "${argv[@]}" 2>&1 \
       >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p' | tail -1)
  irs+=("$ir")
done
python3 - "${names[@]}" -- "${irs[@]}" <<'PY'
import sys
i = sys.argv.index("--")
names, irs = sys.argv[1:i], [int(x) for x in sys.argv[i + 1:]]
ir = dict(zip(names, irs))
for n in names:
    print(f"{n:28}{ir[n]:>14,}{ir[n] / ir['anchor']:>8.2f}x")
print(f"connect-link vs save-anchor: {ir['connect-link'] / ir['save-anchor']:.2f}x")
print(f"disconnect-1-token vs save-remove-anchor: {ir['disconnect-1-token'] / ir['save-remove-anchor']:.2f}x")
many = [n for n in names if n.startswith("status-live-token-")][0]
dis = [n for n in names if n.startswith("disconnect-") and n.endswith("-tokens")][0]
print(f"{many} vs status-live-token: {ir[many] / ir['status-live-token']:.2f}x")
print(f"{dis} vs disconnect-1-token: {ir[dis] / ir['disconnect-1-token']:.2f}x")
PY
