#!/usr/bin/env bash
# The form's multipart parse, timed by hyperfine with every program spawned
# directly (no shell), CONTENT_LENGTH set outside the timer:
# - a large upload streamed into its temporary file, against `cat` of the same
#   body into a file on the same file system (time as a ratio to cat); then the
#   upload's peak memory for bodies of two sizes, which should be the same;
# - 40,000 fields of one repeated name against 40,000 distinct names, and
#   5,000 file parts of one repeated file name against 5,000 distinct ones
#   (bodies of equal length; time as a ratio to the distinct names).
# Figures are medians; the upload against cat is measured in ROUNDS rounds
# (default 3, the two commands in turn first), each round's ratio printed and
# their median last, with the machine's load average beside them.
#
#   bash bench/run_upload_bench.sh [MiB] [runs]      (default 256 MiB, 5 runs a round)
#   BUILD_DIR (default build-bench) may be relative or absolute.
set -euo pipefail
cd "$(dirname "$0")/.."

MIB=${1:-256}
RUNS=${2:-5}
ROUNDS=${ROUNDS:-3}
BUILD=${BUILD_DIR:-build-bench}
case $BUILD in /*) ;; *) BUILD=$PWD/$BUILD ;; esac
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORA_TESTS=OFF -DVELORA_BENCH=ON >/dev/null
cmake --build "$BUILD" -j 8 --target upload_bench >/dev/null
PROG=$BUILD/bench/upload_bench

WORK=$(mktemp -d "${BENCH_DIR:-/var/tmp}/velora-upload-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home/tmp"
BOUND=BenchBoundary7e3

make_body() { # MiB file
  {
    printf -- '--%s\r\nContent-Disposition: form-data; name="up"; filename="big.bin"\r\n' "$BOUND"
    printf 'Content-Type: application/octet-stream\r\n\r\n'
    head -c "$(($1 * 1048576))" /dev/urandom
    printf -- '\r\n--%s\r\nContent-Disposition: form-data; name="action"\r\n\r\nupload\r\n' "$BOUND"
    printf -- '--%s--\r\n' "$BOUND"
  } >"$2"
}

# name_body COUNT KIND SHAPE file: COUNT parts of KIND (field or file), named
# by SHAPE (same: one name; distinct: COUNT names of the same length).
name_body() {
  python3 - "$@" "$BOUND" <<'PY'
import sys
count, kind, shape, path, bound = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
width = len(str(count - 1))
with open(path, "wb") as f:
    for i in range(count):
        name = "a" * width if shape == "same" else str(i).zfill(width)
        if kind == "field":
            head = f'Content-Disposition: form-data; name="{name}"'
        else:
            head = f'Content-Disposition: form-data; name="up"; filename="{name}.txt"'
        f.write(f"--{bound}\r\n{head}\r\n\r\nv\r\n".encode())
    f.write(f"--{bound}--\r\n".encode())
PY
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

# ratio NAME JSON BASE OTHER: prints OTHER's median over BASE's (and keeps the ratio in $WORK/ratios).
ratio() {
  python3 - "$@" "$WORK/ratios" <<'PY'
import json, sys
label, path, base, other, keep = sys.argv[1:6]
r = {x["command"]: x for x in json.load(open(path))["results"]}
b, o = r[base]["median"], r[other]["median"]
print(f"{label}: {base} {b*1000:.1f} ms, {other} {o*1000:.1f} ms (median), {other}/{base} = {o/b:.2f}")
open(keep, "a").write(f"{o/b}\n")
PY
}

make_body "$MIB" "$WORK/body"
LEN=$(stat -c %s "$WORK/body")
# The upload must be whole before it is timed.
path=$(CONTENT_LENGTH=$LEN "$PROG" "$WORK/home" "$WORK/body")
want=$((MIB * 1048576))
[ "$(stat -c %s "$path")" = "$want" ] || { echo "bench: the upload is not $want bytes"; exit 1; }
rm -f "$path"

echo "load average before: $(load)"
cat_cmd=(-n cat --output "$WORK/cat.out" "cat $WORK/body")
upload_cmd=(-n upload "$PROG $WORK/home $WORK/body")
rm -f "$WORK/ratios"
for round in $(seq "$ROUNDS"); do
  if ((round % 2)); then order=("${cat_cmd[@]}" "${upload_cmd[@]}"); else order=("${upload_cmd[@]}" "${cat_cmd[@]}"); fi
  CONTENT_LENGTH=$LEN hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$WORK/upload.json" \
    --prepare "rm -f $WORK/cat.out $WORK/home/tmp/*" "${order[@]}" >/dev/null 2>&1
  ratio "$MIB MiB upload, round $round (load $(load))" "$WORK/upload.json" cat upload
done
python3 -c "import statistics, sys; r = [float(x) for x in open(sys.argv[1])]; print(f'$MIB MiB upload/cat over {len(r)} rounds: median {statistics.median(r):.2f}, min {min(r):.2f}, max {max(r):.2f}')" "$WORK/ratios"

# Peak resident memory of the upload for this body and one a quarter its size.
small=$((MIB / 4 > 0 ? MIB / 4 : 1))
make_body "$small" "$WORK/small"
for body in small body; do
  rm -f "$WORK/home/tmp/"*
  len=$(stat -c %s "$WORK/$body")
  kib=$( { CONTENT_LENGTH=$len /usr/bin/time -f '%M' "$PROG" "$WORK/home" "$WORK/$body" >/dev/null; } 2>&1 | tail -1)
  echo "peak memory, $((len / 1048576)) MiB body: $kib KiB"
done
rm -f "$WORK/body" "$WORK/small"

# Repeated names against distinct ones.
for row in "40000 field 0" "5000 file 5000"; do
  read -r count kind uploads <<<"$row"
  name_body "$count" "$kind" same "$WORK/same"
  name_body "$count" "$kind" distinct "$WORK/distinct"
  len=$(stat -c %s "$WORK/same")
  [ "$len" = "$(stat -c %s "$WORK/distinct")" ] || { echo "bench: the name bodies differ in length"; exit 1; }
  for shape in same distinct; do
    rm -f "$WORK/home/tmp/"*
    CONTENT_LENGTH=$len "$PROG" "$WORK/home" "$WORK/$shape" "$uploads" >/dev/null
  done
  CONTENT_LENGTH=$len hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$WORK/names.json" \
    --prepare "rm -f $WORK/home/tmp/*" \
    -n distinct "$PROG $WORK/home $WORK/distinct $uploads" \
    -n repeated "$PROG $WORK/home $WORK/same $uploads" >/dev/null 2>&1
  ratio "$count $kind names" "$WORK/names.json" distinct repeated
done
echo "load average after: $(load)"
