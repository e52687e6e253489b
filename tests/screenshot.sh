#!/usr/bin/env bash
# A picture of the setup window as a user first sees it, taken from the X screen of the test
# session with ImageMagick while the window test program holds the window open, and compared
# with the picture in docs/: a window drawn otherwise (a text, a control moved, another font)
# fails, small differences of anti-aliasing do not.
#   tests/screenshot.sh BUILD_DIR WINDOW_TESTS.exe   ->   BUILD_DIR/screenshots/setup-window.png
#                                                         (and setup-window-diff.png when they differ)
set -u
build=$1 tests=$2
expected=$(dirname "$0")/../docs/setup-window.png
# Pixels whose colour differs by more than the fuzz count; two changed characters of a label make about 180.
fuzz=10% most_pixels=25
[ -n "${DISPLAY:-}" ] || { echo "no X display: run through ./test.sh" >&2; exit 1; }
out=$build/screenshots
mkdir -p "$out"
rm -f "$out/window.txt" "$out/taken" "$out/setup-window.png" "$out/setup-window-diff.png"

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
        # compare prints the count on standard error and exits 1 when the pictures differ at all.
        differing=$(compare -metric AE -fuzz "$fuzz" "$out/setup-window.png" "$expected" "$out/setup-window-diff.png" 2>&1)
        if [[ $differing =~ ^[0-9]+$ ]] && [ "$differing" -le "$most_pixels" ]; then
            echo "$differing pixels differ from docs/setup-window.png (at most $most_pixels may)"
            status=0
        else
            echo "the window differs from docs/setup-window.png: $differing pixels (at most $most_pixels may);" \
                 "see $out/setup-window-diff.png" >&2
        fi
    else
        echo "screenshot is $size, the window ${geometry%%+*}" >&2
    fi
else
    echo "no window to take (geometry '$geometry')" >&2
fi
touch "$out/taken"
wait "$driver" || status=1
exit $status
