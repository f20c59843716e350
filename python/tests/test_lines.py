"""tarnix.lines and tarnix.size_strain: the table of `tarnix --lines` (NAME.tarnix.lines.csv) and the size and
strain it prints, and what each refuses."""

import pickle
import subprocess
import sys
import warnings

import numpy as np
import pandas
import pytest

import tarnix
from conftest import EXAMPLE_DATA, EXAMPLE_INSTRUMENT, read_data_txt, run_tarnix

# The columns of a lines file, in its order.
COLUMNS = ["position_deg", "position_err_deg", "height", "height_err", "area", "area_err", "fwhm_deg",
           "fwhm_err_deg", "integral_breadth_deg", "integral_breadth_err_deg", "lorentzian_fwhm_deg",
           "lorentzian_fwhm_err_deg", "gaussian_fwhm_deg", "gaussian_fwhm_err_deg", "resolution_fwhm_deg",
           "sample_gaussian_fwhm_deg", "sample_gaussian_fwhm_err_deg", "group", "reduced_chi_square", "flags",
           "note", "hkl"]
TEXT_COLUMNS = ["flags", "note", "hkl"]

# K-alpha-1 of Cu, Angstrom: the data.txt run takes it from the anode preset whose K-alpha lines the
# example's instrument holds.
CU_KALPHA1 = 1.54051


def correct_example():
    angle, intensity, sigma = read_data_txt(EXAMPLE_DATA)
    instrument = tarnix.Instrument.from_file(str(EXAMPLE_INSTRUMENT))
    with warnings.catch_warnings(record=True):
        return tarnix.correct(angle, intensity, sigma, instrument=instrument, method="filtered")


@pytest.fixture(scope="module")
def example():
    """The example corrected by the filtered method, and its lines."""
    c = correct_example()
    with warnings.catch_warnings(record=True):
        return c, tarnix.lines(c)


def flat_correction():
    rng = np.random.default_rng(1)
    angle = 20.0 + 0.01 * np.arange(2000)
    return tarnix.correct(angle, rng.poisson(100.0, angle.size).astype(float),
                          instrument=tarnix.Instrument.preset("Cu"))


def test_lines_and_size_strain_are_the_command_lines(example_dir):
    transcript = run_tarnix(["--method", "filtered", "--lines"], cwd=example_dir).splitlines()
    csv_path = example_dir / "tarnix.lines.csv"
    written = pandas.read_csv(csv_path, comment="#", keep_default_na=False)
    c = correct_example()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        table = tarnix.lines(c)
        wh = tarnix.size_strain(table, wavelength=CU_KALPHA1)

    assert list(table.columns) == list(written.columns) == COLUMNS
    assert len(table) == len(written) >= 2
    for column in COLUMNS:
        if column in TEXT_COLUMNS:
            assert table[column].tolist() == written[column].tolist(), column
        else:
            np.testing.assert_allclose(table[column], written[column], rtol=1e-6, atol=0, err_msg=column)
    assert table["group"].dtype == np.int64

    # The run ends with the lines' warnings, the summary, the table's account and the lines left out; a warning that names the
    # other model names it in each front end's words.
    messages = table.attrs["warnings"] + wh.warnings
    assert any('(model="double-voigt")' in m for m in wh.warnings), wh.warnings
    expected_tail = (["Warning: " + m.replace('model="double-voigt"', "--size-strain double-voigt") for m in messages] +
                     [str(wh), "  lines: " + table.attrs["account"]] + ["  left out: " + m for m in wh.left_out] +
                     [" ... Finished. "])
    assert transcript[-len(expected_tail):] == expected_tail
    assert wh.summary == str(wh) and str(wh).startswith("size = ")
    assert wh.lines_total == len(table) and wh.breadth_per_size == pytest.approx(CU_KALPHA1 / 10)
    # The same warnings, issued as a TarnixWarning about the result at the caller's line.
    assert [str(w.message) for w in caught] == messages
    assert all(w.category is tarnix.ResultWarning and w.filename == __file__ for w in caught)
    assert [w.message.code for w in caught] == (["lines"] * len(table.attrs["warnings"]) +
                                                 ["size_strain"] * len(wh.warnings))

    # The table read back from the file, or given as a dict of columns, gives the same result.
    with warnings.catch_warnings(record=True):
        assert str(tarnix.size_strain(pandas.read_csv(csv_path, comment="#"), wavelength=CU_KALPHA1)) == str(wh)
        assert tarnix.size_strain(table.to_dict("list"), wavelength=CU_KALPHA1).as_dict() == wh.as_dict()


def test_size_strain_result(example):
    _, table = example
    with warnings.catch_warnings(record=True):
        wh = tarnix.size_strain(table, wavelength=CU_KALPHA1, scherrer=0.9)
    d = wh.as_dict()
    assert d["summary"] == str(wh) and repr(wh) == "<tarnix.SizeStrain: " + str(wh) + ">"
    for name, value in d.items():
        assert getattr(wh, name) == value, name
    assert wh.breadth_per_size == pytest.approx(0.9 * CU_KALPHA1 / 10)
    assert wh.size_determined and wh.size > 0 and 0 < wh.size_error < wh.size
    with pytest.raises(AttributeError):
        wh.size = 1.0


def test_flagged_lines_are_left_out(example):
    _, table = example
    flagged = table.copy()
    flagged.loc[1, ["flags", "note"]] = ["overlap+at_end", "too close to its neighbour"]
    with warnings.catch_warnings(record=True):
        wh = tarnix.size_strain(flagged, wavelength=CU_KALPHA1)
    assert (wh.lines_used, wh.lines_total) == (len(table) - 1, len(table))
    assert wh.left_out == ["%.4f degrees: too close to its neighbour" % table["position_deg"][1]]

    flagged["flags"] = ["narrow"] * (len(table) - 1) + [""]
    with pytest.raises(tarnix.Error, match=r"^Too few lines .*: 1 of %d is fit for it" % len(table)):
        tarnix.size_strain(flagged, wavelength=CU_KALPHA1)


def test_lines_at_given_positions(example):
    c, table = example
    given = [table["position_deg"][2] + 0.02, table["position_deg"][0] - 0.02, 170.0]
    with pytest.warns(tarnix.TarnixWarning, match="No line fitted at 170 degrees: outside the pattern") as caught:
        at = tarnix.lines(c, given)
    assert at.attrs["warnings"] == [str(w.message) for w in caught]
    np.testing.assert_allclose(at["position_deg"], table["position_deg"][[0, 2]], atol=0.005)
    assert list(at.columns) == COLUMNS
    assert len(tarnix.lines(c, [])) == 0


def test_flat_pattern_has_no_lines():
    with warnings.catch_warnings(record=True):
        c = flat_correction()
    with pytest.warns(tarnix.TarnixWarning, match="No lines were found") as caught:
        table = tarnix.lines(c)
    assert list(table.columns) == COLUMNS and len(table) == 0
    assert table.attrs["warnings"] == [str(w.message) for w in caught]
    with pytest.raises(tarnix.Error, match=r"^Too few lines for a Williamson–Hall analysis: 0 of 0 are fit"):
        tarnix.size_strain(table, wavelength=CU_KALPHA1)


@pytest.mark.parametrize("call, error, message", [
    (lambda c, t: tarnix.size_strain(t), TypeError, "missing 1 required keyword-only argument: 'wavelength'"),
    (lambda c, t: tarnix.size_strain(t, wavelength=None), TypeError, "wavelength must be a number, not None."),
    (lambda c, t: tarnix.size_strain(t, wavelength=0.0), tarnix.Error, "need the wavelength of K-alpha-1"),
    (lambda c, t: tarnix.size_strain(t, wavelength=CU_KALPHA1, scherrer=-1), tarnix.Error,
     "The Scherrer constant must be above 0."),
    (lambda c, t: tarnix.size_strain(t.drop(columns="flags"), wavelength=CU_KALPHA1), ValueError,
     "lines has no column 'flags'"),
    (lambda c, t: tarnix.size_strain(t.assign(flags="narrow+wide"), wavelength=CU_KALPHA1), ValueError,
     "flags[0] is 'narrow+wide': 'wide' is no flag (the flags are narrow, overlap, poor_fit, at_end"),
    (lambda c, t: tarnix.size_strain(t.assign(flags="narrow+"), wavelength=CU_KALPHA1), ValueError,
     "'' is no flag"),
    (lambda c, t: tarnix.size_strain([1, 2], wavelength=CU_KALPHA1), TypeError,
     "lines must be the DataFrame of tarnix.lines"),
    (lambda c, t: tarnix.lines(t), TypeError, "correction must be a tarnix.Correction"),
    (lambda c, t: tarnix.lines(c, min_significance=0), tarnix.Error, "significance above 0"),
    (lambda c, t: tarnix.lines(c, [[20.0, 30.0]]), ValueError, "positions must be a one-dimensional array"),
])
def test_refusals(example, call, error, message):
    c, table = example
    with pytest.raises(error) as raised:
        call(c, table)
    assert message in str(raised.value)


def test_without_pandas(example, monkeypatch):
    # The module imports without pandas; only tarnix.lines needs it.
    done = subprocess.run([sys.executable, "-c", "import sys; sys.modules['pandas'] = None; import tarnix"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="tarnix.lines returns a pandas DataFrame: install pandas"):
        tarnix.lines(example[0])


def breadth_table(size_lorentz, size_gauss, strain_lorentz, strain_gauss, error=1e-6, resolution=0.05):
    """The columns of a lines table whose breadths follow known parts (reciprocal nm against s = 2 sin(theta) /
    lambda: the size's Lorentzian and Gaussian breadths, and strains whose breadths are 2 e s), with errors of
    `error` degrees on every width."""
    lam = CU_KALPHA1 / 10
    theta = np.arcsin(CU_KALPHA1 * np.sqrt([3, 4, 8, 11, 12, 16, 19, 20, 24, 27]) / (2 * 5.411))
    s = 2 * np.sin(theta) / lam
    to_degrees = lam / np.cos(theta) * 180 / np.pi
    lorentz = (size_lorentz + 2 * strain_lorentz * s) * to_degrees / (np.pi / 2)
    gauss = np.hypot(size_gauss, 2 * strain_gauss * s) * to_degrees / (np.sqrt(np.pi / np.log(2)) / 2)
    n = len(theta)
    return {"position_deg": 2 * np.degrees(theta), "position_err_deg": np.full(n, 1e-4),
            "height": np.full(n, 100.0), "height_err": np.ones(n), "area": np.full(n, 10.0),
            "area_err": np.full(n, 0.1), "fwhm_deg": lorentz + gauss, "fwhm_err_deg": np.full(n, error),
            "integral_breadth_deg": lorentz + gauss, "integral_breadth_err_deg": np.full(n, error),
            "lorentzian_fwhm_deg": lorentz, "lorentzian_fwhm_err_deg": np.full(n, error),
            "gaussian_fwhm_deg": np.hypot(gauss, resolution), "gaussian_fwhm_err_deg": np.full(n, error),
            "resolution_fwhm_deg": np.full(n, resolution), "sample_gaussian_fwhm_deg": gauss,
            "sample_gaussian_fwhm_err_deg": np.full(n, error), "group": np.arange(1, n + 1),
            "reduced_chi_square": np.ones(n), "flags": [""] * n, "note": [""] * n}


def test_double_voigt_recovers_its_parts():
    # 100 nm of Lorentzian size (volume-weighted 100 nm, area-weighted 50 nm), e_G = 5e-4, e_L = 1e-3.
    table = breadth_table(1 / 100, 0, 1e-3, 5e-4)
    with warnings.catch_warnings(record=True):
        dv = tarnix.size_strain(table, wavelength=CU_KALPHA1, model="double-voigt")
        voigt = tarnix.size_strain(table, wavelength=CU_KALPHA1)
    assert dv.model == "double-voigt" and voigt.model == "voigt"
    assert dv.size == pytest.approx(100, rel=1e-4) and dv.area_size == pytest.approx(50, rel=1e-4)
    assert dv.strain_gaussian == pytest.approx(5e-4, rel=1e-4)
    assert dv.strain_lorentzian == pytest.approx(1e-3, rel=1e-4)
    assert dv.strain_gaussian_error > 0 and dv.strain_lorentzian_error > 0
    assert str(dv).endswith("(double-Voigt, 10 of 10 lines)") and "area-weighted 50" in str(dv)
    d = dv.as_dict()
    for key in ["strain_gaussian", "strain_gaussian_error", "strain_lorentzian", "strain_lorentzian_error",
                "area_size", "area_size_error", "model"]:
        assert d[key] == getattr(dv, key), key
    # The Voigt model reads the Lorentzian strain as size, and says which model separates them.
    assert voigt.size < 50 and voigt.strain_lorentzian == 0 and voigt.strain_gaussian == voigt.strain
    assert any('a Lorentzian strain read as size is the likely cause' in w and '(model="double-voigt")' in w
               for w in voigt.warnings), voigt.warnings
    # A pickle keeps every attribute.
    assert pickle.loads(pickle.dumps(dv)).as_dict() == d


@pytest.mark.parametrize("spoil, message", [
    (lambda t: t["lorentzian_fwhm_deg"].__setitem__(2, np.nan), "its Lorentzian FWHM is nan"),
    (lambda t: t["gaussian_fwhm_err_deg"].__setitem__(2, -1e-3), "its Gaussian FWHM's error is negative"),
    (lambda t: t["lorentzian_fwhm_deg"].__setitem__(2, -1.0), "lies more than 3 of its errors"),
])
@pytest.mark.parametrize("model", ["voigt", "double-voigt"])
def test_widths_that_cannot_be_are_refused(spoil, message, model):
    table = breadth_table(1 / 100, 0, 1e-3, 5e-4, error=1e-3)
    spoil(table)
    with pytest.raises(tarnix.Error, match=r"^The line at %.4f degrees cannot be used" % table["position_deg"][2]) \
            as raised:
        tarnix.size_strain(table, wavelength=CU_KALPHA1, model=model)
    assert message in str(raised.value)


@pytest.mark.parametrize("model", ["Voigt", "triple", None])
def test_unknown_model(model):
    with pytest.raises(ValueError, match='model must be "voigt" or "double-voigt", not '):
        tarnix.size_strain(breadth_table(1 / 100, 0, 0, 5e-4), wavelength=CU_KALPHA1, model=model)


# The example's powder: silicon, a = 5.43102 Angstrom, a face-centred lattice whose diamond structure
# leaves out 2 0 0, 2 2 2, 4 2 0, ... (the lattice alone allows them: they come out absent).
SI_CELL = 5.43102


def test_lines_from_a_cell(example):
    c, found = example
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        table = tarnix.lines(c, cell=5.429, centring="F", wavelength=CU_KALPHA1)
    assert list(table.columns) == COLUMNS
    assert table.attrs["warnings"] == [str(w.message) for w in caught]
    cell = table.attrs["cell"]
    assert cell["system"] == "cubic" and cell["centring"] == "F" and cell["free"] == ["a"]
    assert cell["converged"] and cell["lines"] == len(table)
    assert cell["summary"].startswith("cell: a = ") and cell["summary"].endswith("(cubic F, %d lines)" % len(table))
    assert cell["a"] == cell["b"] == cell["c"] and cell["alpha"] == cell["beta"] == cell["gamma"] == 90
    assert cell["b_error"] == 0 and 0 < cell["a_error"] < 1e-3
    assert abs(cell["a"] - SI_CELL) < 1e-3
    # Every line of the table a reflection of the lattice; those the structure leaves out are named absent.
    assert table["hkl"].tolist()[:3] == ["1 1 1", "2 2 0", "3 1 1"]
    assert any("reflections of the cell are absent" in w and "2 0 0" in w for w in table.attrs["warnings"])
    # Where the search finds lines, the cell puts them too.
    for at in found["position_deg"]:
        assert np.min(np.abs(table["position_deg"] - at)) < 0.01
    # A 3-value and a 6-value cell of the same edges are the same cubic cell.
    with warnings.catch_warnings(record=True):
        six = tarnix.lines(c, cell=(5.429,) * 3 + (90,) * 3, centring="f", wavelength=CU_KALPHA1)
    assert six.attrs["cell"]["a"] == pytest.approx(cell["a"], rel=1e-9)
    # Without a cell the column is there and empty.
    assert found["hkl"].tolist() == [""] * len(found) and found.attrs["cell"] is None


@pytest.mark.parametrize("arguments, message", [
    (dict(cell=-5.43, wavelength=CU_KALPHA1), "edges must be above 0"),
    (dict(cell=[5.43, 5.43], wavelength=CU_KALPHA1), "needs 1 value"),
    (dict(cell=(4, 5, 6, 120, 120, 120), wavelength=CU_KALPHA1), "make no cell"),
    (dict(cell=5.43, centring="X", wavelength=CU_KALPHA1), "centring must be"),
    (dict(cell=5.43, centring="R", wavelength=CU_KALPHA1), "hexagonal axes"),
    (dict(cell=5.43), "give wavelength="),
    (dict(cell=5.43, wavelength=0.0), "wavelength must be above 0"),
    (dict(centring="F"), "centring applies to the lattice of cell="),
    (dict(positions=[28.4], cell=5.43, wavelength=CU_KALPHA1), "not both"),
])
def test_lines_refuses_a_cell_that_is_none(example, arguments, message):
    c, _ = example
    positions = arguments.pop("positions", None)
    with pytest.raises(ValueError, match=message):
        tarnix.lines(c, positions, **arguments)
