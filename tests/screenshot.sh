#!/usr/bin/env bash
# A picture of the setup window as a user first sees it, taken from the X screen of the test
# session with ImageMagick while the window test program holds the window open.
#   tests/screenshot.sh BUILD_DIR WINDOW_TESTS.exe   ->   BUILD_DIR/screenshots/setup-window.png
set -u
build=$1 tests=$2
[ -n "${DISPLAY:-}" ] || { echo "no X display: run through ./test.sh" >&2; exit 1; }
out=$build/screenshots
mkdir -p "$out"
rm -f "$out/window.txt" "$out/taken" "$out/setup-window.png"

# The test program writes the window's geometry once the window is up, then waits for "taken".
YUXA_SCREENSHOT_DIR="Z:${out//\//\\}" "$(dirname "$0")/../tools/wine-run" "$build" "$tests" \
    --gtest_filter='SetupWindowPicture.*' &
driver=$!
for _ in $(seq 300); do
    [ -s "$out/window.txt" ] && break
    kill -0 "$driver" 2>/dev/null || break
    sleep 0.1
done
status=1
geometry=$(tr -d '\r\n' <"$out/window.txt" 2>/dev/null)
if [ -n "$geometry" ] && import -window root -crop "$geometry" +repage "$out/setup-window.png"; then
    size=$(identify -format '%wx%h' "$out/setup-window.png")
    if [ "$size" = "${geometry%%+*}" ]; then
        echo "screenshot: $out/setup-window.png ($geometry)"
        status=0
    else
        echo "screenshot is $size, the window ${geometry%%+*}" >&2
    fi
else
    echo "no window to take (geometry '$geometry')" >&2
fi
touch "$out/taken"
wait "$driver" || status=1
exit $status
