#!/usr/bin/env bash
# Signed builds made with ./build.sh, with a throw-away certificate authority and a SoftHSM
# token made here:
#   signing.sh SOURCE_DIR WORK_DIR BUILT_TREE
# BUILT_TREE is a copy of the sources with an unsigned build in BUILT_TREE/build, as
# reproducible.sh first leaves it: the builds here link and sign that again, and compile
# only what the version changes, instead of building everything once more.
# Each way of signing (a PKCS#12 file, a key file, a key on the token, a signing command)
# gives two executables that verify, the setup carries the signed uninstaller byte for byte
# (signed-install.sh then installs the token-signed build under Wine), the password or PIN
# shows up nowhere, the same key gives the same bytes, and removing the signatures gives back
# what an unsigned build links. A failed signing stops the build with one line naming the
# program and the cause, and leaves no setup behind. The builds also give a version and a
# download address: the package manifest names the final file (signed, or linked anew).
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

# The token: SoftHSM with its configuration and token folder here, a key pair generated inside
# it (the private key cannot leave it), and a self-signed certificate made with that key.
module=/usr/lib/softhsm/libsofthsm2.so
[ -e "$module" ] || { echo "FAIL: no SoftHSM module at $module (Debian's softhsm2)" >&2; exit 1; }
export SOFTHSM2_CONF=$pki/softhsm2.conf
mkdir -p "$pki/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$pki/tokens" >"$SOFTHSM2_CONF"
pin=$(openssl rand -hex 8)
printf '%s\n' "$pin" >pin
token_key="pkcs11:token=YUXA%20Test%20Token;object=YUXA%20signing%20key;type=private"
{
    softhsm2-util --init-token --free --label "YUXA Test Token" --so-pin "$(openssl rand -hex 8)" --pin "$pin" &&
    pkcs11-tool --module "$module" --token-label "YUXA Test Token" --login --pin "$pin" \
        --keypairgen --key-type rsa:2048 --id 01 --label "YUXA signing key" &&
    PKCS11_MODULE_PATH=$module openssl req -new -x509 -engine pkcs11 -keyform engine -key "$token_key" -passin file:pin \
        -days 2 -subj "/CN=YUXA Token Publisher" -addext basicConstraints=critical,CA:FALSE \
        -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning -out token.crt
} >"$work/token.log" 2>&1 || { cat "$work/token.log" >&2; exit 1; }
pkcs11-tool --module "$module" --token-label "YUXA Test Token" --login --pin "$pin" --list-objects 2>&1 |
    grep -q "never extractable" || fail "the token's key can leave the token"

# A time-stamp server on the loopback, with a certificate of the authority.
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=critical,timeStamping >tsa.ext
{
    openssl req -newkey rsa:2048 -noenc -keyout tsa.key -out tsa.csr -subj "/CN=YUXA Test Time Stamps" &&
    openssl x509 -req -in tsa.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile tsa.ext -out tsa.crt
} >>"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; exit 1; }
echo 01 >tsa.serial
cat >tsa.cnf <<EOF
[ tsa ]
default_tsa = yuxa_tsa
[ yuxa_tsa ]
serial = $pki/tsa.serial
signer_cert = $pki/tsa.crt
signer_key = $pki/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ess_cert_id_alg = sha256
EOF
python3 "$src/tests/tsa-server.py" "$pki" 2>"$work/tsa.log" &
tsa_pid=$!
trap 'kill "$tsa_pid" 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$pki/port" ] && break; sleep 0.1; done
[ -s "$pki/port" ] || { echo "FAIL: the time-stamp server did not start:" >&2; cat "$work/tsa.log" >&2; exit 1; }
tsa_url=http://127.0.0.1:$(cat "$pki/port")/

# What the signing commands reach the keys with, as a signing service's client would find its
# credentials in its environment; the command lies in a folder with a blank in its name.
export YUXA_TEST_MODULE=$module YUXA_TEST_TOKEN_KEY=$token_key YUXA_TEST_TOKEN_CERT=$pki/token.crt \
       YUXA_TEST_PIN_FILE=$pki/pin YUXA_TEST_OTHER_CERT=$pki/first.crt YUXA_TEST_OTHER_KEY=$pki/first.key
mkdir -p "$work/signing service" && cp "$src/tests/sign-command.sh" "$work/signing service/sign" || exit 1
sign_command() { printf "'%s' %s" "$work/signing service/sign" "$1"; }
cd "$work" || exit 1

# Every osslsigncode the builds run is a stand-in first on PATH that writes down its arguments
# and runs the real one: a password or PIN on a command line is there for any user of the
# machine to read (ps, /proc/PID/cmdline). A path to it that the build folder's cache keeps from
# an earlier run is made this one.
real_osslsigncode=$(command -v osslsigncode) || { echo "FAIL: osslsigncode not found" >&2; exit 1; }
arguments_seen=$work/osslsigncode-arguments
mkdir -p "$work/watched" && cat >"$work/watched/osslsigncode" <<EOF || exit 1
#!/bin/sh
printf '%s\n' "\$*" >>'$arguments_seen'
exec '$real_osslsigncode' "\$@"
EOF
chmod +x "$work/watched/osslsigncode" || exit 1
export PATH=$work/watched:$PATH
sed -i "s|^YUXA_OSSLSIGNCODE:FILEPATH=.*|YUXA_OSSLSIGNCODE:FILEPATH=$work/watched/osslsigncode|" "$b/CMakeCache.txt"

# verify_signed FILE SIGNER TRUSTED — FILE verifies against the certificate TRUSTED (the test
# authority, or the token's self-signed certificate), and not against another authority.
verify_signed() {
    local out
    if ! out=$(osslsigncode verify -CAfile "$3" -TSA-CAfile "$pki/ca.crt" -ignore-cdp -in "$1" 2>&1); then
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

# time_stamped TRUSTED — each executable in the build folder carries a time stamp of the test's server.
time_stamped() {
    local exe
    for exe in yuxa-uninstall.exe yuxa-setup.exe; do
        osslsigncode verify -CAfile "$1" -TSA-CAfile "$pki/ca.crt" -ignore-cdp -in "$b/$exe" 2>&1 |
            grep -q "Timestamp Server Signature verification: ok" || fail "$exe carries no time stamp of $tsa_url"
    done
}

# secret_kept LOG SECRET WHAT — SECRET is in neither the log, nor osslsigncode's command lines,
# nor the build folder, and no private folder of the signing step is left.
secret_kept() {
    grep -qF -- "$2" "$1" && fail "the build printed the password or PIN ($3)"
    grep -qF -- "$2" "$arguments_seen" && fail "osslsigncode was given the password or PIN on its command line ($3)"
    grep -rlF -- "$2" "$b" && fail "the build folder holds the password or PIN ($3)"
    find "$b" -name '*.signing' | grep . && fail "a private folder of the signing step was left behind ($3)"
}

# built_with LOG PASSWORD SIGNER TRUSTED — both executables are signed by SIGNER and verify
# against TRUSTED, the setup carries the signed uninstaller, and the password is kept.
built_with() {
    verify_signed "$b/yuxa-uninstall.exe" "$3" "$4"
    verify_signed "$b/yuxa-setup.exe" "$3" "$4"
    carries "$b/yuxa-setup.exe" "$b/yuxa-uninstall.exe" || fail "the setup does not carry the signed uninstaller ($3)"
    secret_kept "$1" "$2" "$3"
}

echo "== PKCS#12 file with a password file"
"$tree/build.sh" --build-dir "$b" --sign-pkcs12 "$pki/first.p12" --sign-password-file "$pki/p12.pass" \
    >"$work/first.log" 2>&1 || { cat "$work/first.log" >&2; exit 1; }
built_with "$work/first.log" "$(cat "$pki/p12.pass")" "YUXA Test Publisher One" "$pki/ca.crt"
grep -q '^sign ' "$arguments_seen" || fail "the build did not sign through the osslsigncode first on PATH: its arguments went unseen"

# Only the signing settings change: both executables are linked and signed again.
echo "== certificate and encrypted key, password in the environment, a time stamp"
"$tree/build.sh" --build-dir "$b" --sign-cert "$pki/second.crt" --sign-key "$pki/second.key" \
    --sign-password-env YUXA_TEST_KEY_PASSWORD --timestamp-url "$tsa_url" >"$work/second.log" 2>&1 ||
    { cat "$work/second.log" >&2; exit 1; }
built_with "$work/second.log" "$YUXA_TEST_KEY_PASSWORD" "YUXA Test Publisher Two" "$pki/ca.crt"
time_stamped "$pki/ca.crt"

echo "== key on the token, PIN in a file"
token_build=(--sign-pkcs11-module "$module" --sign-key "$token_key" --sign-cert "$pki/token.crt"
             --sign-password-file "$pki/pin" --version 2.3.4 --download-url "$url")
"$tree/build.sh" --build-dir "$b" "${token_build[@]}" >"$work/token-build.log" 2>&1 ||
    { cat "$work/token-build.log" >&2; exit 1; }
built_with "$work/token-build.log" "$pin" "YUXA Token Publisher" "$pki/token.crt"
# The signature changes the file: the manifest must name the signed one.
manifest_names "$b/yuxa-setup.exe" "$url"
# Both linked and signed again with the same key: the same bytes.
mkdir -p token-signed && cp "$b/yuxa-setup.exe" "$b/yuxa-uninstall.exe" token-signed/ || exit 1
rm -f "$b/yuxa-setup.exe" "$b/yuxa-uninstall.exe"
"$tree/build.sh" --build-dir "$b" "${token_build[@]}" >>"$work/token-build.log" 2>&1 ||
    { cat "$work/token-build.log" >&2; exit 1; }
for exe in yuxa-uninstall.exe yuxa-setup.exe; do
    cmp -s "$b/$exe" "token-signed/$exe" || fail "$exe signed again with the same key differs"
done

# What the silent install under Wine checks (signed-install.sh, which takes its turn with the
# tests that use the Wine user's profile): this signed build and its manifest.
mkdir -p "$work/signed" && cp "$b/yuxa-setup.exe" "$b/yuxa-uninstall.exe" "$work/signed/" &&
    cp -r "$b/winget" "$work/signed/winget" && cp "$pki/token.crt" "$work/signed/trusted.crt" ||
    fail "could not keep the signed build for the install under Wine"

echo "== the signatures removed give back the unsigned build"
cp "$b/yuxa-uninstall.exe" released-uninstall.exe
osslsigncode remove-signature -in "$b/yuxa-setup.exe" -out setup-unsigned.exe >/dev/null &&
osslsigncode remove-signature -in released-uninstall.exe -out uninstall-unsigned.exe >/dev/null ||
    fail "osslsigncode remove-signature failed"
"$tree/build.sh" --build-dir "$b" --version 2.3.4 --download-url "$url" >"$work/unsigned.log" 2>&1 ||
    { cat "$work/unsigned.log" >&2; exit 1; }
osslsigncode extract-signature -in "$b/yuxa-uninstall.exe" -out "$work/none.p7" >/dev/null 2>&1 &&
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

# The command signs with the token's key; the build time-stamps what it signed.
echo "== a signing command, with the certificate to check and a time stamp"
"$tree/build.sh" --build-dir "$b" --sign-command "$(sign_command token)" --sign-cert "$pki/token.crt" \
    --timestamp-url "$tsa_url" >"$work/command.log" 2>&1 || { cat "$work/command.log" >&2; exit 1; }
built_with "$work/command.log" "$pin" "YUXA Token Publisher" "$pki/token.crt"
time_stamped "$pki/token.crt"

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

# Failed signings, each with the setup of an earlier build in the folder: the build fails with
# its one line, and no setup is left (nor the file whose signing failed).
faults=(
    "the token refused the PIN (YUXA_SIGN_PASSWORD_FILE or YUXA_SIGN_PASSWORD_ENV)|yuxa-uninstall.exe|--sign-pkcs11-module|$module|--sign-key|$token_key|--sign-cert|$pki/token.crt|--sign-password-file|$pki/p12.pass"
    "YUXA_SIGN_COMMAND exited with 3|yuxa-uninstall.exe|--sign-command|$(sign_command refuse)"
    "it is not signed|yuxa-uninstall.exe|--sign-command|$(sign_command none)"
    "it is signed by /CN=YUXA Test Publisher One, not by the certificate of YUXA_SIGN_CERT|yuxa-uninstall.exe|--sign-command|$(sign_command other)|--sign-cert|$pki/token.crt"
    "its digest does not match its signature: the file changed after it was signed|yuxa-setup.exe|--sign-command|$(sign_command tamper-setup)"
)
for fault in "${faults[@]}"; do
    IFS='|' read -r -a fields <<<"$fault"
    line=${fields[0]} exe=${fields[1]} args=("${fields[@]:2}")
    cp "$work/signed/yuxa-setup.exe" "$b/yuxa-setup.exe"
    out=$("$tree/build.sh" --build-dir "$b" "${args[@]}" 2>&1) && fail "the build succeeded: $line"
    grep -qxF "   signing $exe: $line" <<<"$out" || fail "no line \"signing $exe: $line\":"$'\n'"$out"
    [ -e "$b/yuxa-setup.exe" ] && fail "a setup was left after: $line"
    [ -e "$b/$exe" ] && fail "$exe was left after: $line"
    secret_kept <(printf '%s\n' "$out") "$pin" "$line"
    secret_kept <(printf '%s\n' "$out") "$(cat "$pki/p12.pass")" "$line"
done

# A PIN in the key's URI is refused when the build is configured, kept out of the build
# folder's cache, and, as after any failed signing, no setup is left.
cp "$work/signed/yuxa-setup.exe" "$b/yuxa-setup.exe"
out=$("$tree/build.sh" --build-dir "$b" --sign-pkcs11-module "$module" --sign-key "$token_key?pin-value=$pin" \
      --sign-cert "$pki/token.crt" --sign-password-file "$pki/pin" 2>&1) && fail "a PIN in the key's URI was accepted"
grep -q "YUXA_SIGN_KEY: the URI holds a PIN (pin-value)" <<<"$out" || fail "no fault line for a PIN in the URI:"$'\n'"$out"
grep -lF -- "$pin" "$b/CMakeCache.txt" && fail "the cache holds the PIN given in the key's URI"
[ -e "$b/yuxa-setup.exe" ] && fail "a setup was left after a PIN in the key's URI"

[ $status -eq 0 ] && echo "signed builds: all checks passed"
exit $status
