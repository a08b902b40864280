#!/bin/sh
# Fuzzes the JSON readers for a bounded time (default 60 seconds) with clang's
# libFuzzer and AddressSanitizer. Not part of the build or of CI.
#   scripts/fuzz-json.sh [seconds] [extra libFuzzer options...]
# Crashing inputs are left in the working directory as crash-*; the corpus grown
# during the run lives in a temporary directory, seeded from the JSON test suite.
set -eu
. "$(dirname "$0")/fuzz-common.sh"
[ $# -gt 0 ] && shift
"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined $includes \
    "$here/fuzz/json_fuzz.cpp" "$(src JSON.cpp)" "$(src JSON/Unicode.cpp)" "$(src UTF8/Strict.cpp)" \
    "$(src Encoder/ASCII.cpp)" "$(src Value.cpp)" "$(src Memory/Pool.cpp)" "$(src Exception.cpp)" "$(src Hooks.cpp)" \
    "$(src Carp.cpp)" "$(src Regex.cpp)" "$(src LoadFile/ReadFast.cpp)" "$(src FHUtils/FileHandle.cpp)" \
    "$(src Errors/Base.cpp)" "$(src Errors/System.cpp)" "$(src Sys/Io.cpp)" \
    -o "$work/json_fuzz"
mkdir "$work/corpus"
seeds="${VELORA_CORPORA_DIR:-$here/../shared/corpora}/json/JSONTestSuite/test_parsing"
[ -d "$seeds" ] || seeds=
"$work/json_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 "$@" "$work/corpus" $seeds
