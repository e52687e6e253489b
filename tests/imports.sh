#!/usr/bin/env bash
# Both executables import only KERNEL32.dll and msvcrt.dll: every other system library is
# bound at run time by absolute path from System32. Their only resource is icon group 1.
set -u
objdump=$1
shift
status=0
for exe in "$@"; do
    dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
    if [ "$dlls" = "KERNEL32.dll msvcrt.dll " ]; then
        echo "$(basename "$exe") imports: $dlls"
    else
        echo "$(basename "$exe") imports more than KERNEL32.dll and msvcrt.dll: $dlls" >&2
        status=1
    fi
    # Resource types at the top of the tree: 3 (RT_ICON) and 14 (RT_GROUP_ICON), nothing
    # else (no manifest 24, no version record 16).
    types=$(python3 - "$exe" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pe = struct.unpack_from('<I', data, 0x3C)[0]
sections, opt_size = struct.unpack_from('<H', data, pe + 6)[0], struct.unpack_from('<H', data, pe + 20)[0]
rva = struct.unpack_from('<I', data, pe + 24 + 112 + 2 * 8)[0]  # resource directory entry
table = pe + 24 + opt_size
for i in range(sections):
    va, raw_size, raw = struct.unpack_from('<I', data, table + i * 40 + 12)[0], *struct.unpack_from('<II', data, table + i * 40 + 16)
    if va <= rva < va + raw_size:
        root = raw + rva - va
named, ids = struct.unpack_from('<HH', data, root + 12)
types = [struct.unpack_from('<I', data, root + 16 + 8 * k)[0] for k in range(named + ids)]
group = next(struct.unpack_from('<I', data, root + 16 + 8 * k + 4)[0] & 0x7FFFFFFF for k, t in enumerate(types) if t == 14)
gnamed, gids = struct.unpack_from('<HH', data, root + group + 12)
groups = [struct.unpack_from('<I', data, root + group + 16 + 8 * k)[0] for k in range(gnamed + gids)]
print(' '.join(map(str, sorted(types))), 'groups', ' '.join(map(str, groups)))
PY
)
    if [ "$types" = "3 14 groups 1" ]; then
        echo "$(basename "$exe") resources: icons, icon group 1"
    else
        echo "$(basename "$exe") resources are not just icon group 1: $types" >&2
        status=1
    fi
done
exit $status
