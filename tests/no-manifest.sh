#!/usr/bin/env bash
# The link leaves out a compiler's default manifest, as MSYS2's GCC would add it: a program
# linked with a default-manifest.o on the compiler's search path carries a manifest, and
# none once linked with the build's specs file.
#   no-manifest.sh CC WINDRES SPECS WORK_DIR
set -u
cc=$1 windres=$2 specs=$3 work=$4
if [ -z "$specs" ]; then
    echo "skipped: this compiler links no default manifest"
    exit 77
fi
rm -rf "$work"
mkdir -p "$work/lib"
cd "$work" || exit 1
printf '%s\n' '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' \
    '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"></assembly>' >default.manifest
echo '1 24 "default.manifest"' >manifest.rc
echo 'int main(void) { return 0; }' >main.c
"$windres" manifest.rc -o lib/default-manifest.o && "$cc" -c main.c -o main.o || exit 1
"$cc" -B "$work/lib/" main.o -o with.exe && "$cc" -B "$work/lib/" "-specs=$specs" main.o -o without.exe || exit 1
status=0
grep -q manifestVersion with.exe || { echo "FAIL: the stand-in default manifest was not linked at all" >&2; status=1; }
grep -q manifestVersion without.exe && { echo "FAIL: the specs file leaves the default manifest in" >&2; status=1; }
exit $status
