#!/usr/bin/env bash
# The same inputs give the same bytes: two copies of the sources at different paths, built
# with ./build.sh at different times, in different time zones and locales, with a different
# SOURCE_DATE_EPOCH and by different users, give byte-identical yuxa-setup.exe and
# yuxa-uninstall.exe. The second build runs as a user made for this run and removed after
# it; that needs root, and without it both builds run as the same user (the test says so).
# Both builds write the package manifest, with inputs that YAML would misread unquoted; it
# checks out, a damaged copy of it does not, and the two are the same.
#   reproducible.sh first SOURCE_DIR WORK_DIR     the first build, in WORK_DIR/a
#   reproducible.sh second SOURCE_DIR WORK_DIR    the second build, compared with the first
# The first build's outputs are kept in WORK_DIR/first-build for the comparison: signing.sh
# signs and links again in WORK_DIR/a meanwhile.
set -u
step=$1 src=$2 work=$3
first=$work/a second=$work/somewhere/else/with-a-longer-path/b kept=$work/first-build

# copy_sources FOLDER: the sources without version control and build folders.
copy_sources() {
    mkdir -p "$1" &&
        tar -C "$src" --exclude-vcs --exclude=./build --exclude='./build[-_]*' --exclude=./out --exclude=__pycache__ -cf - . |
        tar -C "$1" -xf -
}

# 2.10 is the number 2.1 to YAML, "#" starts a comment and ": " a mapping.
inputs=(--version 2.10 --download-url "https://dl.yuxa.example/yuxa-setup.exe?v=2.10#x" --package-id Yuxa.Client-Test
        --license 'MIT; see "LICENSE"' --short-description 'YUXA "客户端": #2 \ 测试')

if [ "$step" = first ]; then
    rm -rf "$work"
    copy_sources "$first" || exit 1
    env -u SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C "$first/build.sh" "${inputs[@]}" >"$work/a.log" 2>&1 ||
        { cat "$work/a.log" >&2; exit 1; }
    mkdir -p "$kept" && cp "$first/build/yuxa-setup.exe" "$first/build/yuxa-uninstall.exe" "$kept/" &&
        cp -r "$first/build/winget" "$kept/winget" && stat -c %U "$first/build/yuxa-setup.exe" >"$kept/owner" ||
        exit 1
    echo "first build: $first/build, by $(cat "$kept/owner")"
    exit 0
fi
[ "$step" = second ] || { echo "usage: reproducible.sh first|second SOURCE_DIR WORK_DIR" >&2; exit 2; }
[ -e "$kept/owner" ] || { echo "FAIL: no first build in $kept: the reproducible-first test makes it" >&2; exit 1; }
rm -rf "$work/somewhere" "$work/home" "$work/damaged"
copy_sources "$second" || exit 1

# The second builder: a user of its own (a name per run, so that two runs never share one),
# owning the second copy, with a home of its own.
as_builder=() builder=$(id -un) builder_home=$HOME user=yuxa-repro-$$
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: both builds run as $builder; making a second build user needs root"
elif ! error=$(useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
                       "$user" 2>&1); then
    echo "skipped: both builds run as root; useradd could not make a build user: $error"
else
    # The files go back to the caller before the user goes, so that none is left to a stale id.
    trap 'chown -R "$(id -u):$(id -g)" "$work/home" "$work/somewhere"; userdel "$user"' EXIT
    mkdir -p "$work/home"
    chown -R "$user:$user" "$work/home" "$work/somewhere"
    if runuser -u "$user" -- test -w "$second"; then
        as_builder=(runuser -u "$user" --) builder=$user builder_home=$work/home
    else
        echo "skipped: both builds run as root; $user cannot reach $second (a folder above it is closed)"
    fi
fi

"${as_builder[@]}" env HOME="$builder_home" USER="$builder" LOGNAME="$builder" SOURCE_DATE_EPOCH="$(date +%s)" \
    TZ=Asia/Shanghai LC_ALL=C.UTF-8 "$second/build.sh" --build-dir "$second/out-of-tree" "${inputs[@]}" \
    >"$work/b.log" 2>&1 || { cat "$work/b.log" >&2; exit 1; }

status=0
owners="$(cat "$kept/owner") $(stat -c %U "$second/out-of-tree/yuxa-setup.exe")"
echo "built by: $owners"
if [ "$owners" != "$(id -un) $builder" ]; then
    echo "FAIL: the builds were not made by $(id -un) and $builder" >&2
    status=1
fi
for exe in yuxa-setup.exe yuxa-uninstall.exe; do
    a=$(sha256sum <"$kept/$exe") b=$(sha256sum <"$second/out-of-tree/$exe")
    echo "$exe: ${a%% *} ${b%% *}"
    if [ "$a" != "$b" ]; then
        echo "FAIL: $exe differs between the two builds" >&2
        cmp -l "$kept/$exe" "$second/out-of-tree/$exe" | head -5 >&2
        status=1
    fi
done
python3 "$src/tests/winget-manifest.py" "$kept/winget" "$kept/yuxa-setup.exe" "${inputs[@]}" || status=1
# A copy with a scope the package manager does not know is refused, with a line naming it.
cp -r "$kept/winget" "$work/damaged" &&
    sed -i 's/^Scope: user$/Scope: perUser/' "$work/damaged/Yuxa.Client-Test.installer.yaml"
if out=$(python3 "$src/tests/winget-manifest.py" "$work/damaged" "$kept/yuxa-setup.exe" "${inputs[@]}" 2>&1) ||
   ! grep -q "^FAIL: .*/Scope: 'perUser' is not one of" <<<"$out"; then
    echo "FAIL: the checker passes a manifest with Scope perUser, or does not name it:"$'\n'"$out" >&2
    status=1
fi
if ! diff -r "$kept/winget" "$second/out-of-tree/winget" >&2; then
    echo "FAIL: the package manifests of the two builds differ" >&2
    status=1
fi
exit $status
