#!/usr/bin/env bash
# A reinstall flushes each new executable to the disk before it moves it over the working one;
# a first install, which replaces nothing, flushes nothing. Under Wine the setup's process calls
# fsync for FlushFileBuffers and the Wine server renames for the move, so the test watches both
# with strace, with times, while the setup installs, in a Wine session of its own:
#   tests/durable-replace.sh SESSION_DIR SETUP.exe
set -u
session=$1 setup=$2
if ! command -v strace >/dev/null; then
    echo "skipped: strace is not installed"
    exit 77
fi
source "$(dirname "$0")/../tools/wine-env.sh"
wine_setup "$session" || exit 1
trap wine_session_stop EXIT
wine_session_start || exit 1

# The server of this prefix works in a folder named by the prefix's device and inode.
server_dir=server-$(printf '%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
server=
for pid in $(pgrep wineserver); do
    [ "$(basename "$(readlink "/proc/$pid/cwd")")" = "$server_dir" ] && server=$pid
done
[ -n "$server" ] || { echo "FAIL: no wineserver works in a folder $server_dir" >&2; exit 1; }

# traced LOG: the silent install; its fsync calls and the server's renames go to LOG, each
# line with its time.
traced() {
    local tracer status=0
    strace -p "$server" -ttt -y -qq -e trace=rename,renameat,renameat2 -o "$1.server" 2>"$1.err" &
    tracer=$!
    for _ in $(seq 100); do
        [ "$(awk '/^TracerPid:/ { print $2 }' "/proc/$server/status")" != 0 ] && break
        kill -0 "$tracer" 2>/dev/null || break
        sleep 0.05
    done
    if [ "$(awk '/^TracerPid:/ { print $2 }' "/proc/$server/status")" = 0 ]; then
        echo "skipped: strace cannot follow the Wine server here: $(cat "$1.err")"
        exit 77
    fi
    strace -f -ttt -y -qq -e trace=fsync,fdatasync -o "$1.setup" "$WINE" "$setup" --silent --no-run || status=$?
    kill "$tracer"
    wait "$tracer" 2>/dev/null
    [ "$status" = 0 ] || { echo "FAIL: the setup failed (exit code $status)" >&2; exit 1; }
    grep -hE ' (fsync|fdatasync|rename)' "$1.setup" "$1.server" | sed -E 's/^[0-9]+ +([0-9]+[.])/\1/' | sort -n >"$1"
}

status=0
fail() { echo "FAIL: $*" >&2; status=1; }
traced "$session/first.log"
traced "$session/again.log"

grep -q 'fsync(.*\.exe\.tmp>' "$session/first.log" && fail "the first install flushed a file it replaced nothing with"
# strace writes the Chinese of "卸载 YUXA.exe" in octal escapes: the client's name follows a
# slash, the uninstaller's a blank.
for name in /YUXA.exe ' YUXA.exe'; do
    flushed=$(grep -nF "$name.tmp>" "$session/again.log" | grep fsync | head -n1 | cut -d: -f1)
    moved=$(grep -nF "$name.tmp\", \"" "$session/again.log" | grep -F "$name\")" | grep rename | head -n1 | cut -d: -f1)
    if [ -z "$moved" ]; then
        fail "the reinstall did not move $name over the old one:"$'\n'"$(cat "$session/again.log")"
    elif [ -z "$flushed" ] || [ "$flushed" -gt "$moved" ]; then
        fail "the reinstall moved $name over the old one without flushing it first:"$'\n'"$(cat "$session/again.log")"
    fi
done
[ $status -eq 0 ] && echo "durable replace: a reinstall flushes each executable before the move, a first install flushes none"
exit $status
