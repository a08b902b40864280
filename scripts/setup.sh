#!/usr/bin/env bash
# Installs the Debian packages the build, tests and benchmarks need.
# Installs only what is missing; runs apt-get update once, and only then.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config git
  libssl-dev libcurl4-openssl-dev libicu-dev libcdb-dev libidn2-dev
  publicsuffix libpcre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev rapidjson-dev libsimdjson-dev libexpat1-dev hyperfine valgrind
  clang-14 libclang-rt-14-dev lld
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
