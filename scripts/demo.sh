#!/usr/bin/env bash
# The main job: builds the endpoint and runs it as its users would.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target index_cgi

CGI=build/corvinex/docroot/cgi/orbitdeck/index.cgi
echo "\$ index.cgi"
"$CGI"; echo "(exit status $?)"
