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


@pytest.fixture(scope="module")
def originals(tmp_path_factory):
    """One of each type that pickles, from the bundled example, by type name."""
    directory = tmp_path_factory.mktemp("originals")
    (directory / "data.txt").write_bytes(EXAMPLE_DATA.read_bytes())
    c = correct_example("filtered")
    with warnings.catch_warnings(record=True):
        size_strain = tarnix.size_strain(tarnix.lines(c), wavelength=1.54051)
    instrument = tarnix.Instrument.from_file(EXAMPLE_INSTRUMENT)
    instrument.spectrum = "Cu-4"
    return {
        "Correction": c, "Report": c.report, "StageReport": c.report.stages[0],
        "Scan": tarnix.read(directory / "data.txt")[0], "Instrument": instrument,
        "FilesInstrument": tarnix._tarnix._files_instrument(), "SizeStrain": size_strain,
        "FileOutcome": tarnix.correct_file(directory / "data.txt", instrument=instrument),
    }


def _set(index, value):
    """A state with element `index` replaced (a tuple of indices reaches into nested elements)."""
    path = index if isinstance(index, tuple) else (index,)

    def change(state):
        state = list(state)
        if len(path) == 1:
            state[path[0]] = value(state[path[0]]) if callable(value) else value
            return tuple(state)
        inner = state[path[0]]
        state[path[0]] = type(inner)(_set(path[1:], value)(inner))
        return tuple(state)
    return change


def _set_key(key, value):
    def change(state):
        d = dict(state[1])
        if value is KeyError:
            del d[key]
        else:
            d[key] = value
        return (state[0], d)
    return change


NAN = float("nan")
# (type, what is tampered with, the change to its state, what the refusal says). Element 0 of a state is
# its version; the fields follow.
TAMPERED = [
    ("Correction", "sigma of 3 for 2000 angles", _set(3, lambda a: a[:3]), "sigma holds 3 values for"),
    ("Correction", "a short intensity", _set(2, lambda a: a[:-1]), "intensity holds"),
    ("Correction", "a short resolution", _set(4, lambda a: a[1:]), "resolution holds"),
    ("Correction", "no angles", _set(1, None), "two_theta"),
    ("Correction", "angles as text", _set(1, ["a", "b"]), "damaged"),
    ("Correction", "angles in two dimensions", _set(1, lambda a: np.stack([a, a])), "one-dimensional"),
    ("Correction", "an angle out of order", _set(1, lambda a: np.where(np.arange(a.size) == 5, a[3], a)),
     "out of order"),
    ("Correction", "an angle beyond 180", _set(1, lambda a: np.append(a[:-1], 181.0)), "two_theta"),
    ("Correction", "an intensity NaN", _set(2, lambda a: np.where(np.arange(a.size) == 7, NAN, a)),
     r"intensity\[7\] is nan"),
    ("Correction", "a negative error", _set(3, lambda a: -a), r"sigma\[0\] is -"),
    ("Correction", "an infinite resolution", _set(4, lambda a: a * np.inf), "resolution"),
    ("Correction", "a report that is a dict", _set(5, {}), "report is no tarnix.Report"),
    ("Correction", "an unknown method", _set(6, "fast"), "method is 'fast'"),
    ("Correction", "a method that is a number", _set(6, 1), "method is 1"),
    ("Correction", "the classic method with a resolution", _set(6, "classic"), "classic method states no"),
    ("Correction", "a field missing", lambda s: s[:-1], "holds 5 fields, not 6"),
    ("Correction", "a field too many", lambda s: s + (None,), "holds 7 fields, not 6"),
    ("Report", "a warning category 9", _set(5, [("c", 9, "w")]), "category is 9"),
    ("Report", "a code without its warning", _set(5, lambda k: k + [("c", 0, "w")]), "warnings but"),
    ("Report", "a misfit NaN", _set(4, NAN), "misfit is nan"),
    ("Report", "lines that are not text", _set(1, [1, 2]), "its lines is 1"),
    ("Report", "misfit_checked that is None", _set(6, None), "misfit_checked is None"),
    ("Report", "a stage numbered 9", _set((3, 0, 1), 9), "number is 9"),
    ("Report", "six stages", _set(3, lambda stages: stages + stages[:1]), "more than five stages"),
    ("StageReport", "three specific widths", _set(5, (0.1, 0.2, 0.3)), "holds 3 elements, not 4"),
    ("StageReport", "a negative grid", _set(3, -1), "grid_length is -1"),
    ("StageReport", "a noise level that is text", _set(6, "1"), "noise_level is '1'"),
    ("Scan", "a short intensity", _set(2, lambda a: a[:3]), "intensity holds 3 values"),
    ("Scan", "a long sigma", _set(3, lambda a: np.append(a, 1.0)), "sigma holds"),
    ("Scan", "a header number NaN", _set(4, lambda n: [NAN] + n[1:]), "is nan"),
    ("Scan", "header numbers missing", _set(4, []), "holds 0 elements"),
    ("Scan", "a name that is text", _set(7, "data.txt"), "its name is 'data.txt'"),
    ("Instrument", "ten values", _set(1, lambda v: v[:10]), "holds 10 elements, not 11"),
    ("Instrument", "a value that is text", _set(1, lambda v: ["185"] + v[1:]), "kalpha1_width is '185'"),
    ("Instrument", "ten sources", _set(5, lambda v: v[:10]), "sources of 10 values"),
    ("Instrument", "a component of three numbers", _set(8, ("x", [[1.5, 1.0, 0.0]])), "holds 3 elements, not 4"),
    ("Instrument", "values by name missing", _set(7, []), "holds 0 elements"),
    ("FilesInstrument", "a line's source 7", _set((6, 4), [7] * 11), "where a line came from is 7"),
    ("FilesInstrument", "a file of 99 lines", _set((6, 6), 99), "count of lines is 99"),
    ("SizeStrain", "more lines used than given", _set(14, 1000), "lines_used is 1000"),
    ("SizeStrain", "a size that is text", _set(3, "big"), "is 'big'"),
    ("SizeStrain", "determined as 1", _set(1, 1), "size_determined is 1"),
    ("SizeStrain", "warnings that are not a list", _set(17, "none"), "warnings is 'none'"),
    ("FileOutcome", "a field missing", _set_key("scans", KeyError), "holds 8 fields, not 9"),
    ("FileOutcome", "a field too many", _set_key("extra", 1), "holds 10 fields, not 9"),
    ("FileOutcome", "a negative count", _set_key("points", -1), "points is -1"),
    ("FileOutcome", "an unknown method", _set_key("method", "fast"), "method is 'fast'"),
]


@pytest.mark.parametrize("kind,what,change,message", TAMPERED, ids=[f"{t[0]}: {t[1]}" for t in TAMPERED])
def test_a_tampered_state_is_refused(originals, kind, what, change, message):
    original = originals[kind]
    state = original.__getstate__()
    cls = type(original)
    # The untouched state makes the same value again: the refusals below are the tampering's.
    cls.__new__(cls).__setstate__(state)
    with pytest.raises(ValueError, match=message) as refused:
        cls.__new__(cls).__setstate__(change(state))
    # The type named is the one damaged: a stage of a Report is a StageReport.
    assert str(refused.value).startswith(("A pickled tarnix.%s is damaged: " % cls.__name__,
                                          "A pickled tarnix.StageReport is damaged: "))


def test_a_tampered_pickle_never_reaches_write():
    """The state of the report that found it: a correction of 2000 angles whose sigma holds 3 values,
    unpickled from bytes, is refused before tarnix.write could read past sigma's end."""
    c = tarnix.correct(np.linspace(20, 100, 2000), np.full(2000, 100.0), instrument=tarnix.Instrument.preset("Cu"),
                       method="classic", stages=["slits"])
    tampered = pickle.dumps(_Tampered(type(c), _set(3, lambda a: a[:3])(c.__getstate__())))
    with pytest.raises(ValueError, match="sigma holds 3 values for 2000 angles"):
        pickle.loads(tampered)
    assert len(pickle.loads(pickle.dumps(_Tampered(type(c), c.__getstate__())))) == 2000


class _Tampered:
    """Pickles as an object of `cls` with the state `state`, as a tampered file would hold it."""

    def __init__(self, cls, state):
        self.cls, self.state = cls, state

    def __reduce__(self):
        return (_new, (self.cls,), self.state)


def _new(cls):
    return cls.__new__(cls)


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
