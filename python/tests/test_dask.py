"""tarnix.dask.correct_files on a LocalCluster of two worker processes: forty files, two of them bad. The
thirty-eight results are those tarnix.correct_file gives one file after the other, byte for byte; the
two failures are named with their reasons and the batch is not raised."""

import os
import pathlib
import re
import shutil
import subprocess

import numpy as np
import pandas
import pytest

import tarnix
import tarnix.dask
from conftest import EXECUTABLE

# distributed 2022.12 on tornado 6.2 starts its event loops in a way tornado deprecates.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

BAD = {7: "unreadable", 23: "turns"}


def write_files(directory):
    """Forty small scans (500 points, two lines with Poisson noise, a seed of their own each) as columns
    of text, file 7 holding no pattern and file 23 an angle that turns back."""
    directory.mkdir()
    angle = 24 + 0.02 * np.arange(500)
    paths = []
    for k in range(40):
        rng = np.random.default_rng(k)
        mean = 40 + 3000 * np.exp(-((angle - 28.4 - 0.01 * k) / 0.06) ** 2) + \
            1800 * np.exp(-((angle - 31.9) / 0.07) ** 2)
        lines = [f"{a:.2f} {c}\n" for a, c in zip(angle, rng.poisson(mean))]
        if BAD.get(k) == "unreadable":
            lines = ["this is no pattern\n"]
        elif BAD.get(k) == "turns":
            lines[100] = "25.50 100\n"
        path = directory / f"scan{k:02d}.xy"
        path.write_text("".join(lines))
        paths.append(str(path))
    return paths


@pytest.fixture(scope="module")
def batch(tmp_path_factory):
    root = tmp_path_factory.mktemp("batch")
    paths = write_files(root / "in")
    instrument = tarnix.Instrument.preset("Cu")
    serial = [tarnix.correct_file(p, instrument, output_dir=root / "serial").as_dict() for p in paths]
    table = tarnix.dask.correct_files(paths, instrument, output_dir=root / "dask", n_workers=2, as_frame=False)
    return root, paths, serial, table


def test_the_results_are_those_of_correct_file_one_by_one(batch):
    root, paths, serial, table = batch
    assert [row["path"] for row in table] == paths
    assert list(table[0]) == list(tarnix.dask.COLUMNS)
    for k, (one, other) in enumerate(zip(serial, table)):
        if k in BAD:
            continue
        assert other["corrected"] and other["error"] is None, other
        for column in ("scans", "points", "warnings", "method"):
            assert other[column] == one[column], (k, column)
        assert other["outputs"] == [str(root / "dask" / f"scan{k:02d}.tarnix.xye")]
        assert (root / "dask" / f"scan{k:02d}.tarnix.xye").read_bytes() == \
            (root / "serial" / f"scan{k:02d}.tarnix.xye").read_bytes()
    assert sum(row["corrected"] for row in table) == 38


def test_the_failures_are_named_with_their_reasons(batch):
    root, paths, serial, table = batch
    failed = {row["path"]: row["error"] for row in table if not row["corrected"]}
    assert failed == {paths[k]: serial[k]["error"] for k in BAD}
    assert failed[paths[7]].startswith(f"Could not read {paths[7]}: ")
    assert failed[paths[23]].startswith("Data point 101 (25.5 degrees 2-theta) does not lie above data point 100")
    # Neither left a result.
    assert not (root / "dask" / "scan07.tarnix.xye").exists() and not (root / "dask" / "scan23.tarnix.xye").exists()


def test_a_client_of_ones_own_and_a_table_of_pandas(tmp_path):
    from distributed import Client, LocalCluster

    paths = write_files(tmp_path / "in")[:4]
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, local_directory=tmp_path / "scratch") as cluster, Client(cluster) as client:
        table = tarnix.dask.correct_files(paths, tarnix.Instrument.preset("Cu"), client=client,
                                          output_dir=tmp_path / "out", method="classic")
        assert client.status == "running"  # a client given is left as it was
    assert isinstance(table, pandas.DataFrame) and list(table.columns) == list(tarnix.dask.COLUMNS)
    assert table["corrected"].tolist() == [True, True, True, True]
    assert table["method"].tolist() == ["classic"] * 4


def test_without_an_instrument_each_file_is_corrected_as_the_command_line_corrects_it(tmp_path, monkeypatch):
    # An XRDML file that states its tube and geometry, an instr.txt that gives another radius and slits:
    # the command line takes instr.txt over the file, with a warning for each value it overrides.
    shutil.copy(pathlib.Path(__file__).parent / "data" / "geometry.xrdml", tmp_path / "geometry.xrdml")
    (tmp_path / "instr.txt").write_text("1.42e-4\n0.341\n0.00248\n2.4e-5\n2.5\n1.0\n185\n0\n0.2\n20\n0\n")
    done = subprocess.run([str(EXECUTABLE), "-o", "cli", "--counting-time", "4", "--stages", "kalpha,flat,slits",
                           "geometry.xrdml"], cwd=tmp_path, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    monkeypatch.chdir(tmp_path)
    (row,) = tarnix.dask.correct_files(["geometry.xrdml"], output_dir="py", n_workers=1, as_frame=False,
                                       counting_time=4, stages=["kalpha", "flat", "slits"])
    assert row["corrected"], row["error"]
    assert row["warnings"] == [line[len("Warning: "):] for line in done.stderr.splitlines()
                               if line.startswith("Warning: ")]
    assert len(row["warnings"]) == 4  # the K-alpha-2 fraction, the divergence slit, the radius, the receiving slit
    cli, py = ([line for line in (tmp_path / d / "geometry.tarnix.xye").read_text().splitlines()
                if not line.startswith(("# date: ", "# command: "))] for d in ("cli", "py"))
    assert py == cli and "# instrument: instr.txt" in py


# (case, the paths in a directory d, output_dir, the command line's message with output_dir for -o)
CLASHES = [
    ("one output directory", ["in/scan.xy", "other/scan.xy"], "out",
     "in/scan.xy and {d}/other/scan.xy would both write {d}/out/scan.tarnix.xye; rename one, or correct them "
     "into separate directories with output_dir."),
    ("./x and x beside each other", ["in/scan.xy", "in/./scan.xy"], None,
     "in/scan.xy and {d}/in/./scan.xy would both write {d}/in/scan.tarnix.xye; rename one, or correct them "
     "into separate directories with output_dir."),
    ("the scans of m.xy and m.1.xy", ["in/m.xy", "in/m.1.xy"], None,
     "in/m.xy and {d}/in/m.1.xy would both write {d}/in/m.1.tarnix.xye (in/m.xy if it holds several scans); "
     "rename one, or correct them into separate directories with output_dir."),
]


@pytest.mark.parametrize("paths, output_dir, message", [c[1:] for c in CLASHES], ids=[c[0] for c in CLASHES])
def test_files_that_would_write_one_result_are_refused_before_any_work(tmp_path, paths, output_dir, message):
    (tmp_path / "in").mkdir()
    given = [os.path.join(tmp_path, p) for p in paths]
    given[0] = paths[0]  # relative to the working directory, resolved as the command line resolves it
    message = message.format(d=tmp_path)
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        cwd = os.getcwd()
        os.chdir(tmp_path)
        try:
            tarnix.dask.correct_files(given, tarnix.Instrument.preset("Cu"), client="never:1",
                                      output_dir=None if output_dir is None else tmp_path / output_dir)
        finally:
            os.chdir(cwd)
    assert not (tmp_path / "out").exists()


def test_arguments_no_file_could_be_corrected_with_raise_before_any_work(tmp_path):
    with pytest.raises(ValueError, match="^There is no method fast: the methods are classic and filtered.$"):
        tarnix.dask.correct_files(["a.xy"], tarnix.Instrument.preset("Cu"), method="fast", client="unused:1")
    with pytest.raises(TypeError, match="^paths must be a list of paths"):
        tarnix.dask.correct_files("a.xy", tarnix.Instrument.preset("Cu"))


def test_no_files_no_cluster():
    assert tarnix.dask.correct_files([], tarnix.Instrument.preset("Cu"), client="never:1", as_frame=False) == []


def _affinity_and_trim():
    import os

    return sorted(os.sched_getaffinity(0)), os.environ.get("MALLOC_TRIM_THRESHOLD_")


def test_the_own_clusters_workers_have_cores_of_their_own_and_the_c_librarys_memory_handling():
    import os

    cluster = tarnix.dask._OwnCluster(2)
    try:
        workers = list(cluster.client.run(_affinity_and_trim).values())
    finally:
        cluster.close()
    assert [trim for _, trim in workers] == [None, None]
    cores = [set(affinity) for affinity, _ in workers]
    if len(os.sched_getaffinity(0)) >= 2:
        assert not cores[0] & cores[1] and cores[0] | cores[1] <= os.sched_getaffinity(0)
