#!/bin/sh
# Fuzzes the form's multipart walk for a bounded time (default 60 seconds) with
# clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer: the parse
# of a body must not depend on where its reads end. Not part of CI.
#   scripts/fuzz-multipart.sh [seconds] [extra libFuzzer options...]
# The library is built for coverage in build-fuzz/ (or $FUZZ_BUILD_DIR);
# crashing inputs are left in the working directory as crash-*; the corpus
# grown during the run lives in a temporary directory, seeded from the
# multipart corpus (each seed behind two bytes that choose the reads).
set -eu
seconds=${1:-60}
[ $# -gt 0 ] && shift
here=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
case $build in /*) ;; *) build=$PWD/$build ;; esac
cc=${CC_FUZZ:-clang-14}
cxx=${CXX_FUZZ:-clang++-14}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -include $here/fuzz/source_location.h"
CC=$cc CXX=$cxx cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELORA_TESTS=OFF -DVELORA_FUZZ=ON "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j 8 --target multipart_fuzz >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/seeds"
seeds="${VELORA_CORPORA_DIR:-$here/../shared/corpora}/multipart"
if [ -d "$seeds" ]; then
    i=0
    for f in $(find "$seeds" -name '*.http'); do
        i=$((i + 1))
        { printf '\007\200'; cat "$f"; } >"$work/seeds/$i"
    done
fi
ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/multipart_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
    "$@" "$work/corpus" "$work/seeds"
