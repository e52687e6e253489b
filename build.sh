#!/usr/bin/env bash
# Builds yuxa-setup.exe (and the uninstaller it carries) on Debian; ./build.sh --help lists the options.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage_text="usage: ./build.sh [--app FILE] [--icon FILE] [--url URL] [--build-dir DIR]
                  [--sign-pkcs12 FILE | --sign-cert FILE --sign-key FILE]
                  [--sign-password-file FILE | --sign-password-env NAME] [--timestamp-url URL]
Builds DIR/yuxa-setup.exe (DIR is build/ unless given) and prints the sizes. Without --app the
setup carries the bundled sample client; without --icon or --url, the defaults of
CMakeLists.txt apply (YUXA_SETUP_ICON, YUXA_HOME_URL)."
usage() { printf '%s\n' "$usage_text" >&2; exit 2; }

# icon and url stay unset until given: the project's defaults apply then.
unset icon url
app= build=$here/build
pkcs12= cert= key= password_file= password_env= timestamp_url=
while [ $# -gt 0 ]; do
    case $1 in
        --app) [ $# -ge 2 ] || usage; app=$(realpath -m -- "$2"); shift 2 ;;
        --icon) [ $# -ge 2 ] || usage; icon=$(realpath -m -- "$2"); shift 2 ;;
        --url) [ $# -ge 2 ] || usage; url=$2; shift 2 ;;
        --build-dir) [ $# -ge 2 ] || usage; build=$(realpath -m -- "$2"); shift 2 ;;
        --sign-pkcs12) [ $# -ge 2 ] || usage; pkcs12=$(realpath -m -- "$2"); shift 2 ;;
        --sign-cert) [ $# -ge 2 ] || usage; cert=$(realpath -m -- "$2"); shift 2 ;;
        --sign-key) [ $# -ge 2 ] || usage; key=$(realpath -m -- "$2"); shift 2 ;;
        --sign-password-file) [ $# -ge 2 ] || usage; password_file=$(realpath -m -- "$2"); shift 2 ;;
        --sign-password-env) [ $# -ge 2 ] || usage; password_env=$2; shift 2 ;;
        --timestamp-url) [ $# -ge 2 ] || usage; timestamp_url=$2; shift 2 ;;
        -h|--help) printf '%s\n' "$usage_text"; exit 0 ;;
        *) echo "build.sh: unknown option: $1" >&2; usage ;;
    esac
done

source "$here/tools/deps.sh"
need_packages cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
if [ -n "$pkcs12$cert$key" ]; then
    need_packages osslsigncode
fi

# Nothing in the executables depends on the time; the fixed value pins any tool that would stamp it.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || echo 1)}
export SOURCE_DATE_EPOCH

# Every input is passed each time, so that a value from an earlier run never lingers in the
# cache; one not given is unset (-U), and the project's default takes its place.
inputs=(-DYUXA_APP_IMAGE="$app")
if [ -n "${icon+given}" ]; then inputs+=(-DYUXA_SETUP_ICON="$icon"); else inputs+=(-UYUXA_SETUP_ICON); fi
if [ -n "${url+given}" ]; then inputs+=(-DYUXA_HOME_URL="$url"); else inputs+=(-UYUXA_HOME_URL); fi
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF "${inputs[@]}" \
      -DYUXA_SIGN_PKCS12="$pkcs12" -DYUXA_SIGN_CERT="$cert" -DYUXA_SIGN_KEY="$key" \
      -DYUXA_SIGN_PASSWORD_FILE="$password_file" -DYUXA_SIGN_PASSWORD_ENV="$password_env" \
      -DYUXA_SIGN_TIMESTAMP_URL="$timestamp_url" >/dev/null
cmake --build "$build" --target yuxa-setup -j"$(nproc)"

for exe in yuxa-setup.exe yuxa-uninstall.exe; do
    printf '%s\t%s bytes\n' "$build/$exe" "$(stat -c %s "$build/$exe")"
done
