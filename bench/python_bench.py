#!/usr/bin/python3
"""What Python costs: a benchmark, not a test (README, "Performance").

1. The call. tarnix.correct in this process against tarnix::Correct in bench/correct_time.cpp, the C++
   call as the command line makes it for a pattern file, on the same pattern (5*10^3 and 5*10^5 points
   from 10 to 130 degrees, lines on a background with counting noise) and instrument
   (examples/instr.txt): both read the file once and correct once to make the plans, then time single
   corrections alone, without start-up or files, the C++ program's and this process's in turn (ABBA), so
   that the load of a shared machine falls on both alike; medians of wall-clock and of CPU time. The
   Python time includes what the binding adds: the arrays converted and checked, the GIL released and
   taken back, the result's arrays made.
2. Batches. 200 files of 5*10^3 points: `tarnix -j 2` (the whole process, its plan cache warm) against
   tarnix.dask.correct_files on the LocalCluster of 2 worker processes that it starts (each on a core of
   its own), once already running with the workers warm, and once started by the call; files per
   second, the CPU seconds of all processes per file, and the results compared byte for byte.

    /usr/bin/python3 bench/python_bench.py [--build build/default] [--quick] [--part call|batches|both]
"""

import argparse
import os
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

SOURCE = pathlib.Path(__file__).resolve().parents[1]


def write_pattern(path, points, seed):
    """Lines of a cubic powder on a background, with Poisson noise from a fixed seed, 10 to 130 degrees."""
    rng = np.random.default_rng(seed)
    angle = np.linspace(10.0, 130.0, points)
    mean = 200 + 3000 * np.exp(-angle / 40)
    for k, position in enumerate([28.4, 47.3, 56.1, 69.1, 76.4, 88.0, 94.9, 106.7, 114.1, 127.5]):
        mean += 8000 / (k + 1) * np.exp(-((angle - position) / (0.05 + 0.0004 * position)) ** 2)
    counts = rng.poisson(mean)
    path.write_text("".join(f"{a:.6f} {c}\n" for a, c in zip(angle, counts)))


class CxxCorrections:
    """bench/correct_time.cpp, which corrects the pattern once for each request: (wall, cpu) seconds."""

    def __init__(self, build, pattern, method):
        self.process = subprocess.Popen([str(build / "bench" / "tarnix_correct_time"), str(pattern),
                                         str(SOURCE / "examples" / "instr.txt"), method],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline() == "ready\n"

    def time(self):
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        wall, cpu = self.process.stdout.readline().split()
        return float(wall), float(cpu)

    def close(self):
        self.process.stdin.close()
        assert self.process.wait() == 0


class PythonCorrections:
    """tarnix.correct in this process on the same pattern, read the same way: (wall, cpu) seconds."""

    def __init__(self, tarnix, pattern, method):
        (self.scan,) = tarnix.read(pattern)
        self.instrument = tarnix.Instrument.from_file(SOURCE / "examples" / "instr.txt")
        self.tarnix, self.method = tarnix, method
        self.time()  # the plans made, as the C++ program's first correction makes them

    def time(self):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            cpu, wall = time.process_time(), time.perf_counter()
            self.tarnix.correct(self.scan.two_theta, self.scan.intensity, self.scan.sigma,
                                instrument=self.instrument, method=self.method)
            return time.perf_counter() - wall, time.process_time() - cpu


def the_call(tarnix, build, work, quick):
    print("Corrections that alternate C++, Python, Python, C++, ...: medians of wall-clock (CPU) time.")
    print("| points | method | C++ tarnix::Correct | Python tarnix.correct | Python / C++, wall (CPU) |")
    print("|---|---|---|---|---|")
    for points, pairs in [(5_000, 20 if quick else 100), (500_000, 2 if quick else 8)]:
        pattern = work / f"pattern{points}.xy"
        write_pattern(pattern, points, seed=points)
        for method in ("classic", "filtered"):
            cxx_run, py_run = CxxCorrections(build, pattern, method), PythonCorrections(tarnix, pattern, method)
            cxx, py = [], []
            for k in range(pairs):  # ABBA: a drift of the machine's load falls on both alike
                if k % 2 == 0:
                    cxx.append(cxx_run.time())
                    py.append(py_run.time())
                else:
                    py.append(py_run.time())
                    cxx.append(cxx_run.time())
            cxx_run.close()
            (cw, cc), (pw, pc) = [(statistics.median(t[0] for t in ts), statistics.median(t[1] for t in ts))
                                  for ts in (cxx, py)]
            print(f"| {points:.0e} | {method} | {cw * 1e3:.1f} ms ({cc * 1e3:.1f}) | {pw * 1e3:.1f} ms ({pc * 1e3:.1f}) "
                  f"| {pw / cw:.3f} ({pc / cc:.3f}) |", flush=True)


def batches(tarnix, build, work, quick):
    import psutil
    import tarnix.dask
    from distributed import Client, LocalCluster

    files = 40 if quick else 200
    inputs = work / "batch"
    inputs.mkdir()
    paths = []
    for k in range(files):
        path = inputs / f"scan{k:03d}.xy"
        write_pattern(path, 5_000, seed=k)
        paths.append(str(path))
    instrument_file = str(SOURCE / "examples" / "instr.txt")
    environment = dict(os.environ, XDG_CACHE_HOME=str(work / "cache"))
    instrument = tarnix.Instrument.from_file(instrument_file)

    def cli():
        """Wall-clock seconds of tarnix -j 2, and the CPU seconds of the process."""
        shutil.rmtree(work / "cli", ignore_errors=True)
        cpu = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run([str(build / "tarnix"), "-j", "2", "-i", instrument_file, "-o", str(work / "cli"), *paths],
                       env=environment, capture_output=True, check=True)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        return wall, after.ru_utime + after.ru_stime - cpu.ru_utime - cpu.ru_stime

    def worker_cpu(client):
        times = client.run(lambda: sum(psutil.Process().cpu_times()[:2]))
        return sum(times.values()) + time.process_time()  # the workers, and the scheduler in this process

    def dask(client):
        """Wall-clock seconds of correct_files on a running cluster, and the CPU seconds of all its
        processes."""
        shutil.rmtree(work / "dask", ignore_errors=True)
        cpu = worker_cpu(client)
        start = time.perf_counter()
        table = tarnix.dask.correct_files(paths, instrument, client=client, output_dir=work / "dask", as_frame=False)
        wall = time.perf_counter() - start
        assert all(row["corrected"] for row in table)
        return wall, worker_cpu(client) - cpu

    def own():
        """Wall-clock seconds of correct_files with the LocalCluster the call starts."""
        shutil.rmtree(work / "dask", ignore_errors=True)
        start = time.perf_counter()
        tarnix.dask.correct_files(paths, instrument, output_dir=work / "dask", n_workers=2, as_frame=False)
        return time.perf_counter() - start

    def medians(runs):
        return tuple(statistics.median(r[k] for r in runs) for k in range(2))

    cli()  # the plan cache made
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        cluster = tarnix.dask._OwnCluster(2)  # the workers correct_files starts, each on a core of its own
        try:
            tarnix.dask.correct_files(paths[:4], instrument, client=cluster.client, output_dir=work / "warm")
            cli_runs, dask_runs = [], []
            for _ in range(3):
                cli_runs.append(cli())
                dask_runs.append(dask(cluster.client))
        finally:
            cluster.close()
        own_seconds = own()
    same = all((work / "cli" / name).read_bytes() == (work / "dask" / name).read_bytes()
               for name in os.listdir(work / "cli"))
    (cli_wall, cli_cpu), (dask_wall, dask_cpu) = medians(cli_runs), medians(dask_runs)
    print()
    print(f"{files} files of 5e3 points, 2 cores; medians of 3 runs, alternating:")
    print("| | seconds | files per second | CPU seconds per file |")
    print("|---|---|---|---|")
    print(f"| tarnix -j 2 | {cli_wall:.2f} | {files / cli_wall:.1f} | {cli_cpu / files * 1e3:.0f} ms |")
    print(f"| tarnix.dask, 2 workers running | {dask_wall:.2f} | {files / dask_wall:.1f} | "
          f"{dask_cpu / files * 1e3:.0f} ms |")
    print(f"| tarnix.dask, 2 workers started by the call | {own_seconds:.2f} | {files / own_seconds:.1f} | |")
    print(f"results byte for byte the same: {same}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=str(SOURCE / "build" / "default"))
    parser.add_argument("--quick", action="store_true", help="fewer repeats and files, for a try")
    parser.add_argument("--part", choices=["call", "batches", "both"], default="both")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    sys.path.insert(0, str(build / "python"))
    import tarnix

    print(f"tarnix {tarnix.__version__} from {tarnix.__file__}, {len(os.sched_getaffinity(0))} cores")
    with tempfile.TemporaryDirectory(prefix="tarnix-bench-") as work:
        if args.part != "batches":
            the_call(tarnix, build, pathlib.Path(work), args.quick)
        if args.part != "call":
            batches(tarnix, build, pathlib.Path(work), args.quick)


if __name__ == "__main__":
    main()
