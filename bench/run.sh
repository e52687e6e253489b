#!/usr/bin/env bash
# Times the silent install and uninstall under Wine against the copy limit, a plain reference
# program and an equivalent NSIS installer, with a client of the real client's size (73 MB) and
# of a large one (300 MiB); times each step of a first install and the window's first
# appearance at both sizes; prints the table and writes it to docs/benchmarks.md; ends with the
# targets that guard the install's cost. bench/run.sh --help lists the options.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

usage_text="usage: bench/run.sh [--runs N] [--pairs N] [--steps N] [--ratios | --steps-only] [--build-dir DIR] [--no-doc]
Builds into DIR (build-bench/ unless given) one setup a client size, times each case N times
with hyperfine (--runs, 10 unless given), runs the alternating pairs of our install and its
peers at each size (--pairs, 30), times each step of a first install and the window's first
appearance at each size (--steps, 20) and writes the table to docs/benchmarks.md unless
--no-doc. --ratios runs the pairs alone and writes nothing; --steps-only times the steps alone,
prints their tables and writes nothing. The last lines give, at each size, the first install
against the plain reference (wall and processor time) and its peak memory beside the
reference's, and at 73 MB against NSIS, each guarded one with its target; the exit status is 1
when a target is missed."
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

# The client images: the trivial program, padded to the real client's size and to the size of
# a large client. Each size has a build of its own.
sizes=("73 MB" "300 MiB") size_bytes=(73311232 314572800) size_keys=(73MB 300MiB)
out=$build/bench
mkdir -p "$out"
x86_64-w64-mingw32-gcc -Os -s -mwindows -o "$out/trivial.exe" "$here/bench/trivial.c"
x86_64-w64-mingw32-gcc -Os -s -mwindows -municode -o "$out/reference.exe" "$here/bench/reference.c" -lole32 -luuid -lpsapi
x86_64-w64-mingw32-gcc -Os -s -municode -o "$out/first-window.exe" "$here/bench/first-window.c"
for i in 0 1; do
    key=${size_keys[$i]}
    [ "$(stat -c %s "$out/YUXA-$key.exe" 2>/dev/null)" = "${size_bytes[$i]}" ] ||
        python3 "$here/bench/make-app-image.py" "$out/trivial.exe" "$out/YUXA-$key.exe" "${size_bytes[$i]}"
    echo "building the setup with the ${size_bytes[$i]}-byte image..." >&2
    "$here/build.sh" --app "$out/YUXA-$key.exe" --build-dir "$build/$key" >/dev/null
    # The same setup with a timer at each step, for the table of steps.
    [ -n "$ratios_only" ] || cmake --build "$build/$key" --target yuxa-setup-timed -j"$(nproc)" >/dev/null
done
app_bytes=${size_bytes[0]}
app=$out/YUXA-73MB.exe
setup=$build/73MB/yuxa-setup.exe

echo "building the NSIS installers..." >&2
# The peer registers the same home page as the setup: the build's own setting.
home_url=$(sed -n 's/^YUXA_HOME_URL:STRING=//p' "$build/73MB/CMakeCache.txt")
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

measure() { python3 "$here/bench/measure.py" "$@"; }
if [ -z "$ratios_only" ]; then
    # Each phase of a first install, from the marks of the timed build (bench/timed_setup.cpp)
    # and of the reference, run in turn: a line before the start and one after the end of each
    # run, the marks of the run between them.
    echo "== steps of a first install ($steps runs each of the timed setup and the reference, each size)" >&2
    step_run() {
        local file=$out/steps-$1.tsv marks
        shift
        marks=$(windows_path "$file")
        reset_state
        sync
        # Started straight from the shell: the marks around the run time the program alone.
        printf 'launched\t%s\n' "$(now_us)" >>"$file"
        YUXA_STEP_TIMES=$marks "$@" >"$out/run.log" 2>&1 || { cat "$out/run.log" >&2; exit 1; }
        printf 'exited\t%s\n' "$(now_us)" >>"$file"
    }
    for i in 0 1; do
        key=${size_keys[$i]} image=$(windows_path "$out/YUXA-${size_keys[$i]}.exe")
        step_runs() {
            step_run "$key-ours" "$WINE" "$build/$key/yuxa-setup-timed.exe" --silent --no-run
            step_run "$key-reference" "$WINE" "$out/reference.exe" "$image"
        }
        step_runs  # a warm-up, unrecorded
        rm -f "$out/steps-$key-ours.tsv" "$out/steps-$key-reference.tsv"
        for ((n = 1; n <= steps; n++)); do step_runs; done
    done
    if [ -n "$steps_only" ]; then
        reset_state
        echo "measured on $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
        for i in 0 1; do
            echo "${sizes[$i]} client:"
            python3 "$here/bench/steps.py" "$out/steps-${size_keys[$i]}-ours.tsv" "$out/steps-${size_keys[$i]}-reference.tsv" "${sizes[$i]}"
        done
        exit 0
    fi

    # The setup window's first appearance, from the start of the program, the two sizes in turn.
    echo "== the window's first appearance ($steps runs of each size)" >&2
    rm -f "$out/window.tsv"
    for ((n = 0; n <= steps; n++)); do
        for i in 0 1; do
            reset_state
            ms=$("$WINE" "$out/first-window.exe" "$(windows_path "$build/${size_keys[$i]}/yuxa-setup.exe")" | tr -d '\r') ||
                { echo "error: the setup window of the ${sizes[$i]} build did not come, or would not close" >&2; exit 1; }
            ((n == 0)) || printf '%s\t%s\n' "${sizes[$i]}" "$ms" >>"$out/window.tsv"
        done
    done
fi

# Our install and a peer's, one after the other, in alternating order; each pair gives one
# ratio of each time. A shared machine's load drifts, and shifts both runs of a pair alike. Each
# run starts as its hyperfine case would, after its preparation and a sync, and is timed alone
# (bench/measure.py): its wall time, its processor time and its peak memory. pairs.tsv gets one
# line a run: client size, pair, round, side, then those three.
reference=$out/reference.exe
timed_run() {
    local pair=$1 side=$2 table=$out/pairs.tsv
    shift 2
    ((round > 0)) || table=/dev/null
    sync
    measure "$table" "$out/run.log" "$size" "$pair" "$round" "$side" -- "$@"
}
quiet_run() { measure /dev/null "$out/run.log" -- "$@"; }
ours_fresh() { reset_state; timed_run "$1" ours "$WINE" "$size_setup" --silent --no-run; }
reference_fresh() { reset_state; timed_run reference peer "$WINE" "$reference" "$size_image"; }
nsis_fresh() { reset_state; timed_run nsis peer "$WINE" "$out/nsis-store.exe" /S; }
ours_again() {
    reset_state
    quiet_run "$WINE" "$size_setup" --silent --no-run
    timed_run reinstall ours "$WINE" "$size_setup" --silent --no-run
}
# The reference's reinstall: $1 the pair, $2 the side, $3 --durable (flushed) or --replace.
reference_again() {
    reset_state
    quiet_run "$WINE" "$reference" "$size_image"
    timed_run "$1" "$2" "$WINE" "$reference" "$3" "$size_image"
}
# Ours first in odd rounds, the peer first in even ones.
pair() { if ((round % 2)); then $1; $2; else $2; $1; fi; }
run_pairs() {
    pair "ours_fresh reference" reference_fresh
    [ "$size" != "73 MB" ] || pair "ours_fresh nsis" nsis_fresh
    pair ours_again "reference_again reinstall peer --durable"
    pair "reference_again flush ours --durable" "reference_again flush peer --replace"
}
echo "== $pairs alternating pairs of each size: our install and the plain reference, NSIS uncompressed; reinstalls" >&2
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
rm -f "$out/pairs.tsv"
for i in 0 1; do
    size=${sizes[$i]} size_setup=$build/${size_keys[$i]}/yuxa-setup.exe
    size_image=$(windows_path "$out/YUXA-${size_keys[$i]}.exe")
    round=0  # a warm-up of each program, unrecorded
    run_pairs
    for ((round = 1; round <= pairs; round++)); do run_pairs; done
done
reset_state

conditions="$(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')), load average $load_before before the pairs and $(cut -d' ' -f1-3 /proc/loadavg) at the end; $(uname -sr); $("$WINE" --version); $(stat -f -c %T "$out") file system"
if [ -z "$ratios_only" ]; then
    uninstaller_bytes=$(stat -c %s "$build/73MB/yuxa-uninstall.exe")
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
