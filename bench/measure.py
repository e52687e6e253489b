#!/usr/bin/env python3
"""Runs one program of bench/run.sh and notes what it cost.

    measure.py OUT.tsv LOG FIELD... -- COMMAND [ARGS...]

Runs COMMAND with its output in LOG and appends one line to OUT.tsv: the FIELDs, then the wall
time and the processor time (user and system) in microseconds, and the peak resident memory in
KiB, as the kernel counts them for the process (and any it waited for). A failure prints LOG
and exits with 1. Only the program's own run is timed: this script's start
and the line it writes fall outside.
"""
import os
import subprocess
import sys
import time


def main():
    if "--" not in sys.argv[3:]:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    split = sys.argv.index("--", 3)
    out, log, fields, command = sys.argv[1], sys.argv[2], sys.argv[3:split], sys.argv[split + 1:]
    with open(log, "wb") as output:
        start = time.perf_counter_ns()
        child = subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(child.pid, 0)
        wall_us = (time.perf_counter_ns() - start) // 1000
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.stderr.write(f"error: {' '.join(command)} failed (exit status {code}):\n")
        sys.stderr.write(open(log, errors="replace").read())
        sys.exit(1)
    cpu_us = round((usage.ru_utime + usage.ru_stime) * 1e6)
    with open(out, "a") as table:
        table.write("\t".join(fields + [str(wall_us), str(cpu_us), str(usage.ru_maxrss)]) + "\n")


if __name__ == "__main__":
    main()
