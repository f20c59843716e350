"""Results as data: Correction.as_dict and to_dataframe, pickles of every result, tarnix.write as the
command line writes a result file, Instrument.to_file read back, and the counting_time keyword."""

import pickle
import subprocess
import sys
import warnings

import numpy as np
import pandas
import pytest

import tarnix
from conftest import EXAMPLE_DATA, EXAMPLE_INSTRUMENT, read_data_txt, run_tarnix

METHODS = ["classic", "filtered"]


def correct_example(method):
    angle, intensity, sigma = read_data_txt(EXAMPLE_DATA)
    with warnings.catch_warnings(record=True):  # the classic method warns of amplified noise
        return tarnix.correct(angle, intensity, sigma, instrument=tarnix.Instrument.from_file(EXAMPLE_INSTRUMENT),
                              method=method)


@pytest.fixture(scope="module", params=METHODS)
def correction(request):
    return correct_example(request.param)


def assert_same_correction(a, b):
    for name in ("two_theta", "intensity", "sigma"):
        np.testing.assert_array_equal(getattr(a, name), getattr(b, name))
    if a.resolution is None:
        assert b.resolution is None
    else:
        np.testing.assert_array_equal(a.resolution, b.resolution)
    assert a.method == b.method
    assert str(a.report) == str(b.report) and a.report.warnings == b.report.warnings
    assert a.report.as_dict() == b.report.as_dict()


def test_as_dict_holds_the_arrays_and_the_report(correction):
    d = correction.as_dict()
    assert set(d) == {"two_theta", "intensity", "sigma", "resolution", "method", "report"}
    assert d["intensity"] is correction.intensity and d["resolution"] is correction.resolution
    assert (d["resolution"] is None) == (correction.method == "classic")
    report = d["report"]
    assert report["lines"] == correction.report.lines and report["warnings"] == correction.report.warnings
    assert [s["ran"] for s in report["stages"]] == [s.ran for s in correction.report.stages]
    assert report["stages"][0] == correction.report.stages[0].as_dict()
    assert report["stages"][0]["grid_length"] == correction.report.stages[0].grid_length > 0


def test_to_dataframe(correction):
    table = correction.to_dataframe()
    expected = ["two_theta", "intensity", "sigma"] + (["resolution"] if correction.resolution is not None else [])
    assert list(table.columns) == expected
    for column in expected:
        np.testing.assert_array_equal(table[column].to_numpy(), getattr(correction, column))
    assert table.attrs["warnings"] == correction.report.warnings


def test_to_dataframe_keeps_the_warnings():
    angle, counts, _ = read_data_txt(EXAMPLE_DATA)
    with warnings.catch_warnings(record=True):  # rates taken as counts are warned of
        c = tarnix.correct(angle, counts / 8, instrument=tarnix.Instrument.from_file(EXAMPLE_INSTRUMENT))
    assert c.report.warnings and c.to_dataframe().attrs["warnings"] == c.report.warnings


def test_to_dataframe_without_pandas(correction, monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match=r"Correction.to_dataframe returns a pandas DataFrame: install pandas"):
        correction.to_dataframe()


def test_every_result_pickles(correction, example_dir):
    assert_same_correction(pickle.loads(pickle.dumps(correction)), correction)
    stage = correction.report.stages[0]
    assert pickle.loads(pickle.dumps(stage)).as_dict() == stage.as_dict()

    (scan,) = tarnix.read(example_dir / "data.txt")
    twin = pickle.loads(pickle.dumps(scan))
    for name in ("two_theta", "intensity", "sigma"):
        np.testing.assert_array_equal(getattr(twin, name), getattr(scan, name))
    scan_without_errors = tarnix.read(_two_columns(example_dir))[0]
    assert scan_without_errors.sigma is None and pickle.loads(pickle.dumps(scan_without_errors)).sigma is None

    instrument = tarnix.Instrument.preset("Co")
    instrument.gonio_radius = 217.5
    twin = pickle.loads(pickle.dumps(instrument))
    assert twin == instrument and twin.source == instrument.source and twin.file == instrument.file

    outcome = tarnix.correct_file(example_dir / "data.txt", tarnix.Instrument.from_file(example_dir / "instr.txt"),
                                  method=correction.method)
    assert pickle.loads(pickle.dumps(outcome)).as_dict() == outcome.as_dict()


def _two_columns(directory):
    angle, intensity, _ = read_data_txt(EXAMPLE_DATA)
    path = directory / "two.xy"
    np.savetxt(path, np.column_stack([angle, intensity]))
    return path


def test_size_strain_pickles():
    c = correct_example("filtered")
    with warnings.catch_warnings(record=True):
        result = tarnix.size_strain(tarnix.lines(c), wavelength=1.54051)
    twin = pickle.loads(pickle.dumps(result))
    assert twin.as_dict() == result.as_dict() and str(twin) == str(result)
    assert result.lines_used >= 2


def test_a_state_of_another_version_is_refused(correction):
    state = correction.__getstate__()
    assert state[0] == 3
    made = tarnix.Correction.__new__(tarnix.Correction)
    with pytest.raises(ValueError, match="comes from another version of tarnix"):
        made.__setstate__((1,) + tuple(state[1:]))


@pytest.mark.parametrize("format,extension", [("xye", "xye"), ("csv", "csv"), ("gsas", "fxye")])
def test_write_writes_what_the_command_line_writes(example_dir, correction, format, extension):
    run_tarnix(["-i", "instr.txt", "-o", "cli", "--method", correction.method, "--output-format", format,
                "data.txt"],
               cwd=example_dir)
    cli = (example_dir / "cli" / f"data.tarnix.{extension}").read_text().splitlines(keepends=True)
    path = example_dir / f"python.{extension}"
    tarnix.write(path, correction, format=format)
    written = path.read_text().splitlines(keepends=True)
    # The same points to the last digit, and the title, stages and columns lines of the command line's header.
    assert [line for line in written if not line.startswith("#")] == [line for line in cli if not line.startswith("#")]
    header = [line for line in written if line.startswith("#")]
    assert "# written from Python by tarnix.write\n" in header
    for line in header:
        if line.startswith(("# stages: ", "# columns: ", "# Tarnix ")):
            assert line in cli
    assert sum(line.startswith(("# stages: ", "# columns: ")) for line in header) == 2
    assert [p.name for p in example_dir.iterdir() if p.name.startswith("python")] == [path.name]


def test_write_reads_back_and_takes_a_header(tmp_path, correction):
    path = tmp_path / "a.xye"
    tarnix.write(str(path), correction, header=["sample A, 300 K", "# measured twice"])
    text = path.read_text()
    assert text.startswith("# sample A, 300 K\n# measured twice\n") and text.count("#") == 2
    columns = np.loadtxt(path, comments="#", unpack=True)
    np.testing.assert_array_equal(columns[0], correction.two_theta)
    np.testing.assert_array_equal(columns[1], correction.intensity)
    np.testing.assert_array_equal(columns[2], correction.sigma)
    if correction.resolution is not None:  # to four significant digits
        np.testing.assert_allclose(columns[3], correction.resolution, rtol=5e-4)
    # A str header is split at its line ends; a new write replaces the file whole.
    tarnix.write(path, correction, header="one\ntwo\n")
    assert path.read_text().startswith("# one\n# two\n") and path.read_text().count("#") == 2


@pytest.mark.parametrize("call,error,message", [
    (lambda c, d: tarnix.write(d / "a.xye", c, format="xy"), ValueError, "the formats are 'xye', 'csv' and 'gsas'"),
    (lambda c, d: tarnix.write(d / "a.xye", c.as_dict()), TypeError, "correction must be a tarnix.Correction"),
    (lambda c, d: tarnix.write(d / "a.xye", c, header=[1]), TypeError, "header must be a str or a list of str"),
    (lambda c, d: tarnix.write(d / "missing" / "a.xye", c), tarnix.Error, "Could not create .*missing/a.xye"),
])
def test_write_refuses(tmp_path, correction, call, error, message):
    with pytest.raises(error, match=message):
        call(correction, tmp_path)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("make", [
    lambda: tarnix.Instrument(),
    lambda: tarnix.Instrument.preset("Mo"),
    lambda: tarnix.Instrument.from_file(EXAMPLE_INSTRUMENT),
    # Values with all their digits, a switched-off aberration (0) and a tiny length.
    lambda: tarnix.Instrument(kalpha1_width=1 / 3 * 1e-3, axial_divergence=0.0, gonio_radius=217.123456789012345,
                              receiving_slit_width=0.1 + 0.2, penetration_depth=1e-7),
])
def test_instrument_file_round_trip(tmp_path, make):
    instrument = make()
    path = tmp_path / "instr.txt"
    instrument.to_file(path)
    lines = path.read_text().splitlines()
    for k, line in enumerate(lines[:11]):
        assert float(line.split()[0]) == getattr(instrument, tarnix.Instrument.FIELDS[k])
    assert lines[11] == "" and "the eleven lines hold the values" in lines[12]
    with warnings.catch_warnings(record=True):
        back = tarnix.Instrument.from_file(path)
    assert back == instrument and back.as_dict() == instrument.as_dict()


def test_the_command_line_reads_the_instrument_file(example_dir):
    # Written from the example's instrument, the file corrects as the example's own file does.
    tarnix.Instrument.from_file(example_dir / "instr.txt").to_file(example_dir / "copy.txt")
    run_tarnix(["-i", "instr.txt", "-o", "own", "data.txt"], cwd=example_dir)
    run_tarnix(["-i", "copy.txt", "-o", "copy", "data.txt"], cwd=example_dir)
    def points(directory):
        return [line for line in (example_dir / directory / "data.tarnix.xye").read_text().splitlines()
                if not line.startswith("#")]
    assert points("copy") == points("own")


def test_instrument_to_file_refuses_a_missing_directory(tmp_path):
    with pytest.raises(tarnix.Error, match="Could not create"):
        tarnix.Instrument().to_file(tmp_path / "missing" / "instr.txt")


def test_counting_time_takes_the_errors_of_counts_per_second():
    angle, counts, _ = read_data_txt(EXAMPLE_DATA)
    t = 8.0
    rate = counts / t
    instrument = tarnix.Instrument.from_file(EXAMPLE_INSTRUMENT)
    with warnings.catch_warnings(record=True) as caught:
        timed = tarnix.correct(angle, rate, instrument=instrument, counting_time=t)
    assert not [w for w in caught if "whole numbers" in str(w.message)]
    sigma = np.where(rate == 0, 1 / t, np.sqrt(np.abs(rate) * t) / t)
    given = tarnix.correct(angle, rate, sigma, instrument=instrument)
    assert_same_correction(timed, given)
    # As counts, the rates would have the errors sqrt(I): another result.
    with warnings.catch_warnings(record=True):
        as_counts = tarnix.correct(angle, rate, instrument=instrument)
    assert not np.array_equal(as_counts.sigma, timed.sigma)


@pytest.mark.parametrize("value", [-1.0, float("nan"), float("inf")])
def test_counting_time_must_be_a_number_of_seconds(value):
    angle, counts, _ = read_data_txt(EXAMPLE_DATA)
    with pytest.raises(ValueError, match="counting_time is"):
        tarnix.correct(angle, counts, instrument=tarnix.Instrument(), counting_time=value)
