#!/usr/bin/env bash
# Times the silent install and uninstall under Wine against the copy limit, a plain reference
# program and an equivalent NSIS installer; times each step of a first install; prints the
# table and writes it to docs/benchmarks.md; ends with the two ratios that guard the install's
# cost against their targets. bench/run.sh --help lists the options.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

usage_text="usage: bench/run.sh [--runs N] [--pairs N] [--steps N] [--ratios | --steps-only] [--build-dir DIR] [--no-doc]
Builds into DIR (build-bench/ unless given), times each case N times with hyperfine (--runs,
10 unless given), runs the alternating pairs of our install and its peers (--pairs, 30), times
each step of a first install (--steps, 20) and writes the table to docs/benchmarks.md unless
--no-doc. --ratios runs the pairs alone and writes nothing; --steps-only times the steps alone,
prints their table and writes nothing. The last lines give the first
install against the plain reference and against NSIS, each with its target; the exit status
is 1 when either target is missed."
usage() { printf '%s\n' "$usage_text" >&2; exit 2; }
runs=10 pairs=30 steps=20 ratios_only= steps_only= build=$here/build-bench doc=$here/docs/benchmarks.md
while [ $# -gt 0 ]; do
    case $1 in
        --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
        --pairs) [ $# -ge 2 ] || usage; pairs=$2; shift 2 ;;
        --steps) [ $# -ge 2 ] || usage; steps=$2; shift 2 ;;
        --ratios) ratios_only=1 doc=; shift ;;
        --steps-only) steps_only=1 doc=; shift ;;
        --build-dir) [ $# -ge 2 ] || usage; build=$(realpath -m -- "$2"); shift 2 ;;
        --no-doc) doc=; shift ;;
        -h|--help) printf '%s\n' "$usage_text"; exit 0 ;;
        *) echo "run.sh: unknown option: $1" >&2; usage ;;
    esac
done
command_line="bench/run.sh --runs $runs --pairs $pairs --steps $steps"

source "$here/tools/deps.sh"
need_packages hyperfine nsis time python3 g++-mingw-w64-x86-64-posix
need_wine

# The client image: the trivial program, padded to the real client's size.
app_bytes=73311232
out=$build/bench
mkdir -p "$out"
x86_64-w64-mingw32-gcc -Os -s -mwindows -o "$out/trivial.exe" "$here/bench/trivial.c"
x86_64-w64-mingw32-gcc -Os -s -mwindows -municode -o "$out/reference.exe" "$here/bench/reference.c" -lole32 -luuid
[ "$(stat -c %s "$out/YUXA.exe" 2>/dev/null)" = "$app_bytes" ] ||
    python3 "$here/bench/make-app-image.py" "$out/trivial.exe" "$out/YUXA.exe" "$app_bytes"
app=$out/YUXA.exe

echo "building the setup with the $app_bytes-byte image..." >&2
"$here/build.sh" --app "$app" --build-dir "$build" >/dev/null
setup=$build/yuxa-setup.exe
# The same setup with a timer at each step, for the table of steps.
timed_setup=$build/yuxa-setup-timed.exe
[ -n "$ratios_only" ] || cmake --build "$build" --target yuxa-setup-timed -j"$(nproc)" >/dev/null

echo "building the NSIS installers..." >&2
# The peer registers the same home page as the setup: the build's own setting.
home_url=$(sed -n 's/^YUXA_HOME_URL:STRING=//p' "$build/CMakeCache.txt")
nsis() {
    makensis -V1 -INPUTCHARSET UTF8 "-DAPP_IMAGE=$app" "-DHOME_URL=$home_url" "-DOUTFILE=$out/$1" "${@:2}" \
             "$here/bench/peer.nsi"
}
nsis nsis-store.exe -DSTORE
if [ -z "$ratios_only$steps_only" ]; then
    nsis nsis-store-nocrc.exe -DSTORE -DNOCRC
    nsis nsis-zlib.exe
fi

source "$here/tools/wine-env.sh"
wine_setup "$build"
trap wine_session_stop EXIT
wine_session_start

# The user's folders inside the prefix, as Unix paths.
winpath() { "$WINE" winepath.exe -u "$1" 2>/dev/null | tr -d '\r'; }
windows_path() { "$WINE" winepath.exe -w "$1" 2>/dev/null | tr -d '\r'; }
mapfile -t folders < <("$WINE" cmd.exe /c 'echo %LOCALAPPDATA%&echo %USERPROFILE%&echo %APPDATA%&echo %TEMP%' | tr -d '\r')
export INSTALL_DIR=$(winpath "${folders[0]}\\Programs\\YUXA")
export DESKTOP_LINK=$(winpath "${folders[1]}\\Desktop\\YUXA 客户端.lnk")
export MENU_DIR=$(winpath "${folders[2]}\\Microsoft\\Windows\\Start Menu\\Programs\\YUXA")
export TEMP_DIR=$(winpath "${folders[3]}")
export COPY_TARGET=$(winpath 'C:\yuxa-copy.exe')
export WINE SETUP=$setup APP=$app OUT=$out
app_windows=$(windows_path "$app")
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
# The time now in microseconds, read without starting a process.
now_us() { local t=$EPOCHREALTIME; printf '%s' "${t//[^0-9]/}"; }
# Runs a program, its output kept in run.log; a failure stops the benchmark with that log.
run_logged() {
    local status=0
    "$@" >"$out/run.log" 2>&1 || status=$?
    [ "$status" = 0 ] || { echo "error: $* failed (exit status $status):" >&2; cat "$out/run.log" >&2; return 1; }
}

if [ -z "$ratios_only$steps_only" ]; then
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
    rm -f "$COPY_TARGET"
fi

if [ -z "$ratios_only" ]; then
    # Each phase of a first install, from the marks of the timed build (bench/timed_setup.cpp)
    # and of the reference, run in turn: a line before the start and one after the end of each
    # run, the marks of the run between them.
    echo "== steps of a first install ($steps runs each of the timed setup and the reference)" >&2
    step_run() {
        local file=$out/steps-$1.tsv marks
        shift
        marks=$(windows_path "$file")
        reset_state
        sync
        printf 'launched\t%s\n' "$(now_us)" >>"$file"
        YUXA_STEP_TIMES=$marks run_logged "$@"
        printf 'exited\t%s\n' "$(now_us)" >>"$file"
    }
    step_runs() {
        step_run ours "$WINE" "$timed_setup" --silent --no-run
        step_run reference "$WINE" "$out/reference.exe" "$app_windows"
    }
    step_runs  # a warm-up, unrecorded
    rm -f "$out/steps-ours.tsv" "$out/steps-reference.tsv"
    for ((i = 1; i <= steps; i++)); do step_runs; done
    if [ -n "$steps_only" ]; then
        reset_state
        echo "measured on $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
        python3 "$here/bench/steps.py" "$out/steps-ours.tsv" "$out/steps-reference.tsv"
        exit 0
    fi
fi

# Our install and a peer's, one after the other, in alternating order; each pair gives one
# ratio. A shared machine's load drifts, and shifts both runs of a pair alike. Each run starts
# as its hyperfine case would, after its preparation and a sync, and is timed alone, with no
# shell around the program. pairs.tsv gets one line a run: pair, round, side, microseconds.
reference=$out/reference.exe
timed_run() {
    local pair=$1 side=$2 start end
    shift 2
    sync
    start=$(now_us)
    run_logged "$@"
    end=$(now_us)
    printf '%s\t%s\t%s\t%s\n' "$pair" "$round" "$side" "$((end - start))" >>"$out/pairs.tsv"
}
ours_fresh() { reset_state; timed_run "$1" ours "$WINE" "$setup" --silent --no-run; }
reference_fresh() { reset_state; timed_run reference peer "$WINE" "$reference" "$app_windows"; }
nsis_fresh() { reset_state; timed_run nsis peer "$WINE" "$out/nsis-store.exe" /S; }
ours_again() {
    reset_state
    run_logged "$WINE" "$setup" --silent --no-run
    timed_run reinstall ours "$WINE" "$setup" --silent --no-run
}
reference_again() {
    reset_state
    run_logged "$WINE" "$reference" "$app_windows"
    timed_run reinstall peer "$WINE" "$reference" --replace "$app_windows"
}
# Ours first in odd rounds, the peer first in even ones.
pair() { if ((round % 2)); then $1; $2; else $2; $1; fi; }
run_pairs() {
    pair "ours_fresh reference" reference_fresh
    pair "ours_fresh nsis" nsis_fresh
    pair ours_again reference_again
}
echo "== $pairs alternating pairs: our install and the plain reference, NSIS uncompressed; reinstalls" >&2
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
round=0  # a warm-up of each program, unrecorded
run_pairs
rm -f "$out/pairs.tsv"
for ((round = 1; round <= pairs; round++)); do run_pairs; done
reset_state

conditions="$(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')), load average $load_before before the pairs and $(cut -d' ' -f1-3 /proc/loadavg) at the end; $(uname -sr); $("$WINE" --version); $(stat -f -c %T "$out") file system"
if [ -z "$ratios_only" ]; then
    uninstaller_bytes=$(stat -c %s "$build/yuxa-uninstall.exe")
    table=$(python3 "$here/bench/table.py" "$out" "$runs" "$app_bytes" "$setup" "$uninstaller_bytes" \
                    "$out/nsis-store.exe" "$nsis_uninstaller_bytes" "$command_line" "$conditions")
    echo "$table"
    if [ -n "$doc" ]; then
        mkdir -p "$(dirname "$doc")"
        printf '%s\n' "$table" >"$doc"
        echo "written to ${doc#"$here"/}" >&2
    fi
fi
echo "measured on $conditions"
python3 "$here/bench/pairs.py" "$out/pairs.tsv"
