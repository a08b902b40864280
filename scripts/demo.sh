#!/usr/bin/env bash
# The main job: builds the endpoint and runs it as its users would.
# Until the endpoint's requests land, that is the program's start-up switches:
# with no argument the run goes on to the (still empty) request handling.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target index_cgi

CGI=build/corvinex/docroot/cgi/orbitdeck/index.cgi
# Every fixed path of the program lives under this scratch installation root.
VELORA_ROOT=$(mktemp -d)
export VELORA_ROOT
trap 'rm -rf "$VELORA_ROOT"' EXIT

run() {
  echo "\$ index.cgi${*:+ $*}"
  local status=0
  "$CGI" "$@" || status=$?
  echo "(exit status $status)"
  echo
}

echo
run                 # no argument: the request handling (nothing yet), status 0
run --bincheck      # self-test: the runtime this program was built for
run --basemem       # memory report: the resident size of the process
run --unknown       # any other argument: the request handling, as with none
