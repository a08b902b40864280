#!/bin/sh
# Fuzzes the JSON readers for a bounded time (default 60 seconds) with clang's
# libFuzzer and AddressSanitizer. Not part of the build or of CI.
#   scripts/fuzz-json.sh [seconds] [extra libFuzzer options...]
# Crashing inputs are left in the working directory as crash-*; the corpus grown
# during the run lives in a temporary directory, seeded from the JSON test suite.
set -eu
seconds=${1:-60}
[ $# -gt 0 ] && shift
here=$(cd "$(dirname "$0")/.." && pwd)
cxx=${CXX_FUZZ:-clang++-14}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lib="$here/lib/Velora"
"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I"$here/lib" \
    "$here/fuzz/json_fuzz.cpp" "$lib/JSON.cpp" "$lib/JSON/Unicode.cpp" "$lib/UTF8/Strict.cpp" \
    "$lib/Encoder/ASCII.cpp" "$lib/Value.cpp" "$lib/Memory/Pool.cpp" "$lib/Exception.cpp" "$lib/Hooks.cpp" \
    "$lib/Carp.cpp" "$lib/Regex.cpp" "$lib/LoadFile/ReadFast.cpp" "$lib/FHUtils/FileHandle.cpp" \
    "$lib/Errors/Base.cpp" "$lib/Errors/System.cpp" \
    -o "$work/json_fuzz"
mkdir "$work/corpus"
seeds="${VELORA_CORPORA_DIR:-$here/../shared/corpora}/json/JSONTestSuite/test_parsing"
[ -d "$seeds" ] || seeds=
"$work/json_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 "$@" "$work/corpus" $seeds
