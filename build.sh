#!/usr/bin/env bash
# Builds yuxa-setup.exe (and the uninstaller it carries) on Debian; ./build.sh --help lists the options.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage_text="usage: ./build.sh [--app FILE] [--icon FILE] [--url URL] [--version X.Y[.Z[.W]]] [--build-dir DIR]
                  [--sign-pkcs12 FILE | --sign-cert FILE --sign-key FILE
                   | --sign-pkcs11-module MODULE --sign-key pkcs11:URI --sign-cert FILE
                   | --sign-command CMD [--sign-cert FILE]]
                  [--sign-password-file FILE | --sign-password-env NAME] [--timestamp-url URL]
                  [--download-url URL [--package-id ID] [--license TEXT] [--short-description TEXT]]
Builds DIR/yuxa-setup.exe (DIR is build/ unless given) and prints the sizes. Without --app the
setup carries the bundled sample client; an input not given takes its default from
CMakeLists.txt (the icon, the home page, the version 1.0.0, the package manifest's texts).
--version sets the version the install registers (DisplayVersion). --download-url, the
https:// address the published setup will have, also writes the Windows package manager's
manifest of the final (signed) setup to DIR/winget/. The signing options sign both programs with
a PKCS#12 file, a key file, a key on a token (its PKCS#11 module and an RFC 7512 pkcs11: URI; the
PIN from --sign-password-file or --sign-password-env), or a command that signs the file whose path
it gets as its last argument; the build then checks each signature (docs/publishing.md: Signing)."
usage() { printf '%s\n' "$usage_text" >&2; exit 2; }

# These stay unset until given: the project's defaults apply then.
unset icon url version download_url package_id license short_description
app= build=$here/build
pkcs12= cert= key= pkcs11_module= sign_command= password_file= password_env= timestamp_url=
while [ $# -gt 0 ]; do
    case $1 in
        --app) [ $# -ge 2 ] || usage; app=$(realpath -m -- "$2"); shift 2 ;;
        --icon) [ $# -ge 2 ] || usage; icon=$(realpath -m -- "$2"); shift 2 ;;
        --url) [ $# -ge 2 ] || usage; url=$2; shift 2 ;;
        --version) [ $# -ge 2 ] || usage; version=$2; shift 2 ;;
        --download-url) [ $# -ge 2 ] || usage; download_url=$2; shift 2 ;;
        --package-id) [ $# -ge 2 ] || usage; package_id=$2; shift 2 ;;
        --license) [ $# -ge 2 ] || usage; license=$2; shift 2 ;;
        --short-description) [ $# -ge 2 ] || usage; short_description=$2; shift 2 ;;
        --build-dir) [ $# -ge 2 ] || usage; build=$(realpath -m -- "$2"); shift 2 ;;
        --sign-pkcs12) [ $# -ge 2 ] || usage; pkcs12=$(realpath -m -- "$2"); shift 2 ;;
        --sign-cert) [ $# -ge 2 ] || usage; cert=$(realpath -m -- "$2"); shift 2 ;;
        --sign-key)
            [ $# -ge 2 ] || usage
            case $2 in pkcs11:*) key=$2 ;; *) key=$(realpath -m -- "$2") ;; esac
            shift 2 ;;
        --sign-pkcs11-module) [ $# -ge 2 ] || usage; pkcs11_module=$(realpath -m -- "$2"); shift 2 ;;
        --sign-command) [ $# -ge 2 ] || usage; sign_command=$2; shift 2 ;;
        --sign-password-file) [ $# -ge 2 ] || usage; password_file=$(realpath -m -- "$2"); shift 2 ;;
        --sign-password-env) [ $# -ge 2 ] || usage; password_env=$2; shift 2 ;;
        --timestamp-url) [ $# -ge 2 ] || usage; timestamp_url=$2; shift 2 ;;
        -h|--help) printf '%s\n' "$usage_text"; exit 0 ;;
        *) echo "build.sh: unknown option: $1" >&2; usage ;;
    esac
done

source "$here/tools/deps.sh"
need_packages cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
if [ -n "$pkcs12$cert$key$pkcs11_module$sign_command" ]; then
    need_packages openssl
    need_osslsigncode
fi
if [ -n "$pkcs11_module" ]; then
    # osslsigncode reaches a token through OpenSSL's pkcs11 engine.
    need_packages libengine-pkcs11-openssl
fi

# Nothing in the executables depends on the time; the fixed value pins any tool that would stamp it.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || echo 1)}
export SOURCE_DATE_EPOCH

# Every input is passed each time, so that a value from an earlier run never lingers in the
# cache; one not given is unset (-U), and the project's default takes its place.
inputs=(-DYUXA_APP_IMAGE="$app")
if [ -n "${icon+given}" ]; then inputs+=(-DYUXA_SETUP_ICON="$icon"); else inputs+=(-UYUXA_SETUP_ICON); fi
if [ -n "${url+given}" ]; then inputs+=(-DYUXA_HOME_URL="$url"); else inputs+=(-UYUXA_HOME_URL); fi
if [ -n "${version+given}" ]; then inputs+=(-DYUXA_VERSION="$version"); else inputs+=(-UYUXA_VERSION); fi
if [ -n "${download_url+given}" ]; then inputs+=(-DYUXA_DOWNLOAD_URL="$download_url"); else inputs+=(-UYUXA_DOWNLOAD_URL); fi
if [ -n "${package_id+given}" ]; then inputs+=(-DYUXA_PACKAGE_ID="$package_id"); else inputs+=(-UYUXA_PACKAGE_ID); fi
if [ -n "${license+given}" ]; then inputs+=(-DYUXA_LICENSE="$license"); else inputs+=(-UYUXA_LICENSE); fi
if [ -n "${short_description+given}" ]; then
    inputs+=(-DYUXA_SHORT_DESCRIPTION="$short_description")
else
    inputs+=(-UYUXA_SHORT_DESCRIPTION)
fi
targets=(yuxa-setup)
[ -n "${download_url:-}" ] && targets+=(yuxa-winget-manifest)
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF "${inputs[@]}" \
      -DYUXA_SIGN_PKCS12="$pkcs12" -DYUXA_SIGN_CERT="$cert" -DYUXA_SIGN_KEY:STRING="$key" \
      -DYUXA_SIGN_PKCS11_MODULE="$pkcs11_module" -DYUXA_SIGN_COMMAND:STRING="$sign_command" \
      -DYUXA_SIGN_PASSWORD_FILE="$password_file" -DYUXA_SIGN_PASSWORD_ENV="$password_env" \
      -DYUXA_SIGN_TIMESTAMP_URL="$timestamp_url" >/dev/null
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)"

for exe in yuxa-setup.exe yuxa-uninstall.exe; do
    printf '%s\t%s bytes\n' "$build/$exe" "$(stat -c %s "$build/$exe")"
done
if [ -n "${download_url:-}" ]; then
    printf '%s\n' "$build"/winget/*.yaml
fi
