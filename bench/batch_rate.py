#!/usr/bin/python3
"""Batches of small files: a benchmark, not a test (docs/performance.md).

200 pattern files of 5*10^3 points (10 to 130 degrees, lines on a background with counting noise, a seed
of their own each) corrected by `tarnix -j 2` with the Cu lines and the built-in geometry, by either
method: files per second (wall-clock) and CPU seconds (user and system, all processes) per file, the
median of ROUNDS rounds. With --compare, another build's `tarnix` runs the same batches in turn with this
one's (ABAB...), so that the two see the same load; the load average is printed before and after.

    /usr/bin/python3 bench/batch_rate.py [--build build/default] [--compare OTHER/tarnix] [--rounds 5]
"""

import argparse
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from python_bench import SOURCE, write_pattern  # noqa: E402


def load():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


def batch(tarnix, files, out, method):
    """(seconds, CPU seconds of the children) of one batch."""
    shutil.rmtree(out, ignore_errors=True)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run([tarnix, "-q", "-j", "2", "--anode", "Cu", "--method", method, "-o", str(out)] + files,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(SOURCE / "build" / "default"))
    parser.add_argument("--compare", help="another build's tarnix, run in turn with this one's")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    programs = {"this build": str(pathlib.Path(args.build) / "tarnix")}
    if args.compare:
        programs["compared"] = args.compare
    print(f"load average before: {load()}")
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        files = []
        for k in range(200):
            path = work / "in" / f"scan{k:03d}.xy"
            path.parent.mkdir(exist_ok=True)
            write_pattern(path, 5000, seed=100 + k)
            files.append(str(path))
        print(f"{'method':<9} {'program':<11} {'files/s':>8} {'CPU ms/file':>12}")
        for method in ("classic", "filtered"):
            results = {name: [] for name in programs}
            for _ in range(args.rounds):
                for name, tarnix in programs.items():
                    results[name].append(batch(tarnix, files, work / "out", method))
            for name, runs in results.items():
                rate = statistics.median(len(files) / wall for wall, _ in runs)
                cpu = statistics.median(1e3 * cpu / len(files) for _, cpu in runs)
                print(f"{method:<9} {name:<11} {rate:>8.1f} {cpu:>12.1f}", flush=True)
    print(f"load average after: {load()}")


if __name__ == "__main__":
    main()
