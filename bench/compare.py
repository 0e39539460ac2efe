#!/usr/bin/env python3
"""Times whole commands side by side and prints medians, ratios and peak memory.

Each command runs --runs times; the runs are interleaved (A B C A B C ...) so
that a change in the machine's load falls on every command alike. Output goes
to /dev/null. The first command is the one the ratios are taken of, both ways:
its time over each command's (below 1: the first is faster) and each command's
over its (the speed-up of the first).

usage: compare.py [--runs N] [--prepare SHELL] NAME=SHELL NAME=SHELL ...
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time


def run_once(command, prepare):
    if prepare:
        subprocess.run(prepare, shell=True, check=True)
    # GNU time reports the peak resident memory of the command (the largest of
    # the shell and what it ran); it is measured from a small process, not
    # from a copy of this interpreter.
    with tempfile.NamedTemporaryFile("r") as report, open(os.devnull, "wb") as null:
        start = time.perf_counter()
        status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", report.name, "/bin/sh", "-c", command],
                                 stdout=null, stderr=null)
        elapsed = time.perf_counter() - start
        lines = report.read().split()
    peak = float(lines[-1]) / 1024.0 if lines else float("nan")
    return elapsed, peak, status


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--prepare", default="", help="shell command run before every run")
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()
    named = [c.split("=", 1) for c in args.commands]
    times = {name: [] for name, _ in named}
    memory = {name: 0.0 for name, _ in named}
    for _ in range(args.runs):
        for name, command in named:
            elapsed, peak, _ = run_once(command, args.prepare)
            times[name].append(elapsed)
            memory[name] = max(memory[name], peak)
    first = named[0][0]
    base = statistics.median(times[first])
    print(f"  {'command':<16} {'median s':>9} {'min s':>8} {'peak MiB':>9}   {first}/command  command/{first}")
    for name, _ in named:
        median = statistics.median(times[name])
        print(f"  {name:<16} {median:9.3f} {min(times[name]):8.3f} {memory[name]:9.1f}   {base / median:13.2f}"
              f"  {median / base:13.2f}")


if __name__ == "__main__":
    main()
