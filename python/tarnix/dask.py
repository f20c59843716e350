"""Batches of diffractometer files corrected on a Dask cluster.

    import tarnix, tarnix.dask
    instrument = tarnix.Instrument.from_file("instr.txt")
    table = tarnix.dask.correct_files(paths, instrument, output_dir="corrected")
    table = tarnix.dask.correct_files(paths)     # each file's instrument as `tarnix PATH...` takes it
    table = tarnix.dask.correct_files(paths, instrument, client=Client("scheduler:8786"))

Each file is one task: a worker reads it, corrects every scan and writes <stem>.tarnix.xye, complete or
not at all (tarnix.correct_file). The patterns are independent of each other, so the throughput grows
with the number of workers, across as many machines as the cluster has. The workers need tarnix
installed and the files (and output_dir) at the same paths, a shared file system on a cluster of
machines.

A file that fails is named in the table with its reason; the batch goes on, and nothing is raised for
it. Only arguments that no file could be corrected with (an unknown method, a noise scale of 0, ...)
raise ValueError, before any work, and so do two files that would write the same result.
"""

import os
import shutil
import tempfile

import tarnix
from tarnix import _tarnix

__all__ = ["correct_files"]

#: The columns of the table correct_files returns, one row per file.
COLUMNS = ("path", "corrected", "error", "warnings", "outputs", "scans", "points", "seconds", "method")


def _correct_one(path, instrument, **options):
    """One task: tarnix.correct_file, its outcome as a row."""
    return tarnix.correct_file(path, instrument, **options).as_dict()


def _failed(path, method, error):
    return {"path": path, "corrected": False, "error": error, "warnings": [], "outputs": [], "scans": 0,
            "points": 0, "seconds": 0.0, "method": method}


class _CoresOfTheirOwn:
    """A worker plugin for the n workers of a LocalCluster (named 0 to n-1): worker k runs on the k-th of
    n equal shares of the machine's cores. A correction's loops use the cores that no correction of its
    process holds, and each process counts all of the machine's: without shares of their own, two worker
    processes on two cores run up to four busy threads, and each loop waits for its slowest part (100
    files of 5*10^3 points took 1.5 times as long as with shares, measured on 2 cores). Where the cores
    cannot be chosen, the workers run where the system puts them."""

    name = "tarnix-cores-of-their-own"

    def __init__(self, workers):
        self.workers = workers

    def setup(self, worker):
        cores = sorted(os.sched_getaffinity(0))
        k = int(worker.name) % self.workers
        share = cores[k * len(cores) // self.workers:(k + 1) * len(cores) // self.workers] or \
            [cores[k % len(cores)]]
        try:
            for thread in os.listdir("/proc/self/task"):  # every thread; those started later inherit it
                os.sched_setaffinity(int(thread), share)
        except OSError:
            pass


class _OwnCluster:
    """A LocalCluster and its client for one call: worker processes, not threads (each correction already
    uses the cores it can get), each on cores of its own, with the C library's own handling of freed
    memory, on the loopback interface, without the dashboard, with a scratch directory that goes when
    the cluster does."""

    def __init__(self, n_workers):
        import dask
        from distributed import Client, LocalCluster

        self.scratch = tempfile.mkdtemp(prefix="tarnix-dask-")
        self.cluster = self.client = None
        n_workers = n_workers or len(os.sched_getaffinity(0))
        # Dask starts its workers with MALLOC_TRIM_THRESHOLD_=65536, which has glibc hand every freed
        # array back to the system at once and fault it in again when the next is allocated: the
        # corrections, which allocate and free arrays of their grids stage by stage, took twice the CPU
        # time (5*10^3 points, measured).
        # A nanny also leaves the variable in the environment of the process that starts it, from which
        # later workers would inherit it.
        environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ"))
        trim = environ.pop("MALLOC_TRIM_THRESHOLD_", None)
        left = os.environ.pop("MALLOC_TRIM_THRESHOLD_") \
            if trim is not None and os.environ.get("MALLOC_TRIM_THRESHOLD_") == str(trim) else None
        try:
            with dask.config.set({"distributed.nanny.pre-spawn-environ": environ}):
                self.cluster = LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True,
                                            host="127.0.0.1", dashboard_address=None, local_directory=self.scratch)
            self.client = Client(self.cluster)
            self.client.register_worker_plugin(_CoresOfTheirOwn(n_workers))
        except BaseException:
            self.close()
            raise
        finally:
            if left is not None:
                os.environ["MALLOC_TRIM_THRESHOLD_"] = left

    def close(self):
        for part in (self.client, self.cluster):
            if part is not None:
                part.close()
        shutil.rmtree(self.scratch, ignore_errors=True)


def correct_files(paths, instrument=None, client=None, output_dir=None, method="filtered", noise_scale=1.0,
                  stages=None, range=None, format=None, n_workers=None, as_frame=None, counting_time=0.0):
    """Corrects each file of `paths` on a Dask cluster as tarnix.correct_file does; returns a table of
    the outcomes, one row per path in the order given.

    client: a distributed.Client, or the address of a scheduler ("scheduler:8786"); None: a
    LocalCluster of n_workers processes (default: one per core) of one thread each, made for this call
    and closed after it. output_dir: where the results go (made if missing; None: beside each file).
    instrument: a tarnix.Instrument, used as it is for every file; None: as the command line takes it for
    its files, instr.txt of this process's working directory if there is one (read here, once, and sent
    to the workers), else the built-in values, and what each file states in their place; each row's
    warnings are then those the command line prints for the file. method, noise_scale, stages, range,
    format and counting_time: as for tarnix.correct_file.

    The table: a pandas DataFrame when pandas can be imported (as_frame=None) or as_frame is true, else
    a list of dicts, with the columns of COLUMNS: path, corrected, error (None or why the file failed),
    warnings, outputs, scans, points, seconds, method. A file that fails (unreadable, refused by the
    correction, a worker lost) has corrected False and its reason in error. Two files that would write
    the same result (a file of several scans writes <stem>.<k>.tarnix.xye) raise ValueError with the
    command line's message, before any work.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a list of paths; tarnix.correct_file corrects one file.")
    paths = [os.fspath(p) for p in paths]
    options = {"output_dir": None if output_dir is None else os.fspath(output_dir), "method": method,
               "noise_scale": noise_scale, "stages": stages, "range": range, "format": format,
               "counting_time": counting_time}
    _tarnix._check_options(instrument, method, noise_scale, stages, range, counting_time)
    if instrument is None:
        instrument = _tarnix._files_instrument()

    # Two files that would write one result (the same stem in the same resolved directory, or a stem
    # <s>.<k> beside a file <s> of several scans) are refused before any work, as the command line
    # refuses them.
    clash = _tarnix._duplicate_outputs(paths, options["output_dir"])
    if clash:
        raise ValueError(clash)
    rows = [None] * len(paths)
    todo = [i for i, _ in enumerate(paths)]

    if todo:
        own = None  # what this call makes, it closes
        if client is None:
            own = _OwnCluster(n_workers)
            client = own.client
        elif isinstance(client, str):
            from distributed import Client

            client = own = Client(client)
        try:
            futures = client.map(_correct_one, [paths[i] for i in todo], instrument=instrument, pure=False,
                                 **options)
            for i, future in zip(todo, futures):
                try:
                    rows[i] = future.result()
                except Exception as error:  # the task's worker was lost, or the task could not run
                    rows[i] = _failed(os.fsdecode(paths[i]), method, f"{type(error).__name__}: {error}")
        finally:
            if own is not None:
                own.close()

    rows = [{column: row[column] for column in COLUMNS} for row in rows]
    if as_frame is None or as_frame:
        try:
            import pandas
        except ImportError:
            if as_frame:
                raise
        else:
            return pandas.DataFrame(rows, columns=list(COLUMNS))
    return rows
