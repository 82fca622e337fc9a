# Sourced by the build and test scripts.

# Every build (release, sanitizers with the fuzz targets, MinGW and the
# Windows dependencies) goes through ccache, with one cache under the user's
# cache folder whatever the machine's own ccache settings say. Paths below
# the checkout are hashed relative to it, so that a fresh clone in another
# folder reuses what an earlier one compiled.
vesk_checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/vesk-ccache"
export CCACHE_BASEDIR="$vesk_checkout"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=4G
unset CCACHE_DISABLE CCACHE_CONFIGPATH CCACHE_PREFIX CCACHE_RECACHE CCACHE_READONLY
mkdir -p "$CCACHE_DIR"

# timed NAME COMMAND...: runs COMMAND and prints how long it took to stderr,
# as "time: NAME 312 s". (Not as `COMMAND || ...`: that would turn off
# `set -e` inside the functions it calls.)
timed() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "time: $name $((SECONDS - start)) s" >&2
}

# The clang build in build-sanitize/ with AddressSanitizer and
# UndefinedBehaviorSanitizer: the sanitizer suite and the libFuzzer targets
# (scripts/fuzz) share its objects. Configures it; the arguments are the
# targets to build.
sanitize_build() {
  CC=clang CXX=clang++ cmake -S "$vesk_checkout" -B "$vesk_checkout/build-sanitize" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=address,undefined -DVESK_FUZZ=ON -DVESK_WERROR=ON >/dev/null
  cmake --build "$vesk_checkout/build-sanitize" --target "$@"
}
