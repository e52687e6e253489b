#!/usr/bin/env bash
# Signed builds made with ./build.sh and a throw-away certificate authority:
#   signing.sh SOURCE_DIR WORK_DIR BUILT_TREE
# BUILT_TREE is a copy of the sources with an unsigned build in BUILT_TREE/build, as
# reproducible.sh first leaves it: the builds here link and sign that again, and compile
# only what the version changes, instead of building everything once more.
# Both executables verify against that authority, the setup carries the signed uninstaller
# byte for byte (signed-install.sh then installs it under Wine), the password shows up
# nowhere, and removing the signatures gives back what an unsigned build links. The builds also
# give a version and a download address: the package manifest names the final file (signed, or
# linked anew).
set -u
src=$1 work=$2 tree=$3
b=$tree/build pki=$work/pki
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

[ -x "$tree/build.sh" ] && [ -e "$b/CMakeCache.txt" ] ||
    { echo "FAIL: no built copy of the sources in $tree: the reproducible-first test makes it" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$pki"
chmod 700 "$pki"
cd "$pki" || exit 1

# The authority, and two code-signing certificates it issues: one in a PKCS#12 file, one as a
# certificate with an encrypted key.
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning >leaf.ext
openssl rand -hex 16 >p12.pass
export YUXA_TEST_KEY_PASSWORD=$(openssl rand -hex 16)
{
    openssl req -x509 -newkey rsa:2048 -noenc -keyout ca.key -out ca.crt -days 2 -subj "/CN=YUXA Test Root" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
    openssl req -x509 -newkey rsa:2048 -noenc -keyout other-ca.key -out other-ca.crt -days 2 -subj "/CN=Other Root" &&
    openssl req -newkey rsa:2048 -noenc -keyout first.key -out first.csr -subj "/CN=YUXA Test Publisher One" &&
    openssl x509 -req -in first.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile leaf.ext -out first.crt &&
    openssl pkcs12 -export -inkey first.key -in first.crt -passout file:p12.pass -out first.p12 &&
    openssl req -newkey rsa:2048 -passout env:YUXA_TEST_KEY_PASSWORD -keyout second.key -out second.csr \
        -subj "/CN=YUXA Test Publisher Two" -passin env:YUXA_TEST_KEY_PASSWORD &&
    openssl x509 -req -in second.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile leaf.ext -out second.crt
} >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; exit 1; }
grep -q ENCRYPTED second.key || fail "the second key is not encrypted"
cd "$work" || exit 1

# verify_signed FILE SIGNER — FILE verifies against the test authority (and not against another one).
verify_signed() {
    local out
    if ! out=$(osslsigncode verify -CAfile "$pki/ca.crt" -in "$1" 2>&1); then
        fail "$(basename "$1") does not verify:"$'\n'"$out"
    elif ! grep -q "CN=$2" <<<"$out"; then
        fail "$(basename "$1") is not signed by $2:"$'\n'"$out"
    fi
    osslsigncode verify -CAfile "$pki/other-ca.crt" -in "$1" >/dev/null 2>&1 &&
        fail "$(basename "$1") verifies against an authority that did not issue its certificate"
}

# manifest_names SETUP URL — the package manifest in $b/winget checks out for version 2.3.4, URL and
# the file SETUP as it is now; more arguments go to the checker.
manifest_names() {
    local setup=$1 url=$2
    shift 2
    python3 "$src/tests/winget-manifest.py" "$b/winget" "$setup" --version 2.3.4 --download-url "$url" "$@" ||
        fail "the package manifest does not fit $(basename "$setup") at $url"
}
url=https://dl.yuxa.example/2.3.4/yuxa-setup.exe

# carries OUTER INNER — the bytes of INNER lie somewhere in OUTER.
carries() {
    python3 -c 'import sys; sys.exit(open(sys.argv[2], "rb").read() not in open(sys.argv[1], "rb").read())' "$1" "$2"
}

# built_with LOG PASSWORD SIGNER — both executables are signed by SIGNER, the setup carries
# the signed uninstaller, and the password is in neither the log nor the build folder.
built_with() {
    verify_signed "$b/yuxa-uninstall.exe" "$3"
    verify_signed "$b/yuxa-setup.exe" "$3"
    carries "$b/yuxa-setup.exe" "$b/yuxa-uninstall.exe" || fail "the setup does not carry the signed uninstaller ($3)"
    grep -qF -- "$2" "$1" && fail "the build printed the password ($3)"
    grep -rlF -- "$2" "$b" && fail "the build folder holds the password ($3)"
    find "$b" -name '*.password' | grep . && fail "a temporary password folder was left behind ($3)"
}

echo "== PKCS#12 file with a password file"
"$tree/build.sh" --build-dir "$b" --sign-pkcs12 "$pki/first.p12" --sign-password-file "$pki/p12.pass" \
    >"$work/first.log" 2>&1 || { cat "$work/first.log" >&2; exit 1; }
built_with "$work/first.log" "$(cat "$pki/p12.pass")" "YUXA Test Publisher One"

# Only the signing settings change: both executables are linked and signed again.
echo "== certificate and encrypted key, password in the environment"
"$tree/build.sh" --build-dir "$b" --sign-cert "$pki/second.crt" --sign-key "$pki/second.key" \
    --sign-password-env YUXA_TEST_KEY_PASSWORD --version 2.3.4 --download-url "$url" \
    >"$work/second.log" 2>&1 || { cat "$work/second.log" >&2; exit 1; }
built_with "$work/second.log" "$YUXA_TEST_KEY_PASSWORD" "YUXA Test Publisher Two"
# The signature changes the file: the manifest must name the signed one.
manifest_names "$b/yuxa-setup.exe" "$url"

# What the silent install under Wine checks (signed-install.sh, which takes its turn with the
# tests that use the Wine user's profile): this signed build and its manifest.
mkdir -p "$work/signed" && cp "$b/yuxa-setup.exe" "$b/yuxa-uninstall.exe" "$work/signed/" &&
    cp -r "$b/winget" "$work/signed/winget" && cp "$pki/ca.crt" "$work/signed/" ||
    fail "could not keep the signed build for the install under Wine"

echo "== the signatures removed give back the unsigned build"
cp "$b/yuxa-uninstall.exe" released-uninstall.exe
osslsigncode remove-signature -in "$b/yuxa-setup.exe" -out setup-unsigned.exe >/dev/null &&
osslsigncode remove-signature -in released-uninstall.exe -out uninstall-unsigned.exe >/dev/null ||
    fail "osslsigncode remove-signature failed"
"$tree/build.sh" --build-dir "$b" --version 2.3.4 --download-url "$url" >"$work/unsigned.log" 2>&1 ||
    { cat "$work/unsigned.log" >&2; exit 1; }
osslsigncode verify -CAfile "$pki/ca.crt" -in "$b/yuxa-uninstall.exe" >/dev/null 2>&1 &&
    fail "the build with signing turned off still signs"
cmp -s "$b/yuxa-uninstall.exe" uninstall-unsigned.exe || fail "the uninstaller without its signature differs from the unsigned build"
manifest_names "$b/yuxa-setup.exe" "$url"
# The setup linked around the signed uninstaller, as a signed build does; another address too.
cp released-uninstall.exe "$b/yuxa-uninstall.exe"
"$tree/build.sh" --build-dir "$b" --version 2.3.4 --download-url "$url?mirror=2" >>"$work/unsigned.log" 2>&1 ||
    { cat "$work/unsigned.log" >&2; exit 1; }
cmp -s "$b/yuxa-setup.exe" setup-unsigned.exe || fail "the setup without its signature differs from the setup linked around the signed uninstaller"
manifest_names "$b/yuxa-setup.exe" "$url?mirror=2"
# Only the address changes: nothing is linked, and the manifest names the new address.
"$tree/build.sh" --build-dir "$b" --version 2.3.4 --download-url "$url?mirror=3" >>"$work/unsigned.log" 2>&1 ||
    { cat "$work/unsigned.log" >&2; exit 1; }
manifest_names "$b/yuxa-setup.exe" "$url?mirror=3"

echo "== signing faults"
out=$(YUXA_TEST_KEY_PASSWORD= "$tree/build.sh" --build-dir "$b" --sign-cert "$pki/second.crt" \
      --sign-password-file "$pki/p12.pass" 2>&1) && fail "a certificate without a key was accepted"
grep -q "^   signing: YUXA_SIGN_CERT and YUXA_SIGN_KEY go together$" <<<"$out" || fail "no fault line for a certificate without a key:"$'\n'"$out"
unset YUXA_TEST_KEY_PASSWORD
out=$("$tree/build.sh" --build-dir "$b" --sign-cert "$pki/second.crt" --sign-key "$pki/second.key" \
      --sign-password-env YUXA_TEST_KEY_PASSWORD 2>&1) && fail "a build without the password's environment variable succeeded"
grep -q "the environment variable YUXA_TEST_KEY_PASSWORD (YUXA_SIGN_PASSWORD_ENV) is not set" <<<"$out" ||
    fail "no fault line for a missing password variable:"$'\n'"$out"
[ -e "$b/yuxa-uninstall.exe" ] && fail "a failed signing left the unsigned uninstaller in place"
# That build was configured without a download address: no manifest of an earlier one is left.
[ -e "$b/winget" ] && fail "a build without --download-url left the manifest of an earlier build"

[ $status -eq 0 ] && echo "signed builds: all checks passed"
exit $status
