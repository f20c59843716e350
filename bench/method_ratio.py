#!/usr/bin/python3
"""The filtered method's cost against the classic one's: a benchmark, not a test (docs/performance.md).

1. The correction alone: bench/correct_time.cpp (tarnix::Correct as the command line calls it for a
   pattern file) for either method on the same pattern (5*10^3, 5*10^4 and 5*10^5 points from 10 to 130
   degrees, lines on a background with counting noise) and instrument (examples/instr.txt: the Cu lines
   and the built-in geometry). Each program reads the file and corrects it once to make its plans; then
   single corrections of the two alternate (classic, filtered, filtered, classic, ...), so that the load
   of a shared machine falls on both alike. Medians of wall-clock and CPU time, and the median of the
   rounds' ratios.
2. Memory: the peak resident memory of whole runs of `tarnix` on the same files by either method.

The machine's load average is printed before and after.

    /usr/bin/python3 bench/method_ratio.py [--build build/default] [--rounds-scale 1.0]
"""

import argparse
import pathlib
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from python_bench import SOURCE, CxxCorrections, write_pattern  # noqa: E402

SIZES = [(5000, 41), (50000, 15), (500000, 5)]


def load():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


def peak_kib(command):
    """The peak resident memory of one run of `command`, in KiB (GNU time's: a child forked from this
    process would count this process's own pages from before its exec)."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=True)
    return int(result.stderr.split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(SOURCE / "build" / "default"))
    parser.add_argument("--rounds-scale", type=float, default=1.0)
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    print(f"load average before: {load()}")
    print(f"{'points':>8} {'rounds':>6} {'classic ms':>11} {'filtered ms':>12} {'wall ratio':>10} "
          f"{'classic cpu':>11} {'filtered cpu':>12} {'cpu ratio':>9}")
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        files = {}
        for points, rounds in SIZES:
            pattern = work / f"pattern-{points}.xy"
            write_pattern(pattern, points, seed=7)
            files[points] = pattern
            rounds = max(3, int(rounds * args.rounds_scale))
            classic = CxxCorrections(build, pattern, "classic")
            filtered = CxxCorrections(build, pattern, "filtered")
            times = {"classic": [], "filtered": []}
            ratios_wall, ratios_cpu = [], []
            for r in range(rounds):
                order = [("classic", classic), ("filtered", filtered)]
                if r % 2 == 1:
                    order.reverse()
                got = {name: program.time() for name, program in order}
                for name in got:
                    times[name].append(got[name])
                ratios_wall.append(got["filtered"][0] / got["classic"][0])
                ratios_cpu.append(got["filtered"][1] / got["classic"][1])
            for program in (classic, filtered):
                program.close()
            median = {name: [statistics.median(t[i] for t in times[name]) for i in (0, 1)] for name in times}
            print(f"{points:>8} {rounds:>6} {1e3 * median['classic'][0]:>11.1f} "
                  f"{1e3 * median['filtered'][0]:>12.1f} {statistics.median(ratios_wall):>10.2f} "
                  f"{1e3 * median['classic'][1]:>11.1f} {1e3 * median['filtered'][1]:>12.1f} "
                  f"{statistics.median(ratios_cpu):>9.2f}", flush=True)
        print(f"\n{'points':>8} {'classic MiB':>12} {'filtered MiB':>13} {'ratio':>6}")
        for points, pattern in files.items():
            peaks = {}
            for method in ("classic", "filtered"):
                out = work / f"out-{method}"
                peaks[method] = peak_kib([str(build / "tarnix"), "-q", "-i", str(SOURCE / "examples" / "instr.txt"),
                                          "--method", method, "-o", str(out), str(pattern)]) / 1024
            print(f"{points:>8} {peaks['classic']:>12.1f} {peaks['filtered']:>13.1f} "
                  f"{peaks['filtered'] / peaks['classic']:>6.2f}", flush=True)
    print(f"load average after: {load()}")


if __name__ == "__main__":
    main()
