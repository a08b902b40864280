#!/usr/bin/env bash
# The whole test suite: a normal build and a second one under AddressSanitizer
# and UndefinedBehaviorSanitizer. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

JOBS=${JOBS:-$(nproc)}
status=0

run_suite() {
  local dir=$1; shift
  echo "==> configure $dir"
  cmake -S . -B "$dir" -G Ninja -DVELORA_WERROR=ON "$@" >/dev/null
  echo "==> build $dir"
  cmake --build "$dir" -j "$JOBS"
  echo "==> test $dir"
  if ! ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --timeout 900; then
    status=1
  fi
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVELORA_SANITIZE=ON

if ((status)); then
  echo "test: FAILED"
else
  echo "test: all suites passed"
fi
exit $status
