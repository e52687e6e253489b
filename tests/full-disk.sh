#!/usr/bin/env bash
# A reinstall onto a full disk: LOCALAPPDATA on a small tmpfs, filled after a first install.
# The Windows side of the check is the FullDisk test of the end-to-end program.
set -u
build=$1 e2e=$2
mnt=$build/test-data/full-disk
mkdir -p "$mnt"
umount "$mnt" 2>/dev/null
if ! mount -t tmpfs -o size=4m tmpfs "$mnt" 2>/dev/null; then
    echo "skipped: this machine does not allow mounting a tmpfs"
    exit 77
fi
trap 'umount "$mnt"' EXIT
# The test program fills the disk itself once its first install is in place.
YUXA_FULL_DISK="Z:${mnt//\//\\}" "$(dirname "$0")/../tools/wine-run" "$build" "$e2e" --gtest_filter='*FullDisk*'
