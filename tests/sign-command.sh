#!/usr/bin/env bash
# A stand-in for a signing service's client, for the builds with --sign-command:
#   sign-command.sh HOW FILE
# signs FILE in place, reaching the key through the environment that signing.sh exports:
#   token        with the test token's key (YUXA_TEST_MODULE, YUXA_TEST_TOKEN_KEY,
#                YUXA_TEST_TOKEN_CERT, YUXA_TEST_PIN_FILE)
#   other        with another publisher's key file (YUXA_TEST_OTHER_CERT, YUXA_TEST_OTHER_KEY)
#   none         signs nothing, and exits 0
#   refuse       signs nothing, and exits 3 as a refusing service would
#   tamper-setup as token, then changes yuxa-setup.exe's last byte before its signature
set -u
how=$1 file=${!#}

case $how in
    none) exit 0 ;;
    refuse) echo "sign-command: the signing service refused $file" >&2; exit 3 ;;
    token|tamper-setup)
        key=(-pkcs11module "$YUXA_TEST_MODULE" -certs "$YUXA_TEST_TOKEN_CERT" -key "$YUXA_TEST_TOKEN_KEY"
             -readpass "$YUXA_TEST_PIN_FILE") ;;
    other) key=(-certs "$YUXA_TEST_OTHER_CERT" -key "$YUXA_TEST_OTHER_KEY") ;;
    *) echo "sign-command: unknown way: $how" >&2; exit 2 ;;
esac
osslsigncode sign "${key[@]}" -h sha256 -in "$file" -out "$file.signed" >"$file.sign-log" 2>&1 ||
    { cat "$file.sign-log" >&2; rm -f "$file.sign-log" "$file.signed"; exit 1; }
rm -f "$file.sign-log"
mv "$file.signed" "$file" || exit 1

# The certificate table starts where the security entry of the data directories points (the
# fifth entry, at offset 112 + 4 * 8 of a PE32+ optional header): the byte before it is the
# last one the signature covers.
if [ "$how" = tamper-setup ] && [ "$(basename "$file")" = yuxa-setup.exe ]; then
    python3 - "$file" <<'EOF' || exit 1
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
table = struct.unpack_from("<I", data, pe + 24 + 112 + 4 * 8)[0]
data[table - 1] ^= 0xFF
open(sys.argv[1], "wb").write(data)
EOF
fi
exit 0
