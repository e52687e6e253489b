#!/usr/bin/env bash
# Builds the setup and its tests, then runs every test under Wine (with Xvfb for windows).
#   ./test.sh [--build-dir DIR] [CTEST ARGUMENTS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

build=$here/build-test
if [ "${1:-}" = --build-dir ]; then
    [ $# -ge 2 ] || { echo "test.sh: --build-dir needs a folder" >&2; exit 2; }
    build=$(realpath -m -- "$2")
    shift 2
fi

source "$here/tools/deps.sh"
need_packages cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest \
              python3 imagemagick osslsigncode openssl
need_wine

cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=ON \
      -DYUXA_APP_IMAGE= -DYUXA_SETUP_ICON="$here/assets/yuxa.ico" -DYUXA_HOME_URL=https://www.yuxa.example/ >/dev/null
cmake --build "$build" -j"$(nproc)"

source "$here/tools/wine-env.sh"
wine_setup "$build"
trap wine_session_stop EXIT
wine_session_start
ctest --test-dir "$build" --output-on-failure -j2 "$@"
