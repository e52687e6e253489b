#!/usr/bin/env bash
# Runs a Windows program in a Wine session of its own: a prefix of its own (made once, under
# SESSION_DIR/wine), its own wineserver and an Xvfb of SCREEN's size on a free display, also
# when WINE_DISPLAY is set. A test in such a session changes no other test's profile, so it
# runs beside them instead of taking turns with them.
#   tests/in-session.sh SESSION_DIR SCREEN PROGRAM.exe [ARGS...]     SCREEN like 1366x768x24, or none
# for a session without any display.
set -u
session=$1 screen=$2
shift 2
unset WINE_DISPLAY
source "$(dirname "$0")/../tools/wine-env.sh"
wine_setup "$session" || exit 1
trap wine_session_stop EXIT
wine_session_start "$screen" || exit 1
"$(dirname "$0")/../tools/wine-run" "$session" "$@"
