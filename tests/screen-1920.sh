#!/usr/bin/env bash
# The setup window on a 1920 by 1080 screen. Wine takes the screen size from the session, so
# this runs in a session of its own: a prefix of its own (made once, under the build folder),
# its own wineserver and an Xvfb of that size on a free display.
#   tests/screen-1920.sh BUILD_DIR WINDOW_TESTS.exe
set -u
build=$1 tests=$2
unset WINE_DISPLAY
source "$(dirname "$0")/../tools/wine-env.sh"
wine_setup "$build/test-data/screen-1920" || exit 1
trap wine_session_stop EXIT
wine_session_start 1920x1080x24 || exit 1
YUXA_SCREEN=1920x1080 "$WINE" "$tests" --gtest_filter='SetupWindow.OpensCentredWithItsControls:SetupWindowKeys.*'
