#!/usr/bin/env bash
# Times the silent install and uninstall under Wine against the copy limit and an equivalent
# NSIS installer, prints one table and writes it to docs/benchmarks.md; bench/run.sh --help
# lists the options.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

usage_text="usage: bench/run.sh [--runs N] [--build-dir DIR] [--no-doc]
Builds into DIR (build-bench/ unless given), times each case N times (10 unless given) and
writes the table to docs/benchmarks.md unless --no-doc."
usage() { printf '%s\n' "$usage_text" >&2; exit 2; }
runs=10 build=$here/build-bench doc=$here/docs/benchmarks.md
while [ $# -gt 0 ]; do
    case $1 in
        --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
        --build-dir) [ $# -ge 2 ] || usage; build=$(realpath -m -- "$2"); shift 2 ;;
        --no-doc) doc=; shift ;;
        -h|--help) printf '%s\n' "$usage_text"; exit 0 ;;
        *) echo "run.sh: unknown option: $1" >&2; usage ;;
    esac
done
command_line="bench/run.sh --runs $runs"

source "$here/tools/deps.sh"
need_packages hyperfine nsis time python3 g++-mingw-w64-x86-64-posix
need_wine

# The client image: the trivial program, padded to the real client's size.
app_bytes=73311232
out=$build/bench
mkdir -p "$out"
x86_64-w64-mingw32-gcc -Os -s -mwindows -o "$out/trivial.exe" "$here/bench/trivial.c"
[ "$(stat -c %s "$out/YUXA.exe" 2>/dev/null)" = "$app_bytes" ] ||
    python3 "$here/bench/make-app-image.py" "$out/trivial.exe" "$out/YUXA.exe" "$app_bytes"
app=$out/YUXA.exe

echo "building the setup with the $app_bytes-byte image..." >&2
"$here/build.sh" --app "$app" --build-dir "$build" >/dev/null
setup=$build/yuxa-setup.exe

echo "building the NSIS installers..." >&2
# The peer registers the same home page as the setup: the build's own setting.
home_url=$(sed -n 's/^YUXA_HOME_URL:STRING=//p' "$build/CMakeCache.txt")
nsis() {
    makensis -V1 -INPUTCHARSET UTF8 "-DAPP_IMAGE=$app" "-DHOME_URL=$home_url" "-DOUTFILE=$out/$1" "${@:2}" \
             "$here/bench/peer.nsi"
}
nsis nsis-store.exe -DSTORE
nsis nsis-store-nocrc.exe -DSTORE -DNOCRC
nsis nsis-zlib.exe

source "$here/tools/wine-env.sh"
wine_setup "$build"
trap wine_session_stop EXIT
wine_session_start

# The user's folders inside the prefix, as Unix paths.
winpath() { "$WINE" winepath.exe -u "$1" 2>/dev/null | tr -d '\r'; }
mapfile -t folders < <("$WINE" cmd.exe /c 'echo %LOCALAPPDATA%&echo %USERPROFILE%&echo %APPDATA%&echo %TEMP%' | tr -d '\r')
export INSTALL_DIR=$(winpath "${folders[0]}\\Programs\\YUXA")
export DESKTOP_LINK=$(winpath "${folders[1]}\\Desktop\\YUXA 客户端.lnk")
export MENU_DIR=$(winpath "${folders[2]}\\Microsoft\\Windows\\Start Menu\\Programs\\YUXA")
export TEMP_DIR=$(winpath "${folders[3]}")
export COPY_TARGET=$(winpath 'C:\yuxa-copy.exe')
export WINE SETUP=$setup APP=$app OUT=$out
[ -n "$INSTALL_DIR" ] && [ -n "$TEMP_DIR" ] || { echo "error: cannot find the user's folders in $WINEPREFIX" >&2; exit 1; }

# Everything either installer leaves behind, so that the next run starts from nothing.
reset_state() {
    "$WINE" reg.exe delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\YUXA' /f >/dev/null 2>&1 || true
    rm -rf "$INSTALL_DIR" "$MENU_DIR" "$DESKTOP_LINK" "$TEMP_DIR"/~nsu*.tmp "$TEMP_DIR"/*YUXA.exe.old
}
# An uninstaller may hand its work to a copy of itself and return first: wait (at most 60 s).
wait_gone() {
    local i
    for ((i = 0; i < 12000; i++)); do [ -e "$1" ] || return 0; sleep 0.005; done
    echo "error: $1 is still there" >&2
    return 1
}
export -f reset_state wait_gone

# Our uninstall runs the way a deployment tool would run it: the registered QuietUninstallString.
reset_state
"$WINE" "$setup" --silent --no-run
# reg export writes UTF-16 whatever the console code page; the .reg format escapes \ and ".
"$WINE" reg.exe export 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\YUXA' 'C:\yuxa-entry.reg' /y >/dev/null
quiet=$(iconv -f UTF-16 -t UTF-8 "$(winpath 'C:\yuxa-entry.reg')" | tr -d '\r' |
        sed -n 's/^"QuietUninstallString"="\(.*\)"$/\1/p' | sed 's/\\\(.\)/\1/g')
rm -f "$(winpath 'C:\yuxa-entry.reg')"
[[ $quiet =~ ^\"([^\"]+)\"\ (.*)$ ]] || { echo "error: unexpected QuietUninstallString: $quiet" >&2; exit 1; }
export QUIET_EXE=${BASH_REMATCH[1]} QUIET_ARGS=${BASH_REMATCH[2]}
uninstaller_bytes=$(stat -c %s "$build/yuxa-uninstall.exe")
reset_state
"$WINE" "$out/nsis-store.exe" /S
nsis_uninstaller_bytes=$(stat -c %s "$INSTALL_DIR/卸载 YUXA.exe")

# name|prepare|command: each timed with hyperfine, then run once more under /usr/bin/time -v.
# sync before each run: otherwise a run waits for the write-back of the 73 MB the previous run left.
cases=(
    "cp|rm -f \"\$COPY_TARGET\"; sync|cp \"\$APP\" \"\$COPY_TARGET\""
    "trivial|true|\"\$WINE\" \"\$OUT/trivial.exe\""
    "fresh|reset_state; sync|\"\$WINE\" \"\$SETUP\" --silent --no-run"
    "reinstall|sync|\"\$WINE\" \"\$SETUP\" --silent --no-run"
    "uninstall|reset_state; \"\$WINE\" \"\$SETUP\" --silent --no-run; sync|\"\$WINE\" \"\$QUIET_EXE\" \$QUIET_ARGS; wait_gone \"\$INSTALL_DIR\""
    "nsis-store|reset_state; sync|\"\$WINE\" \"\$OUT/nsis-store.exe\" /S"
    "nsis-store-nocrc|reset_state; sync|\"\$WINE\" \"\$OUT/nsis-store-nocrc.exe\" /S"
    "nsis-zlib|reset_state; sync|\"\$WINE\" \"\$OUT/nsis-zlib.exe\" /S"
    "nsis-uninstall|reset_state; \"\$WINE\" \"\$OUT/nsis-store.exe\" /S; sync|\"\$WINE\" \"\$INSTALL_DIR/卸载 YUXA.exe\" /S; wait_gone \"\$INSTALL_DIR\""
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name prepare command <<<"$entry"
    echo "== $name" >&2
    hyperfine --shell bash --warmup 2 --runs "$runs" --prepare "$prepare" --export-json "$out/$name.json" \
              --style basic --command-name "$name" "$command" >&2
    bash -c "$prepare"
    /usr/bin/time -v -o "$out/$name.time" bash -c "$command"
done
reset_state
rm -f "$COPY_TARGET"

conditions="$(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')), load average $(cut -d' ' -f1-3 /proc/loadavg) at the end; $(uname -sr); $("$WINE" --version); $(stat -f -c %T "$out") file system"
table=$(python3 "$here/bench/table.py" "$out" "$runs" "$app_bytes" "$setup" "$uninstaller_bytes" \
                "$out/nsis-store.exe" "$nsis_uninstaller_bytes" "$command_line" "$conditions")
echo "$table"
if [ -n "$doc" ]; then
    mkdir -p "$(dirname "$doc")"
    printf '%s\n' "$table" >"$doc"
    echo "written to ${doc#"$here"/}" >&2
fi
