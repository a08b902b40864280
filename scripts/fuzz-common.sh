# Sourced by the fuzz scripts that compile sources of lib/ directly: the run's
# time, the compiler, a work directory removed at the end, and where sources
# and headers are (under lib/<layer>/, each layer's folder an include root).
seconds=${1:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
cxx=${CXX_FUZZ:-clang++-14}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
layers="base system locking services https connection"
src() { for d in $layers; do [ -f "$here/lib/$d/Velora/$1" ] && echo "$here/lib/$d/Velora/$1"; done; }
includes=$(for d in $layers; do printf -- '-I%s ' "$here/lib/$d"; done)
