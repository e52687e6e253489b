# Installs the Debian packages and the locale that the build and the tests need.
# Sourced by ./build.sh and ./test.sh; functions return non-zero with a message on failure.

deps_apt_updated=${deps_apt_updated:-}

# True when commands can run as root: we are root, or sudo needs no password.
deps_can_root() {
    [ "$(id -u)" -eq 0 ] || { command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; }
}

deps_as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi
}

# need_packages PKG... — installs whichever of the given packages are not installed.
need_packages() {
    local pkg missing=()
    for pkg in "$@"; do
        if [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" != installed ]; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    if ! command -v apt-get >/dev/null 2>&1; then
        echo "error: missing packages: ${missing[*]} (apt-get not found; install them by hand)" >&2
        return 1
    fi
    if ! deps_can_root; then
        echo "error: missing packages: ${missing[*]} (need root or passwordless sudo to install them)" >&2
        return 1
    fi
    echo "installing: ${missing[*]}" >&2
    # -qq keeps apt quiet; errors still reach stderr.
    if [ -z "$deps_apt_updated" ]; then
        if ! deps_as_root apt-get -qq update >/dev/null; then
            echo "error: apt-get update failed; missing packages: ${missing[*]}" >&2
            return 1
        fi
        deps_apt_updated=1
    fi
    if ! deps_as_root env DEBIAN_FRONTEND=noninteractive \
            apt-get -qq install -y --no-install-recommends "${missing[@]}" >/dev/null; then
        echo "error: apt-get install failed for: ${missing[*]}" >&2
        return 1
    fi
}

# need_osslsigncode — osslsigncode 2.8 or later, whose verify knows -ignore-cdp and
# -ignore-timestamp and reports the leaf hash, which the check after signing uses. Debian 12
# ships 2.5; its backports carry 2.9, taken from there (backports are never preferred to the
# release, so nothing else changes). Later Debian releases ship a new enough one.
need_osslsigncode() {
    need_packages osslsigncode || return 1
    deps_osslsigncode_new_enough && return 0
    local codename
    codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
    if [ "$codename" != bookworm ] || ! deps_can_root; then
        echo "error: osslsigncode 2.8 or later is needed, found $(dpkg-query -W -f='${Version}' osslsigncode)" >&2
        return 1
    fi
    echo "installing: osslsigncode from bookworm-backports" >&2
    echo "deb http://deb.debian.org/debian bookworm-backports main" |
        deps_as_root tee /etc/apt/sources.list.d/yuxa-bookworm-backports.list >/dev/null &&
        deps_as_root apt-get -qq update >/dev/null &&
        deps_as_root env DEBIAN_FRONTEND=noninteractive \
            apt-get -qq install -y --no-install-recommends -t bookworm-backports osslsigncode >/dev/null &&
        deps_osslsigncode_new_enough ||
        { echo "error: could not install osslsigncode 2.8 or later from bookworm-backports" >&2; return 1; }
}

deps_osslsigncode_new_enough() {
    dpkg --compare-versions "$(dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null)" ge 2.8
}

# need_zh_locale — makes sure the glibc locale zh_CN.UTF-8 exists, generating it if missing.
need_zh_locale() {
    locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8' && return 0

    need_packages locales || { echo "error: cannot generate locale zh_CN.UTF-8 without package locales" >&2; return 1; }
    if ! deps_can_root; then
        echo "error: locale zh_CN.UTF-8 is missing (need root or passwordless sudo to generate it)" >&2
        return 1
    fi
    if grep -q '^# *zh_CN\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
        deps_as_root sed -i 's/^# *\(zh_CN\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    elif ! grep -q '^zh_CN\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
        echo 'zh_CN.UTF-8 UTF-8' | deps_as_root tee -a /etc/locale.gen >/dev/null
    fi
    deps_as_root locale-gen >/dev/null || { echo "error: locale-gen failed to generate zh_CN.UTF-8" >&2; return 1; }
    if ! locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8'; then
        echo "error: locale zh_CN.UTF-8 still missing after locale-gen" >&2
        return 1
    fi
}

# need_wine — Wine with Xvfb and what Wine loads at run time: its X11 driver's extension
# libraries and font rendering are only recommended by libwine, so a plain
# --no-install-recommends install would leave them out.
need_wine() {
    need_packages wine wine64 xvfb x11-utils xauth fonts-wine fonts-wqy-microhei libfreetype6 libfontconfig1 \
                  libxrender1 libxrandr2 libxcursor1 libxi6 libxinerama1 libxcomposite1 libxfixes3 &&
        need_zh_locale
}

# need_npm_package PREFIX NAME@VERSION — installs that exact npm package under PREFIX/node_modules
# (with Node.js and npm from Debian when the machine has no npm).
need_npm_package() {
    local prefix=$1 spec=$2 name=${2%@*} version=${2##*@}
    if command -v node >/dev/null 2>&1 &&
        [ "$(node -p "require('$prefix/node_modules/$name/package.json').version" 2>/dev/null)" = "$version" ]; then
        return 0
    fi
    if ! command -v npm >/dev/null 2>&1; then
        need_packages nodejs npm || return 1
    fi
    mkdir -p "$prefix" && [ -f "$prefix/package.json" ] || echo '{"private": true}' >"$prefix/package.json"
    echo "installing: $spec (npm)" >&2
    if ! npm install --prefix "$prefix" --no-audit --no-fund --save-exact "$spec" >/dev/null; then
        echo "error: npm install $spec failed" >&2
        return 1
    fi
}
