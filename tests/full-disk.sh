#!/usr/bin/env bash
# A reinstall onto a full disk: LOCALAPPDATA on a small tmpfs, filled after a first install.
# The Windows side of the check is the FullDisk test of the end-to-end program. Mounting
# needs root; elsewhere the test skips itself and says why.
set -u
build=$1 e2e=$2
mnt=$build/test-data/full-disk
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the test mounts a tmpfs, which needs root (running as $(id -un))"
    exit 77
fi
mkdir -p "$mnt"
umount "$mnt" 2>/dev/null
if ! error=$(mount -t tmpfs -o size=4m tmpfs "$mnt" 2>&1); then
    echo "skipped: this machine does not let root mount a tmpfs: ${error:-mount failed}"
    exit 77
fi
trap 'umount "$mnt"' EXIT
# The test program fills the disk itself once its first install is in place.
YUXA_FULL_DISK="Z:${mnt//\//\\}" "$(dirname "$0")/../tools/wine-run" "$build" "$e2e" --gtest_filter='*FullDisk*'
