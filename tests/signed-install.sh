#!/usr/bin/env bash
# The build that signing.sh kept, signed with the key on its test token, installed silently under Wine:
#   signed-install.sh SOURCE_DIR WINE_BUILD_DIR SIGNED_DIR
# the install writes the signed uninstaller as 卸载 YUXA.exe, registers version 2.3.4 as the
# package manifest says, and that uninstaller removes the client again.
set -u
src=$1 wine_build=$2 signed=$3
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
url=https://dl.yuxa.example/2.3.4/yuxa-setup.exe

for file in yuxa-setup.exe yuxa-uninstall.exe winget trusted.crt; do
    [ -e "$signed/$file" ] || { echo "FAIL: $signed/$file is missing: the signing test makes it" >&2; exit 1; }
done

# Wine gives a program started from Linux the profile's LOCALAPPDATA whatever the environment
# says, so the install goes to the prefix's own folder, emptied first.
installed=$(echo "$wine_build"/wine/prefix/drive_c/users/*/AppData/Local)/Programs/YUXA
rm -rf "$installed"
"$src/tools/wine-run" "$wine_build" "$signed/yuxa-setup.exe" --silent --no-run
code=$?
if [ $code -ne 0 ]; then
    fail "the signed setup's silent install exited with $code"
elif ! cmp -s "$installed/卸载 YUXA.exe" "$signed/yuxa-uninstall.exe"; then
    fail "the installed 卸载 YUXA.exe is not the signed uninstaller"
else
    out=$(osslsigncode verify -CAfile "$signed/trusted.crt" -ignore-cdp -in "$installed/卸载 YUXA.exe" 2>&1) &&
        grep -q "CN=YUXA Token Publisher" <<<"$out" || fail "the installed 卸载 YUXA.exe does not verify:"$'\n'"$out"
    # The registration as the package manager sees it: DisplayVersion 2.3.4, and the manifest's
    # AppsAndFeaturesEntries the same as what the install registered.
    rm -f "$signed/registration.reg"
    "$src/tools/wine-run" "$wine_build" reg export 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\YUXA' \
        "Z:${signed//\//\\}\\registration.reg" /y >/dev/null
    if [ ! -s "$signed/registration.reg" ]; then
        fail "reg export wrote no file: the uninstall key is missing"
    else
        python3 "$src/tests/winget-manifest.py" "$signed/winget" "$signed/yuxa-setup.exe" --version 2.3.4 \
            --download-url "$url" --registration "$signed/registration.reg" ||
            fail "the package manifest does not fit what the signed setup registered"
    fi
fi
"$src/tools/wine-run" "$wine_build" "$installed/卸载 YUXA.exe" --uninstall --silent
code=$?
[ $code -eq 0 ] || fail "the signed uninstaller exited with $code"
[ -e "$installed/YUXA.exe" ] && fail "the signed uninstaller left YUXA.exe behind"

[ $status -eq 0 ] && echo "signed install: all checks passed"
exit $status
