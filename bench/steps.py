#!/usr/bin/env python3
"""Where the time and the memory of a first install go: the marks of bench/run.sh's timed runs
as a table.

    steps.py OURS.tsv REFERENCE.tsv [CLIENT]

Each file holds runs of one program: a line "launched" before it starts, the marks it wrote
(bench/timed_setup.cpp for the setup, bench/reference.c for the reference), a line "exited"
after it ended; each line a point, a tab and the system time in microseconds, and for the
program's own marks a tab and the peak of its resident memory so far in KiB. Prints a Markdown
table: the phases of an install, each with the median over the runs of the time our setup and
the reference spend in it and of their peak memory at its end. The setup's pauses between steps
(the marks named "pause") fall inside its phases and are not shown. CLIENT names the client's
size in the table ("73 MB" unless given).
"""
import statistics
import sys

# What runs, then between which marks of the setup and of the reference it runs.
PHASES = [
    ("Wine starts the process", ("launched", "process created"), ("launched", "process created")),
    ("the loader maps the program and its imports, the C runtime starts",
     ("process created", "program code"), ("process created", "program code")),
    ("before anything is written: the flags, the account and path checks, the lock, leftovers of "
     "earlier runs, the shell folders (the first SHGetFolderPathW loads shell32), whether a "
     "registration is sound, what is there already (setup: its shortcuts' thread starts COM "
     "beside this and the writes)",
     ("program code", "report 5"), ("program code", "folders known")),
    ("the folder; a registration starting the running setup; the uninstaller (read from the "
     "setup's file, written beside, moved over); the registration pointed at it",
     ("report 5", "report 20"), None),
    ("the client, {client} (setup: read from its own file in blocks, written beside, moved over; "
     "reference: the folder, then CopyFileW)",
     ("report 20", "report 70"), ("folders known", "client copied")),
    ("the two shortcuts (reference: CoInitializeEx, whose apartment window starts the display "
     "driver; setup: its thread's COM, in the multithreaded apartment, has no window; both: "
     "IShellLinkW, IPersistFile::Save)",
     ("report 80", "report 92"), ("client copied", "menu link")),
    ("the registration, complete (setup: then leftovers once more)",
     ("report 92", "report 100"), ("menu link", "registered")),
    ("the process ends", ("report 100", "exited"), ("registered", "exited")),
]


def load(path):
    """The runs of a file, each a {point: (microseconds, peak KiB or None)}."""
    runs = []
    for line in open(path):
        point, microseconds, *peak = line.rstrip("\n").split("\t")
        if point == "launched":
            runs.append({})
        runs[-1][point] = (int(microseconds), int(peak[0]) if peak and int(peak[0]) > 0 else None)
    return runs


def median_ms(runs, span):
    if span is None:
        return None
    start, end = span
    times = [(r[end][0] - r[start][0]) / 1000 for r in runs if start in r and end in r]
    return statistics.median(times) if times else None


def median_peak_mib(runs, span):
    """The median of the peak resident memory at the phase's end, where the program noted it."""
    # A program notes its start after it has started: no peak belongs to its creation.
    if span is None or span[1] == "process created":
        return None
    peaks = [r[span[1]][1] / 1024 for r in runs if span[1] in r and r[span[1]][1] is not None]
    return statistics.median(peaks) if peaks else None


def table(ours_path, reference_path, client="73 MB"):
    ours, reference = load(ours_path), load(reference_path)
    shown = lambda value: "" if value is None else f"{value:.1f}"
    lines = [
        "| Phase | Setup, ms | Reference, ms | Setup, peak MiB | Reference, peak MiB |",
        "| --- | ---: | ---: | ---: | ---: |",
    ]
    for what, our_span, reference_span in PHASES:
        lines.append(f"| {what.format(client=client)} | {shown(median_ms(ours, our_span))} | "
                     f"{shown(median_ms(reference, reference_span))} | {shown(median_peak_mib(ours, our_span))} | "
                     f"{shown(median_peak_mib(reference, reference_span))} |")
    total_ours = median_ms(ours, ("launched", "exited"))
    total_reference = median_ms(reference, ("launched", "exited"))
    lines.append(f"| whole run (median of the totals) | {shown(total_ours)} | {shown(total_reference)} | | |")
    return lines, len(ours), len(reference)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip().splitlines()[3].strip())
    lines, _, _ = table(*sys.argv[1:])
    print("\n".join(lines))


if __name__ == "__main__":
    main()
