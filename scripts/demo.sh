#!/usr/bin/env bash
# The main job: builds the OrbitDeck endpoint and runs it as its users would,
# against a scratch installation root: a status read, a connect link, the
# server connected by a live dashboard token, a status read that reports it, a
# disconnect and a final status read.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target index_cgi >/dev/null
CGI=$PWD/build/corvinex/docroot/cgi/orbitdeck/index.cgi

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/orbitdeck-demo.XXXXXX")
trap 'rm -rf "$ROOT"' EXIT
mkdir -p "$ROOT/usr/local/corvinex/logs" "$ROOT/var/log/corvinex"
echo "Scratch installation root: $ROOT"

# One request as the administration web server makes it, for the administrator.
request() { # method [body]
  local method=$1 body=${2:-}
  echo
  echo "\$ $method index.cgi ${body:+(body: $body)}"
  local status=0
  printf '%s' "$body" | env -i VELORA_ROOT="$ROOT" REMOTE_USER=root REQUEST_METHOD="$method" \
    CONTENT_LENGTH="${#body}" CONTENT_TYPE=application/x-www-form-urlencoded "$CGI" || status=$?
  echo
  echo "(exit status $status)"
}

echo
echo "== 1. Status of a server that is not connected"
request GET

echo
echo "== 2. A connect link for the administrator to open in OrbitDeck"
request POST action=generate_link
echo "Pending challenge file:"
ls -l "$ROOT/var/corvinex/orbit-deck/"

echo
echo "== 3. The dashboard connects the server: a live first-party API token of root"
TOKENS=$ROOT/var/velora/vault/authn/apikeys/corvinex
mkdir -p "$TOKENS"
chmod 0700 "$ROOT/var/velora/vault/authn/apikeys" "$TOKENS"
SECRET=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
DIGEST=$(printf '%s' "$SECRET" | sha512sum | cut -d' ' -f1)
printf '{"tokens":{"%s":{"name":"orbitdeck-connect","create_time":%s,"expires_at":null}}}' \
  "$DIGEST" "$(date +%s)" >"$TOKENS/root.json"
chmod 0600 "$TOKENS/root.json"
echo "Token store of root: $(sed "s/$DIGEST/<sha512 of the token>/" "$TOKENS/root.json")"

echo
echo "== 4. Status of the connected server"
request GET

echo
echo "== 5. Disconnect: the dashboard's tokens are revoked"
request POST action=disconnect
echo "Token store of root afterwards: $(cat "$TOKENS/root.json")"
echo "Accounting log: $(cat "$ROOT/var/log/corvinex/acct.log" 2>/dev/null || echo "(none)")"
echo "Files of the connection service: $(ls "$ROOT/var/corvinex/orbit-deck/" | tr "\n" " ")"

echo
echo "== 6. Final status"
request GET
