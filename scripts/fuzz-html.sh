#!/bin/sh
# Fuzzes the HTML sanitiser of the output methods for a bounded time (default
# 60 seconds) with clang's libFuzzer and AddressSanitizer. Not part of the
# build or of CI.
#   scripts/fuzz-html.sh [seconds] [extra libFuzzer options...]
# Crashing inputs are left in the working directory as crash-*; the corpus
# grown during the run lives in a temporary directory, seeded with a few
# hostile links and attributes.
set -eu
. "$(dirname "$0")/fuzz-common.sh"
[ $# -gt 0 ] && shift
"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined $includes \
    "$here/fuzz/html_fuzz.cpp" "$(src Oakvane/Locale/Phrasemaker/Utils/HTML.cpp)" "$(src JSON/Unicode.cpp)" \
    -o "$work/html_fuzz"
mkdir "$work/corpus" "$work/seeds"
n=0
for seed in 'javascript:alert(1)\0Click\0HREF\0javascript:x' '&#x6A;avascript&colon;x\0onclick\0x\0ONLOAD\0y' \
    'https://ok.example/\0title\0a"b\0Title\0c\0rel\0opener\0target\0_self' 'jav&Tab;ascript:x\0src\0x\0SRC\0y' \
    '/p?a=1&b=2\0data-x\0&quot;\0xml:lang\0en'; do
    n=$((n + 1))
    printf "\\$(printf '%03o' $n)$seed" >"$work/seeds/$n"
done
"$work/html_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 "$@" "$work/corpus" "$work/seeds"
