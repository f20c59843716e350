"""tarnix.correct, tarnix.read and tarnix.Instrument: the command line's numbers, byte for byte once
formatted as it formats them, and what each option does."""

import copy
import pickle
import shutil
import subprocess
import sys
import warnings

import numpy as np
import pytest

import tarnix
from conftest import (EXAMPLE_DATA, EXAMPLE_INSTRUMENT, point_lines, read_data_txt, run_tarnix, tarnix_txt,
                      xye_points)

METHODS = ["classic", "filtered"]


def example_instrument():
    """The example's instr.txt, read as -i reads it; the warning that its lines 5 to 11 are empty (the
    geometry built in) is the file's, said once when it is read, and not what the tests here look at."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarnix.InstrumentWarning)
        return tarnix.Instrument.from_file(str(EXAMPLE_INSTRUMENT))


@pytest.mark.parametrize("method", METHODS)
def test_data_txt_run_gives_the_same_tarnix_txt_and_transcript(example_dir, method):
    transcript = run_tarnix(["--method", method], cwd=example_dir)
    angle, intensity, sigma = read_data_txt(example_dir / "data.txt")
    instrument = tarnix.Instrument.from_file(str(example_dir / "instr.txt"))
    with warnings.catch_warnings(record=True):  # the classic method warns of amplified noise, as the run does
        c = tarnix.correct(angle, intensity, sigma, instrument=instrument, method=method)
    assert tarnix_txt(c) == (example_dir / "tarnix.txt").read_text()
    # The transcript is printed from the report: the same lines, then the run's last line.
    assert transcript.splitlines() == c.report.lines + [" ... Finished. "]


@pytest.mark.parametrize("method", METHODS)
def test_pattern_run_gives_the_same_xye(example_dir, method):
    run_tarnix(["-i", "instr.txt", "-o", "cli", "--method", method, "data.txt"], cwd=example_dir)
    scans = tarnix.read(example_dir / "data.txt")
    assert len(scans) == 1
    with warnings.catch_warnings(record=True):
        c = tarnix.correct(scans[0].two_theta, scans[0].intensity, scans[0].sigma,
                           instrument=tarnix.Instrument.from_file(example_dir / "instr.txt"), method=method)
    assert xye_points(c) == point_lines((example_dir / "cli" / "data.tarnix.xye").read_text())


def test_result_arrays():
    angle, intensity, _ = read_data_txt(EXAMPLE_DATA)
    c = tarnix.correct(angle, intensity, instrument=example_instrument())
    assert c.method == "filtered" and len(c) == len(angle)
    for array in (c.two_theta, c.intensity, c.sigma):
        assert isinstance(array, np.ndarray) and array.dtype == np.float64 and array.shape == angle.shape
    np.testing.assert_array_equal(c.two_theta, angle)
    assert (c.sigma > 0).all()
    # The filtered method states the resolution it leaves at every point; the classic one none.
    assert c.resolution.shape == angle.shape and (c.resolution > 0).all()
    with warnings.catch_warnings(record=True):
        assert tarnix.correct(angle, intensity, instrument=example_instrument(), method="classic").resolution is None
    # The response it leaves: the unit-area Gaussian of the resolution at the angle; none for classic.
    i = len(angle) // 2
    assert c.resolution_at(angle[i]) == c.resolution[i]
    w = c.resolution[i]
    offsets = np.linspace(-4 * w, 4 * w, 801)
    response = c.response(angle[i], offsets)
    assert isinstance(response, np.ndarray) and response.shape == offsets.shape
    assert abs(np.trapz(response, offsets) - 1) < 1e-6
    assert c.response(angle[i], [w / 2])[0] == pytest.approx(response[400] / 2, rel=1e-12)
    with warnings.catch_warnings(record=True), pytest.raises(tarnix.Error, match="states no resolution"):
        tarnix.correct(angle, intensity, instrument=example_instrument(), method="classic").resolution_at(40)
    assert [s.number for s in c.report.stages] == [1, 2, 3, 4, 5]
    assert [s.ran for s in c.report.stages] == [True, True, False, True, False]
    assert str(c.report) == "".join(line + "\n" for line in c.report.lines)


def test_input_of_lists_and_of_other_number_types_is_taken_as_doubles():
    angle, intensity, _ = read_data_txt(EXAMPLE_DATA)
    reference = tarnix.correct(angle, intensity, instrument=example_instrument())
    from_lists = tarnix.correct(list(angle), [int(i) for i in intensity], instrument=example_instrument())
    np.testing.assert_array_equal(from_lists.intensity, reference.intensity)
    strided = tarnix.correct(np.repeat(angle, 2)[::2], intensity.astype(np.float32), instrument=example_instrument())
    np.testing.assert_array_equal(strided.intensity, reference.intensity)


def test_without_sigma_the_errors_are_those_of_counts():
    angle, intensity, _ = read_data_txt(EXAMPLE_DATA)
    counts = np.where(intensity == 0, 1.0, np.sqrt(np.abs(intensity)))
    a = tarnix.correct(angle, intensity, instrument=example_instrument())
    b = tarnix.correct(angle, intensity, counts, instrument=example_instrument())
    np.testing.assert_array_equal(a.intensity, b.intensity)
    np.testing.assert_array_equal(a.sigma, b.sigma)


def test_no_stages_give_the_pattern_as_read():
    angle, intensity, _ = read_data_txt(EXAMPLE_DATA)
    for method in METHODS:
        c = tarnix.correct(angle, intensity, instrument=example_instrument(), method=method, stages=[])
        np.testing.assert_array_equal(c.intensity, intensity)
        np.testing.assert_array_equal(c.sigma, np.sqrt(intensity))
        assert not any(s.ran for s in c.report.stages)


@pytest.mark.parametrize("stages, ran", [
    (["kalpha"], [True, False, False, False, False]),
    (["axial"], [True, True, False, False, False]),  # stage 1 removes the higher axial divergence too
    ("flat", [False, False, False, True, False]),
    (["kalpha", "axial", "flat"], [True, True, False, True, False]),
    (list(tarnix.STAGES), [True, True, False, True, False]),  # no transparency or slits in the instrument
])
def test_stages_choose_the_aberrations(stages, ran):
    angle, intensity, _ = read_data_txt(EXAMPLE_DATA)
    c = tarnix.correct(angle, intensity, instrument=example_instrument(), stages=stages)
    assert [s.ran for s in c.report.stages] == ran


def test_range_corrects_the_points_inside_it():
    angle, intensity, _ = read_data_txt(EXAMPLE_DATA)
    inside = (angle >= 30) & (angle <= 60)
    ranged = tarnix.correct(angle, intensity, instrument=example_instrument(), range=(30, 60))
    sliced = tarnix.correct(angle[inside], intensity[inside], instrument=example_instrument())
    np.testing.assert_array_equal(ranged.two_theta, angle[inside])
    np.testing.assert_array_equal(ranged.intensity, sliced.intensity)
    np.testing.assert_array_equal(ranged.sigma, sliced.sigma)


def test_a_descending_scan_comes_back_in_its_own_order():
    angle, intensity, _ = read_data_txt(EXAMPLE_DATA)
    up = tarnix.correct(angle, intensity, instrument=example_instrument())
    down = tarnix.correct(angle[::-1], intensity[::-1], instrument=example_instrument())
    np.testing.assert_array_equal(down.two_theta, angle[::-1])
    np.testing.assert_array_equal(down.intensity, up.intensity[::-1])
    np.testing.assert_array_equal(down.sigma, up.sigma[::-1])


def test_noise_scale_smooths():
    angle, intensity, _ = read_data_txt(EXAMPLE_DATA)
    sharp = tarnix.correct(angle, intensity, instrument=example_instrument(), noise_scale=0.5)
    smooth = tarnix.correct(angle, intensity, instrument=example_instrument(), noise_scale=4.0)
    assert np.abs(np.diff(smooth.intensity)).sum() < np.abs(np.diff(sharp.intensity)).sum()


def test_warnings_are_issued_and_kept():
    # One line on a flat background, without noise: the classic method finds negative values to warn of.
    angle = np.arange(40.0, 50.0, 0.01)
    intensity = 10 + 1e4 * np.exp(-((angle - 45) / 0.08) ** 2)
    with pytest.warns(tarnix.TarnixWarning) as issued:
        c = tarnix.correct(angle, intensity, instrument=example_instrument(), method="classic")
    assert c.report.warnings and [str(w.message) for w in issued] == c.report.warnings
    assert issued[0].filename == __file__  # at the caller's line
    assert "Warning: " + c.report.warnings[0] in c.report.lines
    with warnings.catch_warnings():
        warnings.simplefilter("error", tarnix.TarnixWarning)
        with pytest.raises(tarnix.TarnixWarning):
            tarnix.correct(angle, intensity, instrument=example_instrument(), method="classic")


def test_each_warning_is_of_its_category_and_carries_its_code():
    # The same line stepped at 0.1 degrees with the Cu preset: too coarse for the instrument (a step warning).
    angle = np.arange(40.0, 50.0, 0.01)
    fine = 10 + 1e4 * np.exp(-((angle - 45) / 0.08) ** 2)
    coarse = np.arange(20.0, 120.0, 0.1)
    coarse_counts = np.round(10 + 1e3 * np.exp(-((coarse - 54.3) / 0.1) ** 2))
    cases = [
        (angle, fine, "classic", [(tarnix.ResultWarning, "negative_values")]),
        (coarse, coarse_counts, "classic", [(tarnix.StepWarning, "coarse_step")]),
        (angle, fine + 0.5, "filtered", [(tarnix.InputWarning, "not_counts")]),
    ]
    for two_theta, counts, method, expected in cases:
        with pytest.warns(tarnix.TarnixWarning) as issued:
            c = tarnix.correct(two_theta, counts, instrument=tarnix.Instrument.preset("Cu"), method=method)
        kinds = [(type(w.message), w.message.code) for w in issued]
        for kind in expected:
            assert kind in kinds
        assert [code for _, code in kinds] == c.report.warning_codes
        assert all(issubclass(cls, tarnix.TarnixWarning) and issubclass(cls, UserWarning) for cls, _ in kinds)
        # A filter on one category silences that one only.
        category = expected[0][0]
        with warnings.catch_warnings(record=True) as left:
            warnings.simplefilter("always")
            warnings.filterwarnings("ignore", category=category)
            tarnix.correct(two_theta, counts, instrument=tarnix.Instrument.preset("Cu"), method=method)
        assert [type(w.message) for w in left] == [cls for cls, _ in kinds if cls is not category]
        assert pickle.loads(pickle.dumps(c.report)).warning_codes == c.report.warning_codes


def test_advice_names_keywords_not_flags():
    angle = np.arange(40.0, 50.0, 0.01)
    intensity = 10 + 1e4 * np.exp(-((angle - 45) / 0.08) ** 2)
    with warnings.catch_warnings(record=True):
        classic = tarnix.correct(angle, intensity, instrument=example_instrument(), method="classic")
        rates = tarnix.correct(angle, intensity / 7, instrument=example_instrument())
    said = dict(zip(classic.report.warning_codes, classic.report.warnings))
    assert 'Try method="filtered", or rebin' in said["negative_values"]
    said = dict(zip(rates.report.warning_codes, rates.report.warnings))
    assert "(counting_time=SECONDS)" in said["not_counts"]
    assert "Try a larger noise_scale=, or rebin" in said["negative_values"]
    assert not any("--" in text for text in classic.report.warnings + rates.report.warnings)


def test_misfit_is_the_checks_figure_or_none():
    angle, intensity, _ = read_data_txt(EXAMPLE_DATA)
    right = tarnix.correct(angle, intensity, instrument=example_instrument())
    assert right.report.misfit == 0.0 and "misfit" not in right.report.warning_codes
    with warnings.catch_warnings(record=True):
        wrong = tarnix.correct(angle, intensity, instrument=tarnix.Instrument.preset("Mo"))
    assert wrong.report.misfit > 0.07 and "misfit" in wrong.report.warning_codes
    assert pickle.loads(pickle.dumps(wrong.report)).misfit == wrong.report.misfit
    none = tarnix.correct(angle, intensity, instrument=example_instrument(), stages=[])
    assert none.report.misfit is None and none.report.as_dict()["misfit"] is None


# ---------------------------------------------------------------------------------------------------------
# Instrument

FIELDS = ["kalpha1_width", "kalpha2_fraction", "kalpha2_shift", "kalpha2_extra_width", "axial_divergence",
          "equatorial_angle", "gonio_radius", "source_width", "receiving_slit_width", "sample_width",
          "penetration_depth"]


def test_instrument_fields_defaults_and_presets():
    assert tarnix.Instrument.FIELDS == tuple(FIELDS)
    built_in = tarnix.Instrument()
    # The eleven lines' values, then those given by name (none given: 0).
    values = built_in.as_dict()
    assert list(values)[:11] == FIELDS
    assert {k: values[k] for k in FIELDS} == dict(zip(FIELDS, [0.0, 0.5, 0.00248, 6e-05, 2.5, 1.0, 185.0, 0.0, 0.0,
                                                               20.0, 0.0]))
    assert all(values[k] == 0.0 for k in list(values)[11:]) and "zero_error" in values
    assert built_in.source == "the built-in defaults"
    cu = tarnix.Instrument.preset("cu")
    assert (cu.kalpha1_width, cu.kalpha2_fraction, cu.kalpha2_shift, cu.kalpha2_extra_width) == \
        (1.42e-4, 0.341, 0.00248, 2.4e-5)
    assert cu.source == "the built-in defaults, lines 1-4 from the Cu anode preset"
    assert tarnix.PRESETS == ("Cr", "Fe", "Co", "Cu", "Mo")
    # The example's instrument file holds the Cu lines and the built-in geometry.
    assert example_instrument() == cu
    assert example_instrument().source == str(EXAMPLE_INSTRUMENT)


def test_instrument_fields_are_read_and_written():
    instrument = tarnix.Instrument(axial_divergence=3.0, sample_width=15)
    assert instrument.axial_divergence == 3.0 and instrument.sample_width == 15.0
    for k, name in enumerate(FIELDS):
        setattr(instrument, name, k + 0.5)
        assert getattr(instrument, name) == k + 0.5
    assert list(instrument.as_dict().values())[:11] == [k + 0.5 for k in range(11)]
    assert instrument.source == "the built-in defaults, changed in Python"
    with pytest.raises(TypeError, match="no field 'axial'"):
        tarnix.Instrument(axial=2.0)


def test_instrument_repr_copy_and_pickle():
    cu = tarnix.Instrument.preset("Cu")
    text = repr(cu)
    assert text.startswith("tarnix.Instrument(kalpha1_width=0.000142, kalpha2_fraction=0.341,")
    assert text.endswith("penetration_depth=0.0)  # the built-in defaults, lines 1-4 from the Cu anode preset")
    assert eval(text.partition("  #")[0], {"tarnix": tarnix}) == cu
    for twin in (pickle.loads(pickle.dumps(cu)), copy.copy(cu), copy.deepcopy(cu), cu.copy()):
        assert twin == cu and twin.source == cu.source and twin is not cu
    twin = cu.copy()
    twin.axial_divergence = 1.0
    assert twin != cu and cu.axial_divergence == 2.5


def test_instrument_file_with_an_anode_and_a_doubtful_line(tmp_path):
    path = tmp_path / "instr.txt"
    path.write_text("\n" * 4 + "two and a half\n")  # line 5 holds no number
    with pytest.warns(tarnix.TarnixWarning, match="line 5"):
        instrument = tarnix.Instrument.from_file(path, anode="Mo")
    assert instrument.warnings and "line 5" in instrument.warnings[0]
    assert instrument.axial_divergence == 0.0  # the line rule: a line without a number sets 0
    assert instrument.kalpha2_fraction == tarnix.Instrument.preset("Mo").kalpha2_fraction
    assert instrument.source == f"{path}, lines 1-4 from the Mo anode preset"


# ---------------------------------------------------------------------------------------------------------
# read

def test_read_gives_every_scan_with_its_errors(tmp_path):
    scans = tarnix.read(str(EXAMPLE_DATA))
    angle, intensity, _ = read_data_txt(EXAMPLE_DATA)
    assert len(scans) == 1 and len(scans[0]) == len(angle) and scans[0].sigma is None
    np.testing.assert_array_equal(scans[0].two_theta, angle)
    np.testing.assert_array_equal(scans[0].intensity, intensity)
    three = tmp_path / "three.xy"
    three.write_text("10 100 9\n10.1 121 11\n10.2 144 12\n")
    (scan,) = tarnix.read(three)
    np.testing.assert_array_equal(scan.sigma, [9, 11, 12])
    assert repr(scan) == "<tarnix.Scan: 3 points, with errors>"


@pytest.mark.parametrize("closed", ["before the import", "after the import"])
def test_a_closed_standard_input_never_holds_the_file_read(tmp_path, closed):
    # Opened on a closed descriptor 0, the file was overwritten by the reader program's pipe there and
    # read as empty.
    angle = 20 + 0.02 * np.arange(50)
    (tmp_path / "p.xy").write_text("".join("%.2f %d\n" % (a, 100 + i) for i, a in enumerate(angle)))
    script = (
        "import os, sys\n"
        "if sys.argv[1] == 'before the import': os.close(0)\n"
        "import tarnix\n"
        "if sys.argv[1] == 'after the import': os.close(0)\n"
        "scans = tarnix.read(sys.argv[2])\n"
        "print(len(scans), len(scans[0].two_theta), scans[0].intensity[-1])\n")
    done = subprocess.run([sys.executable, "-c", script, closed, str(tmp_path / "p.xy")], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["1", "50", "149.0"]
