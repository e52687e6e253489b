# Wine environment for running the Windows programs and tests of a build folder.
# Sourced (bash). Everything Wine writes stays under BUILD_DIR/wine: the prefix, HOME and the XDG folders.
#
#   wine_setup BUILD_DIR        export the environment (WINEPREFIX, HOME, locale, WINE, WINESERVER, ...)
#   wine_prefix_ensure          create and configure the prefix once; later calls return at once
#   wine_session_start [SIZE]   Xvfb (SIZE like 1920x1080x24, default 1366x768x24) and a persistent wineserver;
#                               with WINE_DISPLAY set (e.g. :0), that display is used and no Xvfb is started;
#                               SIZE none: no display at all, as a deployment agent's session without a desktop;
#                               then the prefix is put back as it was made (wine_prefix_reset)
#   wine_session_stop           stop what wine_session_start started; safe to call twice (trap wine_session_stop EXIT)

wine_setup() {
    local build_dir=${1:?usage: wine_setup BUILD_DIR}
    mkdir -p "$build_dir/wine/home" || return 1
    WINE_DIR=$(cd "$build_dir/wine" && pwd -P) || return 1

    export WINEPREFIX=$WINE_DIR/prefix
    export HOME=$WINE_DIR/home
    # The environment may point these at the real home; Wine reads user-dirs.dirs from the config folder.
    export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
    export XDG_RUNTIME_DIR=$WINE_DIR/run
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    export WINEDEBUG=-all WINEARCH=win64
    # Wine converts command lines and console text through the Unix locale's character set;
    # without this glibc locale, Chinese arguments arrive mangled.
    if ! locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8'; then
        echo "error: locale zh_CN.UTF-8 is missing (need_zh_locale in tools/deps.sh makes it)" >&2
        return 1
    fi
    export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
    unset LANGUAGE
    # No Mono or Gecko prompts, and no .desktop files mirrored from Windows shortcuts; then what
    # a session adds (WINE_DLLOVERRIDES_ADDED, such as "version.dll=n,b"). Wine reads these as a
    # program starts, from the Unix environment: a Windows program cannot change them for its children.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${WINE_DLLOVERRIDES_ADDED:+;$WINE_DLLOVERRIDES_ADDED}"

    if [ -x /usr/lib/wine/wine64 ]; then
        # What Debian's wine wrapper sets when it runs wine64 itself.
        WINE=/usr/lib/wine/wine64
        export WINELOADER=$WINE
    else
        WINE=$(command -v wine64 || command -v wine) || { echo "error: wine64 not found" >&2; return 1; }
    fi
    # Debian's wineserver wrapper adds -p0; the binary itself keeps its own defaults.
    if [ -x /usr/lib/wine/wineserver64 ]; then
        WINESERVER=/usr/lib/wine/wineserver64
    else
        WINESERVER=$(command -v wineserver) || { echo "error: wineserver not found" >&2; return 1; }
    fi
    export WINE WINESERVER
}

wine_prefix_ensure() {
    # The stamp's number goes up whenever prefixes are made differently, so that older ones are made again.
    local stamp=$WINEPREFIX/.harness-ready-2
    [ -e "$stamp" ] && return 0
    (
        flock 9 || exit 1
        [ -e "$stamp" ] && exit 0
        # A prefix without the stamp was left half-made by an interrupted run.
        if [ -e "$WINEPREFIX" ]; then
            "$WINESERVER" -k 2>/dev/null || true
            "$WINESERVER" -w
            rm -rf "$WINEPREFIX"
        fi
        if wine_prefix_template_ready; then
            wine_prefix_copy "$WINE_PREFIX_TEMPLATE" || { rm -rf "$WINEPREFIX"; exit 1; }
        elif ! wine_prefix_create; then
            "$WINESERVER" -k 2>/dev/null || true
            exit 1
        fi
        echo "${USER:-}" >"$WINEPREFIX/.harness-user"
        touch "$stamp"
    ) 9>"$WINE_DIR/prefix.lock"
}

# A new prefix costs wineboot some 7 s of a processor, most of it copying 650 MB of Wine's
# libraries into it. Where WINE_PREFIX_TEMPLATE names a finished prefix made for the same Unix
# user (Wine names the profile after it), a new one is a copy of that instead.
wine_prefix_template_ready() {
    [ -n "${WINE_PREFIX_TEMPLATE:-}" ] && [ "$WINE_PREFIX_TEMPLATE" != "$WINEPREFIX" ] &&
        [ -e "$WINE_PREFIX_TEMPLATE/.harness-ready-2" ] &&
        [ "$(cat "$WINE_PREFIX_TEMPLATE/.harness-user" 2>/dev/null)" = "${USER:-}" ]
}

# wine_prefix_copy FROM — the libraries (system32, winsxs) hard-linked, as nothing ever writes
# them; everything else copied, as Wine writes its registry and its files.
wine_prefix_copy() (
    local from=$1 entry
    shopt -s nullglob dotglob
    mkdir -p "$WINEPREFIX/drive_c/windows" || exit 1
    for entry in "$from"/*; do
        [ "$entry" = "$from/drive_c" ] || cp -a "$entry" "$WINEPREFIX/" || exit 1
    done
    for entry in "$from"/drive_c/*; do
        [ "$entry" = "$from/drive_c/windows" ] || cp -a "$entry" "$WINEPREFIX/drive_c/" || exit 1
    done
    for entry in "$from"/drive_c/windows/*; do
        case ${entry##*/} in
            system32|winsxs) cp -a --link "$entry" "$WINEPREFIX/drive_c/windows/" || exit 1 ;;
            *) cp -a "$entry" "$WINEPREFIX/drive_c/windows/" || exit 1 ;;
        esac
    done
    rm -f "$WINEPREFIX/.harness-ready-2" "$WINEPREFIX/.harness-user"
)

# Called with the prefix lock held.
wine_prefix_create() {
    local link target reg=$WINE_DIR/harness.reg
    "$WINE" wineboot --init >/dev/null 2>&1 || { echo "error: wineboot --init failed in $WINEPREFIX" >&2; return 1; }

    # The Chinese UI font names map to the installed WenQuanYi font. With no window manager,
    # Managed=N spares the 2 s Wine otherwise waits for a window manager whenever a window hides.
    cat >"$reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Microsoft YaHei UI"="WenQuanYi Micro Hei"
"Microsoft YaHei"="WenQuanYi Micro Hei"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
    "$WINE" regedit /S "$reg" >/dev/null 2>&1 || { echo "error: regedit could not import $reg" >&2; return 1; }
    # The shell folders as made, which wine_prefix_reset puts back.
    "$WINE" regedit /E "$WINE_DIR/shell-folders.reg" \
        'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' >/dev/null 2>&1 &&
        iconv -f UTF-16 -t UTF-8 "$WINE_DIR/shell-folders.reg" | sed 1d >"$WINEPREFIX/harness-shell-folders.reg" ||
        { echo "error: regedit could not export the shell folders" >&2; return 1; }
    rm -f "$WINE_DIR/shell-folders.reg"
    # wineboot is done; the drivers it left running would take 5 s to leave after -w.
    # -k ends them at once, and the server writes the registry out as it stops.
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w

    # wineboot links the shell folders (Desktop, Documents, ...) to $HOME; tests need real folders in the prefix.
    while IFS= read -r -d '' link; do
        target=$(readlink -f "$link")
        case $target in
            "$WINEPREFIX"/*) ;;
            *) rm -f "$link" && mkdir "$link" || { echo "error: cannot replace link $link" >&2; return 1; } ;;
        esac
    done < <(find "$WINEPREFIX/drive_c/users" -type l -print0)
    # Debian's Wine does not find its own Marlett, which draws the caption buttons (else
    # "0 1 r"); on Windows it lies in the Fonts folder, so it goes there.
    if [ -f /usr/share/wine/fonts/marlett.ttf ]; then
        cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/" || return 1
    fi
    # An automatic wineboot --update would link them again.
    echo disable >"$WINEPREFIX/.update-timestamp"
}

wine_session_start() {
    local size=${1:-1366x768x24} n
    wine_prefix_ensure || return 1

    if [ "$size" = none ]; then
        unset DISPLAY
    elif [ -n "${WINE_DISPLAY:-}" ]; then
        export DISPLAY=$WINE_DISPLAY
    else
        # Xvfb picks the display itself (-displayfd): it takes the first number whose lock file
        # it can create, which is atomic, and writes the number once it accepts connections. A
        # number chosen here and then checked could reach another session's Xvfb that took it first.
        rm -f "$WINE_DIR/xvfb.display"
        # Started from a subshell so that it is no job of the caller (a bare `wait` would hang on it).
        WINE_XVFB_PID=$(Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp </dev/null >"$WINE_DIR/xvfb.log" 2>&1 \
                            3>"$WINE_DIR/xvfb.display" & echo $!)
        if ! n=$(wine_wait_display "$WINE_DIR/xvfb.display" "$WINE_XVFB_PID"); then
            wine_kill_wait "$WINE_XVFB_PID"
            WINE_XVFB_PID=
            echo "error: could not start Xvfb (see $WINE_DIR/xvfb.log)" >&2
            return 1
        fi
        # What Wine takes as the screen, and where the pointer and the keys go: this session's
        # own X server, of the size asked for, or no session at all.
        if [ "$(xdpyinfo -display ":$n" 2>/dev/null | awk '/dimensions:/ { print $2 }')" != "${size%x*}" ]; then
            wine_kill_wait "$WINE_XVFB_PID"
            WINE_XVFB_PID=
            echo "error: display :$n is not the ${size%x*} screen this session's Xvfb was started with" >&2
            return 1
        fi
        export DISPLAY=:$n
    fi

    # A server started by an earlier Wine process (a test listing at build time, say) lingers a
    # few seconds, and a second server for the same prefix refuses to start.
    if ! timeout 20 "$WINESERVER" -w; then
        echo "error: a wineserver for $WINEPREFIX is still running (another session?)" >&2
        wine_session_stop
        return 1
    fi
    # Forks and returns once the server listens; it then outlives every Wine process until -k.
    "$WINESERVER" -p </dev/null >/dev/null 2>&1 || { echo "error: could not start wineserver" >&2; wine_session_stop; return 1; }
    WINE_SESSION_SERVER=1

    # The first Wine process starts services.exe and its drivers, and the first window starts
    # explorer.exe for the desktop. They inherit that process's Unix stdout/stderr, so under a
    # persistent server they would hold a test's output pipe open (CTest waits for it to close).
    # Start them here with /dev/null instead. cmd.exe, blocked reading a FIFO that it holds
    # open itself, stays a user of the desktop: without one, explorer.exe quits a second
    # after the last window's process and the next program would start it again.
    rm -f "$WINE_DIR/keeper.fifo"
    mkfifo "$WINE_DIR/keeper.fifo" || { wine_session_stop; return 1; }
    ("$WINE" cmd.exe /q /k <>"$WINE_DIR/keeper.fifo" >/dev/null 2>&1 &)
    "$WINE" rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 || true
    wine_prefix_reset || { wine_session_stop; return 1; }
}

# What a test changes in the prefix goes back to how the prefix was made, here and not only in
# the test's own clean-up, which a test killed midway never runs: the shell folders (a test
# points Programs elsewhere), the uninstall registration and the unit tests' key, and an
# install into the profile's own folders. And Wine's automatic debugger stays off, also in a
# prefix made before it was turned off: started on a crash, winedbg inherits the crashed
# program's output and keeps CTest waiting for it until the test's timeout.
wine_prefix_reset() {
    local reg=$WINE_DIR/reset.reg
    {
        cat <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Auto"="0"
"Debugger"=""

[HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Auto"="0"
"Debugger"=""

[-HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\YUXA]

[-HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\YUXA-probe]

[-HKEY_CURRENT_USER\Software\YUXA-unit-tests]

[-HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders]

REG
        cat "$WINEPREFIX/harness-shell-folders.reg"
    } | { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE; } >"$reg" || return 1
    # A file in UTF-16: regedit reads hex(2) values (REG_EXPAND_SZ) of an 8-bit file as 8-bit text.
    "$WINE" regedit /S "$reg" </dev/null >/dev/null 2>&1 || { echo "error: regedit could not import $reg" >&2; return 1; }
    rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/Programs/YUXA "$WINEPREFIX/drive_c/users/用户"
}

# wine_wait_display FILE PID — waits up to 10 s for the X server PID to write its display number
# into FILE (it does once it accepts connections), and prints the number.
wine_wait_display() {
    local i n
    for i in $(seq 100); do
        n=$(head -n1 "$1" 2>/dev/null)
        case $n in ''|*[!0-9]*) ;; *) printf '%s\n' "$n"; return 0 ;; esac
        wine_alive "$2" || return 1
        sleep 0.1
    done
    return 1
}

# True while process PID runs (a zombie counts as gone).
wine_alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# wine_kill_wait PID — sends SIGTERM and waits up to 5 s for the process to end.
wine_kill_wait() {
    local i
    kill "$1" 2>/dev/null || return 0
    for i in $(seq 50); do
        wine_alive "$1" || return 0
        sleep 0.1
    done
}

wine_session_stop() {
    if [ -n "${WINE_SESSION_SERVER:-}" ]; then
        # -k ends the server and every Wine process; -w then waits until the server has gone.
        "$WINESERVER" -k 2>/dev/null || true
        "$WINESERVER" -w 2>/dev/null || true
        WINE_SESSION_SERVER=
    fi
    if [ -n "${WINE_XVFB_PID:-}" ]; then
        wine_kill_wait "$WINE_XVFB_PID"
        WINE_XVFB_PID=
    fi
    rm -f "${WINE_DIR:-/nonexistent}/keeper.fifo"
}
