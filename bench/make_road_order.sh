#!/usr/bin/env bash
# Writes corvinex/docroot/cgi/orbitdeck/index.order: the CGI's functions that
# its requests run (status in its three forms, a connect link, a disconnect),
# which the link places side by side so that a request touches few pages of
# the program. Run again after changes to the request's road; a name that no
# longer exists is skipped by the linker, a missing one only costs a page.
#   bash bench/make_road_order.sh
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORA_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-6}" --target index_cgi >/dev/null
CGI=$PWD/$BUILD/corvinex/docroot/cgi/orbitdeck/index.cgi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
python3 bench/endpoint_roots.py "$WORK" var/corvinex/orbit-deck var/velora/vault/authn/apikeys/corvinex 2

run() { # root method query
  env -i VELORA_ROOT="$WORK/$1" REMOTE_USER=root REQUEST_METHOD="$2" CONTENT_LENGTH=0 QUERY_STRING="$3" \
    /usr/bin/valgrind --tool=callgrind --demangle=no --compress-strings=no \
    --callgrind-out-file="$WORK/cg.$1.$2" "$CGI" >/dev/null 2>&1
}
run plain GET ''
run state GET ''
run token GET ''
run plain POST action=generate_link
run disconnect POST action=disconnect

python3 - "$WORK" "$CGI" corvinex/docroot/cgi/orbitdeck/index.order <<'PY'
import glob, sys
work, cgi, out = sys.argv[1:]
names, seen = [], set()
for path in sorted(glob.glob(f"{work}/cg.*")):
    ob = None
    for line in open(path):
        if line.startswith("ob="):
            ob = line[3:].strip()
        elif line.startswith("fn=") and ob == cgi:
            name = line[3:].strip()
            if name not in seen and not name.startswith("0x"):
                seen.add(name)
                names.append(name)
open(out, "w").write("\n".join(names) + "\n")
print(f"{out}: {len(names)} functions")
PY
