#!/usr/bin/env bash
# The Windows test package as a Windows user gets it: copied to C:\测试 包\ (a path with a
# blank and Chinese characters, away from the build folder) and run through cmd.exe, with
# nothing of the Linux harness around it but the Wine prefix and the display. The full suite
# runs through CTest already, so this runs one short case or two of each test program (the
# filter below); `run-tests.cmd` alone runs them all. A damaged package and a user who has YUXA
# must both end at once with a line that says why, changing nothing.
# The runner's own counting is checked with stand-ins for the test programs (FAKE_TESTS.exe,
# tests/fake_tests.cpp): one that crashes after its report and one that exits non-zero must
# count as failed, and the closing line must be the sum of the programs' lines.
#   tests/windows-package.sh BUILD_DIR FAKE_TESTS.exe
set -u
build=$1 fake=$2
source "$(dirname "$0")/../tools/wine-env.sh"
wine_setup "$build" || exit 1
package=$build/windows-tests
drive=$WINEPREFIX/drive_c
root=$drive/测试\ 包
filter='JoinPath.*:InstallSequence.*:Setup.SilentInstallWritesClientUninstallerAndRegistration'
filter+=':Uninstall.QuietUninstallStringRemovesEverythingButUserData:Uninstall.UninstallerStartedInItsOwnFolderRemovesIt'
filter+=':Ownership.UninstallRemovesTheInstallItBelongsTo:ProgressQueue.*:SteppedInstall.BarAndStatusFollowEachReport'
filter+=':Waits.UninstallerOpenedWithoutFlagsUninstalls:Interrupted.FailedFirstInstallLeavesNothing'
filter+=':Managed.MissingStartMenuFolderIsMade'
registration='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\YUXA'

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# run_package FOLDER [ARGS...]: run-tests.cmd through cmd.exe in C:\测试 包\FOLDER; sets out and code.
run_package() {
    local folder=$1
    shift
    out=$(cd "$root/$folder" && "$WINE" cmd /c run-tests.cmd "$@" 2>&1)
    code=$?
    out=${out//$'\r'/}
}

# The closing line that the programs' lines add up to ("N passed, N failed[, N skipped]").
sum_of_programs() {
    awk -F'[:,;] *' '/^yuxa-[a-z0-9-]+\.exe: [0-9]+ passed, [0-9]+ failed/ {
            for (i = 2; i <= NF; ++i) { split($i, word, " "); if (word[2] == "passed") p += word[1];
                                        else if (word[2] == "failed") f += word[1]; else if (word[2] == "skipped") s += word[1] }
        }
        END { printf "%d passed, %d failed", p, f; if (s) printf ", %d skipped", s; print "" }' <<<"$1"
}

# Nothing of this machine is compiled in: a program that named the build folder would still find
# it from the copy, so the runs below could not tell.
named=$(python3 - "$(cd "$build" && pwd -P)" "$package"/*.exe "$package"/*.dll <<'PY'
import pathlib, sys
unix = sys.argv[1]
forms = [unix.encode(), ("Z:" + unix.replace("/", "\\")).encode("utf-16-le")]
for program in sys.argv[2:]:
    data = pathlib.Path(program).read_bytes()
    if any(form in data for form in forms):
        print(pathlib.Path(program).name)
PY
)
[ -z "$named" ] || fail "these name the build folder: $named"

rm -rf "$root"
mkdir -p "$root"
cp -r "$package" "$root/windows-tests" || exit 1
rm -rf "$root/windows-tests/results"

# A damaged package: each case removes one file from a copy, and the run names it.
for missing in yuxa-setup-stepped.exe yuxa-test-run.exe; do
    rm -rf "$root/damaged"
    cp -r "$root/windows-tests" "$root/damaged"
    rm "$root/damaged/$missing"
    run_package damaged
    [ "$code" -ne 0 ] || fail "a package without $missing exited 0"
    grep -q "$missing is missing" <<<"$out" || fail "a package without $missing did not name it: $out"
    [ -e "$root/damaged/results" ] && fail "a package without $missing wrote results"
done
rm -rf "$root/damaged"

# The runner counts what each program did: a program that wrote its report and then crashed,
# or ended with another exit code than 0, has failed, and the closing line adds up every
# program's cases.
rm -rf "$root/fakes"
cp -r "$root/windows-tests" "$root/fakes"
for program in "$root/fakes"/yuxa-*-tests.exe; do cp "$fake" "$program"; done
export YUXA_FAKE_CRASH=yuxa-ui-tests.exe YUXA_FAKE_EXIT=yuxa-waits-tests.exe
run_package fakes
unset YUXA_FAKE_CRASH YUXA_FAKE_EXIT
[ "$code" -eq 1 ] || fail "with a program that crashed and one that failed the run exited $code, not 1"
for name in yuxa-ui-tests yuxa-waits-tests; do
    grep -Eq "^$name\.exe: [0-9]+ passed, [1-9][0-9]* failed" <<<"$out" || fail "$name.exe counted as passed: $out"
done
closing=$(printf '%s\n' "$out" | tail -n 1)
[ "$closing" = "$(sum_of_programs "$out")" ] || fail "the closing line is not the sum of the programs': $out"
rm -rf "$root/fakes"

# A filter that matches no case runs nothing: exit code 2 and a line that says so.
run_package windows-tests 'C:\测试 包\results' NoSuchSuite.NoSuchCase
[ "$code" -eq 2 ] || fail "a filter matching no case exited $code, not 2"
grep -q '^run-tests: no case ran: the filter NoSuchSuite.NoSuchCase matches none$' <<<"$out" ||
    fail "a filter matching no case did not say so: $out"
rm -rf "$root/results"

# A user who has YUXA: the run refuses before it changes anything.
"$WINE" reg add "$registration" /v DisplayName /d "YUXA 客户端" /f >/dev/null 2>&1 || fail "could not plant a registration"
run_package windows-tests
[ "$code" -eq 2 ] || fail "with YUXA registered the run exited $code, not 2"
grep -q '^run-tests: refused: this user already has YUXA' <<<"$out" || fail "no refusal line: $out"
"$WINE" reg query "$registration" /v DisplayName >/dev/null 2>&1 || fail "the user's registration is gone"
[ -e "$root/windows-tests/results" ] && fail "the refused run wrote results"
"$WINE" reg delete "$registration" /f >/dev/null 2>&1

# The package itself, through cmd.exe, into a results folder given by path.
run_package windows-tests 'C:\测试 包\results' "$filter"
printf '%s\n' "$out" | grep -E '^(== |yuxa-|note: |run-tests: |reports: |[0-9]+ passed)'
[ "$code" -eq 0 ] || fail "run-tests.cmd exited $code"
closing=$(printf '%s\n' "$out" | tail -n 1)
[[ $closing =~ ^[0-9]+\ passed,\ 0\ failed(,\ [0-9]+\ skipped)?$ ]] || fail "the last line is not the closing line: $closing"
[ "$closing" = "$(sum_of_programs "$out")" ] || fail "the closing line is not the sum of the programs' lines"
for program in "$package"/yuxa-*-tests.exe; do
    name=$(basename "$program" .exe)
    grep -Eq "^$name\.exe: [1-9][0-9]* passed, 0 failed" <<<"$out" || fail "$name ran no case, or failed"
    [ -s "$root/results/$name.xml" ] || fail "no report $name.xml"
done
[ -s "$root/results/summary.txt" ] || fail "no summary.txt"
"$WINE" reg query "$registration" >/dev/null 2>&1 && fail "the run left a registration"

# Windows Sandbox's file: the read-only mapping holds the script the logon command runs, and
# the writable one is where it writes.
python3 - "$package/yuxa-tests.wsb" <<'PY' || fail "yuxa-tests.wsb does not fit the package"
import sys, xml.etree.ElementTree as ET
config = ET.parse(sys.argv[1]).getroot()
maps = {m.findtext("SandboxFolder"): m.findtext("ReadOnly") for m in config.iter("MappedFolder")}
command = config.findtext("LogonCommand/Command").split()
script, results = command[-2], command[-1]
assert script.lower().endswith("\\run-tests.cmd"), script
assert maps.get(script.rsplit("\\", 1)[0]) == "true", maps
assert maps.get(results) == "false", maps
PY

rm -rf "$root"
[ "$failures" -eq 0 ] || { echo "$failures check(s) of the package failed"; exit 1; }
echo "the package ran from C:\\测试 包\\ through cmd.exe: $closing"
