#!/usr/bin/env bash
# The same inputs give the same bytes: two copies of the sources at different paths, built
# with ./build.sh at different times, in different time zones and locales, and with a
# different SOURCE_DATE_EPOCH, give byte-identical yuxa-setup.exe and yuxa-uninstall.exe.
#   reproducible.sh SOURCE_DIR WORK_DIR
set -u
src=$1 work=$2
rm -rf "$work"
first=$work/a second=$work/somewhere/else/with-a-longer-path/b
mkdir -p "$first" "$second"
for copy in "$first" "$second"; do
    tar -C "$src" --exclude-vcs --exclude=./build --exclude='./build[-_]*' --exclude=./out --exclude=__pycache__ -cf - . | tar -C "$copy" -xf - ||
        exit 1
done

env -u SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C "$first/build.sh" >"$work/a.log" 2>&1 || { cat "$work/a.log" >&2; exit 1; }
sleep 1
SOURCE_DATE_EPOCH=$(date +%s) TZ=Asia/Shanghai LC_ALL=C.UTF-8 "$second/build.sh" --build-dir "$second/out-of-tree" \
    >"$work/b.log" 2>&1 || { cat "$work/b.log" >&2; exit 1; }

status=0
for exe in yuxa-setup.exe yuxa-uninstall.exe; do
    a=$(sha256sum <"$first/build/$exe") b=$(sha256sum <"$second/out-of-tree/$exe")
    echo "$exe: ${a%% *} ${b%% *}"
    if [ "$a" != "$b" ]; then
        echo "FAIL: $exe differs between the two builds" >&2
        cmp -l "$first/build/$exe" "$second/out-of-tree/$exe" | head -5 >&2
        status=1
    fi
done
exit $status
