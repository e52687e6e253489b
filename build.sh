#!/usr/bin/env bash
# Builds yuxa-setup.exe (and the uninstaller it carries) on Debian.
#   ./build.sh [--app FILE] [--icon FILE] [--url URL] [--build-dir DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

app= icon=$here/assets/yuxa.ico url=https://www.yuxa.example/ build=$here/build
usage() { sed -n '2,3p' "$0" | sed 's/^# \{0,3\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
    case $1 in
        --app) [ $# -ge 2 ] || usage; app=$(realpath -m -- "$2"); shift 2 ;;
        --icon) [ $# -ge 2 ] || usage; icon=$(realpath -m -- "$2"); shift 2 ;;
        --url) [ $# -ge 2 ] || usage; url=$2; shift 2 ;;
        --build-dir) [ $# -ge 2 ] || usage; build=$(realpath -m -- "$2"); shift 2 ;;
        -h|--help) usage ;;
        *) echo "build.sh: unknown option: $1" >&2; usage ;;
    esac
done

source "$here/tools/deps.sh"
need_packages cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64

# Every input is passed each time, so that a value from an earlier run never lingers in the cache.
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF \
      -DYUXA_APP_IMAGE="$app" -DYUXA_SETUP_ICON="$icon" -DYUXA_HOME_URL="$url" >/dev/null
cmake --build "$build" --target yuxa-setup -j"$(nproc)"

for exe in yuxa-setup.exe yuxa-uninstall.exe; do
    printf '%s\t%s bytes\n' "$build/$exe" "$(stat -c %s "$build/$exe")"
done
