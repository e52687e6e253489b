#!/usr/bin/env bash
# The end-to-end tests, with what only the Unix side can make for them before they run: a folder
# link in a Start menu folder (Wine has no call that makes one; links a test makes while it runs,
# it makes with ln itself), a drive letter and a folder link onto a profile folder, and a drive
# letter on another file system, for a TEMP on another volume. They run in a Wine session of their
# own (tests/in-session.sh), named SESSION, beside the tests that share the build folder's profile
# and the other end-to-end session. FILTER chooses the cases (a GoogleTest filter); with
# --no-desktop the cases of a session without a desktop (NoDesktop.*) run afterwards in the same
# prefix, with no display at all.
#   tests/e2e.sh BUILD_DIR SESSION E2E_TESTS.exe FILTER [--no-desktop]
set -u
build=$1 session_name=$2 e2e=$3 filter=$4 no_desktop=${5:-}
session=$build/test-data/$session_name
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

links=$session/unix-links
chmod -R u+w "$links" 2>/dev/null
rm -rf "$links"  # rm removes links, never what they point to
mkdir -p "$links/outside-install" "$links/outside-menu" "$links/outside-probe" "$links/programs/YUXA"
echo precious >"$links/outside-install/precious.txt"
echo precious >"$links/outside-menu/precious.txt"
ln -s "$links/outside-menu" "$links/programs/YUXA/folder-link"
chmod a-w "$links/outside-menu"  # Wine shows the link to it as read-only
ln -s "$links/outside-probe" "$links/probe-link"  # tells the test whether links can be removed here
export YUXA_LINKS
YUXA_LINKS=$(winpath "$links")

# A profile folder reached by other names: drive X: mapped onto it, as subst or a mapped share
# does, and a folder link to it (Wine's DefineDosDeviceW maps nothing and it makes no junction).
alias=$session/alias-profile
rm -rf "$alias"
mkdir -p "$alias"
ln -s "$alias" "$links/profile-link"
export YUXA_ALIAS_PROFILE YUXA_ALIAS_DRIVE=X: YUXA_ALIAS_LINK
YUXA_ALIAS_PROFILE=$(winpath "$alias")
YUXA_ALIAS_LINK=$(winpath "$links/profile-link")

# The drives' links go into the session's prefix, which is made first where it is new.
(source "$(dirname "$0")/../tools/wine-env.sh" && wine_setup "$session" && wine_prefix_ensure) || exit 1

# Drive Y: on a tmpfs: one mounted here where that is allowed (root), else /dev/shm.
aliasDrive=$session/wine/prefix/dosdevices/x:
rm -f "$aliasDrive"
ln -s "$alias" "$aliasDrive"
volume=$session/other-volume drive=$session/wine/prefix/dosdevices/y:
mkdir -p "$volume"
umount "$volume" 2>/dev/null
mounted=
if mount -t tmpfs -o size=16m tmpfs "$volume" 2>/dev/null; then
    mounted=1
elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
    volume=/dev/shm/yuxa-e2e-$$
    mkdir -p "$volume"
fi
cleanup() {
    rm -f "$drive" "$aliasDrive"
    if [ -n "$mounted" ]; then umount "$session/other-volume"; else rm -rf "/dev/shm/yuxa-e2e-$$"; fi
}
trap cleanup EXIT
if [ "$(stat -c %d "$volume")" != "$(stat -c %d "$build")" ]; then
    rm -f "$drive"
    ln -s "$volume" "$drive"
    export YUXA_OTHER_VOLUME='Y:\'
else
    echo "note: no other file system for drive Y:; the TEMP-on-another-volume case will be skipped"
fi

"$(dirname "$0")/in-session.sh" "$session" 1366x768x24 "$e2e" --gtest_filter="$filter"
status=$?
if [ "$no_desktop" = --no-desktop ]; then
    YUXA_NO_DESKTOP=1 "$(dirname "$0")/in-session.sh" "$session" none "$e2e" --gtest_filter=NoDesktop.* || status=1
fi
exit $status
