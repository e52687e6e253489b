#!/usr/bin/env python3
"""Turns the measurements of bench/run.sh into the Markdown page docs/benchmarks.md.

    table.py OUT RUNS APP_BYTES SETUP UNINSTALLER_BYTES NSIS_STORE NSIS_UNINSTALLER_BYTES COMMAND CONDITIONS

OUT holds NAME.json (hyperfine) and NAME.time (/usr/bin/time -v) for every case of the 73 MB
client, pairs.tsv (bench/pairs.py) of both client sizes, the marks of the timed runs,
steps-SIZE-ours.tsv and steps-SIZE-reference.tsv (bench/steps.py), and window.tsv, the window's
first appearance in ms, one line a run: client size, a tab, milliseconds.
"""
import json
import os
import re
import statistics
import sys
from datetime import date

import pairs
import steps


# A first install step by step, measured once, before the early registrations were cut down to
# what keeps an install listed and removable, and kept here for comparison.
FIRST_INSTALL_BEFORE = [
    "",
    "### Step by step, before the early registrations were cut down",
    "",
    "The setup as of commit 81ea95c, in a timed build with more marks than `bench/timed_setup.cpp`",
    "alone gives (between its checks, inside the image writes and inside each shortcut), and the",
    "reference, 20 first installs of each, run in turn on 2026-12-17 at a load average of about 3",
    "(two other developers building and testing): medians in ms. The sum of the medians is 332 ms",
    "against a median whole run of 382 ms: a loaded machine stretches some runs much more than",
    "others. The reference spent 22 ms in Wine's start, 122 ms loading its imports (shell32, ole32,",
    "advapi32 and what they load), 1 ms on the folders, 86 ms on the folder and `CopyFileW`, 90 and",
    "27 ms on the two shortcuts, 0.5 ms on the eleven values and 7 ms ending: 356 ms in all.",
    "",
    "| Step of the setup | ms |",
    "| --- | ---: |",
    "| Wine starts the process | 22.8 |",
    "| the loader maps the setup and its imports (kernel32, msvcrt); the C runtime and the flags | 48.4 |",
    "| the install folder's and the account's checks (the first advapi32 call loads it); the lock | 6.8 |",
    "| leftovers of earlier runs | 0.7 |",
    "| path lengths: the desktop and Start-menu folders (the first SHGetFolderPathW loads shell32, user32 and gdi32) | 55.0 |",
    "| whether a registration is sound; what is there already, for the take-back | 1.0 |",
    "| registration 1, starting the setup: key, foreign values, seven texts and two numbers, the sizes of two missing files, DisplayName | 0.6 |",
    "| the folder | 0.2 |",
    "| the uninstaller, 238 KiB: written beside, moved over | 1.1 |",
    "| registration 2, starting the uninstaller: the same eleven values | 2.5 |",
    "| the client, 73 MB: written beside and closed | 57.0 |",
    "| the client moved over | 0.7 |",
    "| desktop shortcut: CoInitializeEx (loads ole32; the apartment's window starts the display driver) | 64.2 |",
    "| desktop shortcut: CoCreateInstance and the five setters | 7.1 |",
    "| desktop shortcut: IPersistFile::Save (Wine starts winemenubuilder.exe and waits for its start) | 20.2 |",
    "| desktop shortcut: release, CoUninitialize | 0.4 |",
    "| the Start-menu folder | 0.9 |",
    "| Start-menu shortcut: CoInitializeEx again, CoCreateInstance, setters | 6.2 |",
    "| Start-menu shortcut: IPersistFile::Save | 23.0 |",
    "| Start-menu shortcut: release, CoUninitialize | 0.4 |",
    "| registration 3, complete: the eleven values and both sizes | 2.5 |",
    "| leftovers once more | 0.9 |",
    "| the process ends | 9.3 |",
    "",
    "The three registrations together took under 6 ms, and all the bookkeeping of an install that",
    "a kill cannot leave unregistered (the checks, the lock, both looks for leftovers, what is there",
    "already, the three registrations, the two moves) about 15 ms. The rest is what any installer",
    "making these calls pays under Wine, the reference as much: loading shell32 with user32 and",
    "gdi32, the first window of the process (here the COM apartment's, about 30 ms in a probe",
    "program, which falls to 1 ms once the process has a window), a `winemenubuilder.exe` start for",
    "each saved link, and writing 73 MB, where the setup's single write from its own mapped image",
    "beats the reference's `CopyFileW`.",
]


# Other runs of the same pairs, and the setup before its images were read from its own file.
PAIRS_REPEATED = [
    "",
    "The setup of commit f08e8f3, whose shortcuts' thread joined the multithreaded apartment without",
    "asking the link object's registration (the same command, 2026-12-17): at 73 MB, wall 0.86",
    "(0.66–0.94), processor 0.82, peak 16.8 MiB against the reference's 19.0, NSIS 0.30; at 300 MiB,",
    'wall 0.86, processor 0.84, peak 17.0 MiB. `bench/run.sh --ratios --pairs 30` right after: at',
    '73 MB, wall 0.85 (0.75–1.18), processor 0.84; at 300 MiB, wall 0.92, processor 0.83.',
    '',
    "The full run before the shortcuts' thread joined the multithreaded apartment (commit d47c87c,",
    'the same command, 2026-12-17, at a load average of about 1): at 73 MB, wall 1.00 and processor',
    "1.02 (both targets missed), peak 21.9 MiB against the reference's 19.9, NSIS 0.38; at 300 MiB,",
    'wall 0.99, processor 0.95, peak 22.2 MiB against 20.0. The run before that, at a load average',
    'of 6.7 falling to 1.4: at 73 MB, wall 0.92, processor 0.95; at 300 MiB, wall 1.00, processor',
    '0.92. The setup before its images were read from its own file (commit bea63fd), which wrote',
    'each image from its mapped section, peaked at 91.4 MiB with the 73 MB client and at 321.5 MiB',
    'with the 300 MiB one (the same `bench/measure.py`, two runs each).',
]


# How the shortcuts' thread was placed, measured once with marks inside it.
SHORTCUTS_THREAD = [
    "",
    "### The shortcuts' COM start beside the install",
    "",
    "Measured on 2026-12-17 at a load average of 3 to 4, 20 first installs each, with marks inside",
    "the shortcuts' thread (medians in ms). COM's start on that thread (ole32, the apartment's",
    "window and the display driver) took 40–70 ms, longer than the client's write. Started just",
    "before the client's write, it was ready 25–28 ms after the client was in place in 16 of 20",
    "runs, which the install then waited for. Started with the install (before the lock, the checks",
    "and their shell32 load, where it stands now), it was ready 17 ms before the client was in place",
    "in 14 of 20 runs, and the shortcuts took 39 ms against the reference's 64: per link 0.2–0.4 ms",
    "for the link object, 3–4 ms for the setters and 12 ms for `IPersistFile::Save`. With COM",
    "entered once for both links, the second link's start (apartment, object, setters) fell from",
    "6.2 ms (the table below) to 3.5 ms.",
    '',
    "Since commit f08e8f3 the thread joins the multithreaded apartment instead, where the link",
    "object's registration allows it (ThreadingModel Both or Free; Wine registers Both). COM then",
    'makes the link object in that apartment directly and needs no apartment window: the silent install',
    'no longer loads the display driver',
    '(`winex11.drv`) and `uxtheme.dll`, nor opens a connection to the X server, and the links come',
    'out byte for byte the same. In 20 alternating rounds of the setup before, the setup after and',
    "the reference (`bench/measure.py`, 73 MB client, 2026-12-17), the first install's wall time",
    "against the reference's fell from 0.96 to 0.79 and its processor time from 0.96 to 0.77; COM's",
    'start on the thread took 22.6 ms (median of 10 timed runs), and the peak memory fell by about',
    '5 MiB. The reference still makes its links in a single-threaded apartment on its main thread.',
]


def main():
    (out, runs, app_bytes, setup, uninstaller_bytes, nsis_store, nsis_uninstaller_bytes,
     command, conditions) = sys.argv[1:]
    app_bytes, uninstaller_bytes = int(app_bytes), int(uninstaller_bytes)

    def timing(name):
        result = json.load(open(os.path.join(out, name + ".json")))["results"][0]
        return {k: result[k] * 1000 for k in ("median", "min", "max")}

    def peak_mib(name):
        text = open(os.path.join(out, name + ".time")).read()
        return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1)) / 1024

    t = {name: timing(name) for name in ("fresh", "reinstall", "uninstall", "cp", "trivial", "nsis-store",
                                         "nsis-store-nocrc", "nsis-zlib", "nsis-uninstall")}
    floor = t["trivial"]["median"] + t["cp"]["median"]

    lines = [
        "# Benchmarks",
        "",
        "The silent install puts a 73,311,232-byte client on disk. It is timed here against the physical",
        "limit (a copy of the same image on the same file system, plus the start-up cost of any program",
        "under Wine), against a plain reference program that makes the same system calls and nothing",
        "else (`bench/reference.c`: the folder, `CopyFileW` of the image, two `IShellLinkW` links, eleven",
        "registry values; for a reinstall, the copy beside the client moved over it) and against an",
        "equivalent per-user NSIS installer (`bench/peer.nsi`: Unicode, 64-bit,",
        "`RequestExecutionLevel user`, the same two files, two shortcuts and eleven registry values).",
        "The pairs against the reference, the steps and the window's first appearance are measured with",
        "a 314,572,800-byte (300 MiB) client as well, in a build of its own.",
        "",
        f"Reproduce with `{command}` (it installs what it needs, builds everything into `build-bench/` and",
        "rewrites this page). The client image is a trivial 64-bit GUI program padded with pseudo-random",
        "bytes. Every Wine run uses the test harness's prefix setup with a persistent wineserver; each case",
        f"has 2 warm-up runs and {runs} timed runs (hyperfine, times in ms); installs start from a removed",
        "installation (folder, shortcuts and registry key) unless they are reinstalls; uninstalls are timed",
        "until the install folder is gone; every run starts after a `sync`. Peak memory is the maximum resident set of one more run",
        "(`/usr/bin/time -v`); for the NSIS uninstaller that is only the first process, which hands the",
        "work to a copy of itself in the temporary folder.",
        "",
        f"Measured {date.today().isoformat()} on {conditions}.",
        "",
        "| Run | Median | Min | Max | Peak memory |",
        "| --- | ---: | ---: | ---: | ---: |",
    ]

    def row(label, name):
        m = t[name]
        lines.append(f"| {label} | {m['median']:.0f} | {m['min']:.0f} | {m['max']:.0f} | {peak_mib(name):.1f} MiB |")

    row("`yuxa-setup.exe --silent --no-run`, fresh install", "fresh")
    row("`yuxa-setup.exe --silent --no-run`, reinstall over an installation", "reinstall")
    row("our uninstall (QuietUninstallString) until the folder is gone", "uninstall")
    row("floor: `cp` of the image on the same file system", "cp")
    row("floor: a trivial program under Wine", "trivial")
    lines.append(f"| floor: trivial program + `cp` (sum of medians) | {floor:.0f} | | | |")
    row("NSIS, uncompressed, `/S`", "nsis-store")
    row("NSIS, uncompressed, CRC check off, `/S`", "nsis-store-nocrc")
    row("NSIS, default compressor (zlib), `/S`", "nsis-zlib")
    row("NSIS uninstaller `/S` until the folder is gone", "nsis-uninstall")

    fresh = t["fresh"]["median"]

    def target(label, value, limit, shown):
        lines.append(f"| {label} | {shown} | {'yes' if value <= limit else 'no'} |")

    lines += ["", "| Target (medians) | Measured | Met |", "| --- | ---: | :---: |"]
    r = fresh / t["nsis-store"]["median"]
    target("fresh install ≤ 0.6 × NSIS uncompressed", r, 0.6, f"{r:.2f} ×")
    r = fresh / t["nsis-store-nocrc"]["median"]
    target("fresh install < NSIS uncompressed with CRC off", r, 0.9999, f"{r:.2f} ×")
    r = fresh / floor
    target("fresh install ≤ 2.5 × (trivial program + `cp`)", r, 2.5, f"{r:.2f} ×")
    r = t["reinstall"]["median"] / fresh
    target("reinstall ≤ 1.1 × fresh install", r, 1.1, f"{r:.2f} ×")
    r = t["uninstall"]["median"] / t["nsis-uninstall"]["median"]
    target("uninstall < NSIS uninstall", r, 0.9999, f"{r:.2f} ×")
    target("`yuxa-uninstall.exe` ≤ 160 KiB", uninstaller_bytes, 160 * 1024,
           f"{uninstaller_bytes:,} bytes ({uninstaller_bytes / 1024:.0f} KiB)")
    r = fresh / t["nsis-zlib"]["median"]
    lines.append(f"| (for reference) fresh install / NSIS zlib | {r:.2f} × | |")

    setup_bytes = os.path.getsize(setup)
    nsis_bytes = os.path.getsize(nsis_store)
    lines += [
        "",
        "| Size | Bytes |",
        "| --- | ---: |",
        f"| `yuxa-uninstall.exe` | {uninstaller_bytes:,} |",
        f"| `yuxa-setup.exe` minus the app image (code, uninstaller, icon) | {setup_bytes - app_bytes:,} |",
        f"| NSIS installer (uncompressed) minus the app image (stub, script, uninstaller data) | {nsis_bytes - app_bytes:,} |",
        f"| NSIS uninstaller as written at install | {int(nsis_uninstaller_bytes):,} |",
    ]

    rounds = 0
    pair_rows = []
    figures = pairs.summary(os.path.join(out, "pairs.tsv"))
    for size, name, label, measure, target, value, low, high, count, ours, peer in figures:
        rounds = max(rounds, count)
        met = "" if target is None else ("yes" if value <= target else "no")
        if measure == "peak":
            pair_rows.append(f"| {size} | first install: peak memory (MiB, the highest of the runs) | {ours:.1f} | "
                             f"{peer:.1f} | | | ≤ {target} | {met} |")
            continue
        what = f"{label}: {'wall' if measure == 'wall' else 'processor'} time (ms)"
        goal = "" if target is None else f"≤ {target:.2f}"
        pair_rows.append(f"| {size} | {what} | {ours:.0f} | {peer:.0f} | {value:.2f} | {low:.2f}–{high:.2f} | {goal} | {met} |")
    flush_lines = []
    for size, name, label, measure, target, value, low, high, count, ours, peer in figures:
        if name == "flush" and measure == "wall":
            flush_lines.append(f"{size}: {ours - peer:.0f} ms ({ours:.0f} against {peer:.0f} ms, medians)")
    lines += [
        "",
        "## Against the plain reference and NSIS, in alternating pairs, at both client sizes",
        "",
        f"Each of {rounds} rounds at each size runs our install and its peer one right after the other, ours first",
        "in odd rounds and the peer first in even ones, each after its preparation and a `sync`, timed",
        "alone by `bench/measure.py` (wall time, processor time of the process, and its peak resident",
        "memory, as the kernel counts them); a round gives one ratio of each time, and the figure is the",
        "median of the ratios, which a load that drifts during the run shifts far less than the medians",
        "of two separate series. The guarded figures are what `bench/run.sh` checks at its end (and",
        "`--ratios` alone). The reinstall is set against the reference's replace flushed to the disk",
        "(`reference.exe --durable`), as the setup's is; the last pair is the reference against itself,",
        "flushed and not, and so the price of the flush.",
        "",
        "| Client | Figure | Ours | Peer | Ratio, median of pairs | Lowest–highest | Target | Met |",
        "| --- | --- | ---: | ---: | ---: | ---: | ---: | :---: |",
    ] + pair_rows
    if flush_lines:
        lines += ["", "The flush of a replaced client to the disk cost, at this machine's disk: " + "; ".join(flush_lines) + "."]
    lines += PAIRS_REPEATED

    window = {}
    window_path = os.path.join(out, "window.tsv")
    if os.path.exists(window_path):
        for entry in open(window_path):
            size, ms = entry.rstrip("\n").split("\t")
            window.setdefault(size, []).append(float(ms))
    if window:
        lines += [
            "",
            "## The window's first appearance",
            "",
            "From the start of `yuxa-setup.exe` without flags until its window is visible (`bench/first-window.c`),",
            "the two builds in turn, medians:",
            "",
            "| Client | Runs | Median ms | Lowest–highest |",
            "| --- | ---: | ---: | ---: |",
        ]
        for size, times in window.items():
            lines.append(f"| {size} | {len(times)} | {statistics.median(times):.0f} | {min(times):.0f}–{max(times):.0f} |")

    for size, key in (("73 MB", "73MB"), ("300 MiB", "300MiB")):
        step_lines, step_runs, _ = steps.table(os.path.join(out, f"steps-{key}-ours.tsv"),
                                               os.path.join(out, f"steps-{key}-reference.tsv"), size)
        lines += [
            "",
            f"## Where the time and the memory of a first install go: the {size} client",
            "",
            f"Medians of {step_runs} first installs of each, run in turn: the setup's benchmark build",
            "(`yuxa-setup-timed.exe`, built from `bench/timed_setup.cpp` around the same library and images;",
            "it notes the time and the peak of its resident memory when the lock is taken, at each progress",
            "report and at each pause between steps) and the reference, which notes them after each of its",
            "steps. The first two rows are measured from the process's creation time; `launched` and",
            "`exited` are taken by the script around the run. The peak is the process's own count",
            "(`GetProcessMemoryInfo`, which Wine takes from the kernel's) at the end of the phase.",
            "",
        ] + step_lines
    lines += SHORTCUTS_THREAD + FIRST_INSTALL_BEFORE
    lines += [
        "",
        "## Where the time and the bytes go (profiled separately)",
        "",
        "- The images stay where the build put them, in a read-only section of the setup, page-aligned",
        "  (4 KiB file alignment), so that the loader maps them without reading them; nothing touches",
        "  those pages but the first and the last of the image being written, which are compared with",
        "  the file. The image is read from the setup's own file through a handle, 512 KiB at a time",
        "  from one buffer, and written in the same blocks: the memory stays flat at any client size,",
        "  where writing from the mapped section made every page of the client resident (92 MiB at",
        "  73 MB, 322 MiB at 300 MiB). Under Wine the copy of 300 MiB costs about 0.8 times the",
        "  processor time of `CopyFileW`, which moves 64 KiB a call; reads that each give their offset",
        "  cost Wine more than reads that go on from the file's position, so the position is set once.",
        "  Most of an install over the floor is the two shortcuts:",
        "  `IShellLink` loads ole32, shell32, user32 and gdi32 (Wine initialises its fonts there) and",
        "  every `IPersistFile::Save` starts `winemenubuilder.exe` and waits for it. A probe program",
        "  measured about 70 ms for the libraries, 40 ms for the COM object and 35 ms for each saved",
        "  link over the trivial program. NSIS pays the same; the trivial program of the floor does not.",
        "- A reinstall replaces a 73 MB file: the old one is freed inside the timed run (on this ext4",
        "  mounted with `discard`, 10–30 ms), where a fresh install had it removed beforehand.",
        "- `yuxa-uninstall.exe` is mostly the static C++ runtime: on PE, ld keeps every `.pdata` entry,",
        "  so `--gc-sections` cannot drop any function of a linked archive member, and `std::string`",
        "  with `std::runtime_error` pulls libstdc++'s whole SSO and COW string instantiations (about",
        "  45 KB); the posix-threads runtime keeps the exception state in emulated thread-local",
        "  storage, which brings in winpthreads (about 25 KB) even without `std::thread`; the icon is",
        "  23 KB. The program itself (with its Unicode tables) is about 60 KB. No `printf` family is",
        "  linked (its C99 version alone would add 20 KB), nor the runtime's verbose terminate handler",
        "  with the demangler (45 KB); link-time optimisation would take off about 10 KB more.",
    ]
    print("\n".join(lines))


if __name__ == "__main__":
    main()
