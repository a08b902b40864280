#!/usr/bin/env bash
# A multipart upload streamed by the form into its temporary file, against
# `cat` of the same body into a file on the same file system, in the same run
# (hyperfine, time as a ratio to cat); then the peak memory of the upload for
# bodies of two sizes, which should be the same.
#
#   bash bench/run_upload_bench.sh [MiB] [runs]      (default 256 MiB, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."

MIB=${1:-256}
RUNS=${2:-5}
BUILD=${BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORA_TESTS=OFF -DVELORA_BENCH=ON >/dev/null
cmake --build "$BUILD" -j 8 --target upload_bench >/dev/null
PROG=$PWD/$BUILD/bench/upload_bench

WORK=$(mktemp -d "${BENCH_DIR:-/var/tmp}/velora-upload-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home"

make_body() { # MiB file
  {
    printf -- '--BenchBoundary7e3\r\nContent-Disposition: form-data; name="up"; filename="big.bin"\r\n'
    printf 'Content-Type: application/octet-stream\r\n\r\n'
    head -c "$(($1 * 1048576))" /dev/urandom
    printf -- '\r\n--BenchBoundary7e3\r\nContent-Disposition: form-data; name="action"\r\n\r\nupload\r\n'
    printf -- '--BenchBoundary7e3--\r\n'
  } >"$2"
}
make_body "$MIB" "$WORK/body"
LEN=$(stat -c %s "$WORK/body")

upload() { # body length
  CONTENT_LENGTH=$2 "$PROG" "$WORK/home" <"$1"
}
# The upload must be whole before it is timed.
path=$(upload "$WORK/body" "$LEN")
want=$((MIB * 1048576))
[ "$(stat -c %s "$path")" = "$want" ] || { echo "bench: the upload is not $want bytes"; exit 1; }
rm -f "$path"

hyperfine --warmup 1 --runs "$RUNS" --export-json "$WORK/result.json" \
  --prepare "rm -f $WORK/cat.out $WORK/home/tmp/*" \
  -n cat "cat $WORK/body > $WORK/cat.out" \
  -n upload "CONTENT_LENGTH=$LEN $PROG $WORK/home < $WORK/body > /dev/null" >/dev/null

python3 - "$WORK/result.json" "$MIB" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
cat, up = r["cat"]["median"], r["upload"]["median"]
print(f"{sys.argv[2]} MiB body: cat {cat*1000:.1f} ms, upload {up*1000:.1f} ms (median), upload/cat = {up/cat:.2f}")
PY

# Peak resident memory of the upload for this body and one a quarter its size.
small=$((MIB / 4 > 0 ? MIB / 4 : 1))
make_body "$small" "$WORK/small"
for body in small body; do
  rm -f "$WORK/home/tmp/"*
  len=$(stat -c %s "$WORK/$body")
  kib=$( { CONTENT_LENGTH=$len /usr/bin/time -f '%M' "$PROG" "$WORK/home" <"$WORK/$body" >/dev/null; } 2>&1 | tail -1)
  echo "peak memory, $((len / 1048576)) MiB body: $kib KiB"
done
