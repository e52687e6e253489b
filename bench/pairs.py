#!/usr/bin/env python3
"""The ratios of bench/run.sh's alternating pairs, and the targets that guard the install's cost.

    pairs.py PAIRS.tsv

PAIRS.tsv has one line a timed run: pair, round, side (ours or peer), microseconds. Each round
of a pair gives one ratio, our run's time over the peer's; a pair's figure is the median of its
ratios. Prints one line a pair, the guarded ones with their target, and exits with 1 when a
target is missed.
"""
import statistics
import sys
from collections import defaultdict

# pair name, what it compares, the most the median ratio may be (None: shown, not guarded).
PAIRS = [
    ("reference", "first install / plain reference", 0.90),
    ("nsis", "first install / NSIS uncompressed, /S", 0.45),
    ("reinstall", "reinstall / reference's crash-safe replace", None),
]


def load(path):
    """{pair: {round: {side: milliseconds}}}"""
    runs = defaultdict(lambda: defaultdict(dict))
    for line in open(path):
        pair, round_, side, microseconds = line.split()
        runs[pair][int(round_)][side] = int(microseconds) / 1000
    return runs


def summary(path):
    """One row a pair: (name, label, target, median ratio, lowest, highest, rounds, our median, peer median)."""
    runs = load(path)
    rows = []
    for name, label, target in PAIRS:
        rounds = [r for r in runs[name].values() if "ours" in r and "peer" in r]
        if not rounds:
            continue
        ratios = sorted(r["ours"] / r["peer"] for r in rounds)
        rows.append((name, label, target, statistics.median(ratios), ratios[0], ratios[-1], len(rounds),
                     statistics.median(r["ours"] for r in rounds), statistics.median(r["peer"] for r in rounds)))
    return rows


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    missed = False
    for name, label, target, ratio, low, high, count, ours, peer in summary(sys.argv[1]):
        line = (f"{label}: {ratio:.2f} (median of {count} alternating pairs, {low:.2f}–{high:.2f}; "
                f"medians {ours:.0f} ms and {peer:.0f} ms)")
        if target is not None:
            met = ratio <= target
            missed |= not met
            line += f", target ≤ {target:.2f}: {'met' if met else 'MISSED'}"
        print(line)
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
