#!/usr/bin/env bash
# The Windows test package under another Debian release's Wine (Debian 13 unless told): a root
# made with debootstrap from Debian's archive and kept under the build folder, Wine installed
# in it by tools/deps.sh as on the build machine, and the whole package run there through
# cmd.exe, as on Windows, ending with the package's closing line. Not part of ./test.sh: the
# first run downloads some hundred MB, and every case of the package runs.
#   tests/other-debian.sh [--build-dir DIR] [--suite NAME] [--mirror URL] [GTEST-FILTER]
# Exit code: the package's (0 none failed, 1 a failure, 2 nothing ran), or 2 when the root or
# the package could not be made. Needs root: debootstrap, chroot and the mounts inside it.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-test suite=trixie mirror= filter=
usage="usage: tests/other-debian.sh [--build-dir DIR] [--suite NAME] [--mirror URL] [GTEST-FILTER]"
while [ $# -gt 0 ]; do
    case $1 in
        --build-dir|--suite|--mirror)
            [ $# -ge 2 ] || { echo "other-debian: $1 needs a value" >&2; echo "$usage" >&2; exit 2; }
            case $1 in
                --build-dir) build=$(realpath -m -- "$2") ;;
                --suite) suite=$2 ;;
                --mirror) mirror=$2 ;;
            esac
            shift 2 ;;
        -h|--help) echo "$usage"; exit 0 ;;
        -*) echo "other-debian: unknown option $1" >&2; echo "$usage" >&2; exit 2 ;;
        *) filter=$1; shift ;;
    esac
done
[ "$(id -u)" -eq 0 ] || { echo "other-debian: needs root (debootstrap, chroot, mounts)" >&2; exit 2; }
source "$here/tools/deps.sh"
need_packages debootstrap || exit 2

root=$build/other-debian/$suite
stamp=$root/.yuxa-root-ready

# Runs COMMAND... inside the root with /proc and /dev mounted in a mount namespace of its own,
# so that the mounts go when it ends, whatever way it ends.
in_root() {
    unshare --mount --propagation private --fork "$@"
}
root_shell() {
    local net=$1
    shift
    in_root $net bash -c 'root=$1; shift
        mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" && mount -t sysfs sysfs "$root/sys" &&
            exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb "$@"' \
        root-shell "$root" "$@"
}

# The root: made once and kept; a root that a cut-short run left half-made is made again.
if [ ! -e "$stamp" ]; then
    rm -rf "$root"
    mkdir -p "$root"
    echo "other-debian: making a Debian $suite root in $root (some minutes)"
    # Without a mirror, debootstrap takes Debian's own archive.
    if ! debootstrap --variant=minbase "$suite" "$root" ${mirror:+"$mirror"} >"$build/other-debian/$suite.log" 2>&1; then
        echo "other-debian: debootstrap failed; see $build/other-debian/$suite.log" >&2
        exit 2
    fi
    mkdir -p "$root/yuxa/tools"
    cp "$here/tools/deps.sh" "$here/tools/wine-env.sh" "$root/yuxa/tools/"
    echo "other-debian: installing Wine in the root (tools/deps.sh)"
    root_shell "" bash -c 'source /yuxa/tools/deps.sh && need_wine' || {
        echo "other-debian: Wine could not be installed in the root" >&2
        exit 2
    }
    touch "$stamp"
fi
echo "other-debian: $(root_shell "" sh -c '. /etc/os-release; echo "$PRETTY_NAME"'), $(root_shell "" sh -c 'wine --version 2>/dev/null || wine64 --version')"

# The package as built, made first when missing.
if [ ! -e "$build/windows-tests/yuxa-test-run.exe" ]; then
    "$here/test.sh" --build-dir "$build" --package || exit 2
fi
rm -rf "$root/yuxa/windows-tests" "$root/yuxa/results"
cp -r "$build/windows-tests" "$root/yuxa/windows-tests" || exit 2
rm -rf "$root/yuxa/windows-tests/results"
cp "$here/tools/deps.sh" "$here/tools/wine-env.sh" "$root/yuxa/tools/"

# Inside, with no network (a namespace of its own): a prefix and an Xvfb of its own, made and
# started by the same harness as the build machine's, then run-tests.cmd in the package folder.
cat >"$root/yuxa/run.sh" <<'RUN'
source /yuxa/tools/wine-env.sh
wine_setup /yuxa/session || exit 2
trap wine_session_stop EXIT
wine_session_start || exit 2
cd /yuxa/windows-tests || exit 2
"$WINE" cmd /c run-tests.cmd 'Z:\yuxa\results' "$1"
RUN
root_shell --net bash /yuxa/run.sh "$filter" 2>&1 | sed -u 's/\r$//'
code=${PIPESTATUS[0]}
echo "other-debian: reports in $root/yuxa/results; exit code $code"
# The package's closing line, last, as the package printed it.
tail -n 1 "$root/yuxa/results/summary.txt" 2>/dev/null | sed 's/\r$//'
exit "$code"
