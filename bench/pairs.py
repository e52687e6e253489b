#!/usr/bin/env python3
"""The ratios of bench/run.sh's alternating pairs, and the targets that guard the install's cost.

    pairs.py PAIRS.tsv

PAIRS.tsv has one line a timed run: client size, pair, round, side (ours or peer), then the
run's wall time and processor time in microseconds and its peak resident memory in KiB
(bench/measure.py). Each round of a pair gives one ratio of each time, our run's over the
peer's; a pair's figure is the median of its ratios, and its memory the highest peak of each
side. Prints one line a figure, the guarded ones with their target, and exits with 1 when a
target is missed.
"""
import statistics
import sys
from collections import defaultdict

SIZES = ["73 MB", "300 MiB"]

# pair name, what it compares.
PAIRS = [
    ("reference", "first install / plain reference"),
    ("nsis", "first install / NSIS uncompressed, /S"),
    ("reinstall", "reinstall / reference's replace flushed to the disk"),
    ("flush", "the reference's replace flushed / not flushed"),
]

# (size, pair, measure): the most the median ratio may be; measure "wall" or "cpu".
RATIO_TARGETS = {
    ("73 MB", "reference", "wall"): 0.90,
    ("300 MiB", "reference", "wall"): 1.00,
    ("73 MB", "reference", "cpu"): 1.00,
    ("300 MiB", "reference", "cpu"): 1.00,
    ("73 MB", "nsis", "wall"): 0.45,
}
# The most our first install's peak resident memory may be, at every size, in MiB.
PEAK_TARGET_MIB = 32


def load(path):
    """{(size, pair): {round: {side: (wall ms, cpu ms, peak MiB)}}}"""
    runs = defaultdict(lambda: defaultdict(dict))
    for line in open(path):
        size, pair, round_, side, wall, cpu, peak = line.rstrip("\n").split("\t")
        runs[(size, pair)][int(round_)][side] = (int(wall) / 1000, int(cpu) / 1000, int(peak) / 1024)
    return runs


def summary(path):
    """One row a figure: (size, pair, label, measure, target, value, lowest, highest, rounds, ours, peer).
    For "wall" and "cpu" the value is the median ratio and ours and peer the medians of each side;
    for "peak" the value is our highest peak, and ours and peer the highest peak of each side."""
    runs = load(path)
    rows = []
    for size in SIZES:
        for name, label in PAIRS:
            rounds = [r for r in runs[(size, name)].values() if "ours" in r and "peer" in r]
            if not rounds:
                # A guarded figure without a single pair is a missed target, not a met one.
                for measure in ("wall", "cpu"):
                    if (size, name, measure) in RATIO_TARGETS:
                        rows.append((size, name, label, measure, RATIO_TARGETS[(size, name, measure)],
                                     None, None, None, 0, None, None))
                if name == "reference":
                    rows.append((size, name, label, "peak", PEAK_TARGET_MIB, None, None, None, 0, None, None))
                continue
            for index, measure in ((0, "wall"), (1, "cpu")):
                ratios = sorted(r["ours"][index] / r["peer"][index] for r in rounds)
                rows.append((size, name, label, measure, RATIO_TARGETS.get((size, name, measure)),
                             statistics.median(ratios), ratios[0], ratios[-1], len(rounds),
                             statistics.median(r["ours"][index] for r in rounds),
                             statistics.median(r["peer"][index] for r in rounds)))
            if name == "reference":
                ours, peer = max(r["ours"][2] for r in rounds), max(r["peer"][2] for r in rounds)
                rows.append((size, name, label, "peak", PEAK_TARGET_MIB, ours, None, None, len(rounds), ours, peer))
    return rows


def line(row):
    size, name, label, measure, target, value, low, high, count, ours, peer = row
    if count == 0:
        unit = {"wall": "wall time", "cpu": "processor time", "peak": "peak memory"}[measure]
        return f"{size} client, {label}, {unit}: no pairs were measured: MISSED", False
    if measure == "peak":
        text = (f"{size} client, first install: peak memory {ours:.1f} MiB, the reference's {peer:.1f} MiB "
                f"(the highest of {count} runs each), target ≤ {target} MiB")
    else:
        unit = "wall time" if measure == "wall" else "processor time"
        text = (f"{size} client, {label}, {unit}: {value:.2f} (median of {count} alternating pairs, "
                f"{low:.2f}–{high:.2f}; medians {ours:.0f} ms and {peer:.0f} ms)")
        if target is not None:
            text += f", target ≤ {target:.2f}"
    if target is None:
        return text, True
    met = value <= target
    return f"{text}: {'met' if met else 'MISSED'}", met


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    missed = False
    for row in summary(sys.argv[1]):
        text, met = line(row)
        missed |= not met
        print(text)
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
