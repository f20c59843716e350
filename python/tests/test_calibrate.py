"""tarnix.calibrate: the instrument fitted to a measured standard, with the command line's fit, and the
values the instrument carries beyond the eleven lines (given by name in its file)."""

import pickle
import warnings

import numpy as np
import pytest

import tarnix

CU_KALPHA1 = 1.540593  # Angstrom
LAB6_A = 4.1568260     # Angstrom


def lab6_scan(zero_error, slit_degrees, seed, last=120):
    """A LaB6 scan made here from the physics alone: at each line's Bragg angle for the Cu K-alpha-1 and
    K-alpha-2 wavelengths a Lorentzian of the tube's relative widths, convolved with the receiving slit's
    box, read with a zero error; Poisson counts, the strongest near 2e4. (The stages' model also weights
    each aberration by the Lorentz-polarization factor, which tilts the far tails: the two models agree
    to about a thousandth of a degree, not to the errors of these counts.)"""
    preset = tarnix.Instrument.preset("Cu")
    step = 0.01
    angle = np.round(np.arange(20, last + step / 2, step), 2)
    fine = np.arange(-2, 2, step / 20)  # the slit's box, on a fine grid around each line
    box = np.abs(fine) <= slit_degrees / 2
    sums = sorted({h * h + k * k + l * l for h in range(6) for k in range(6) for l in range(6)} - {0})
    expected = np.full(angle.shape, 100.0)
    for s in sums:
        d = LAB6_A / np.sqrt(s)
        for weight, wavelength, width in (
                (1 - preset.kalpha2_fraction, CU_KALPHA1, preset.kalpha1_width),
                (preset.kalpha2_fraction, CU_KALPHA1 * (1 + preset.kalpha2_shift),
                 preset.kalpha1_width + preset.kalpha2_extra_width)):
            sine = wavelength / (2 * d)
            if sine >= 1:
                continue
            centre = np.degrees(2 * np.arcsin(sine))
            if not 18 < centre < 122:
                continue
            # Half width at half maximum in 2-theta of a relative line width w: 2 w tan(theta), radians.
            half = np.degrees(2 * width * np.tan(np.radians(centre / 2)))
            lorentz = half / np.pi / (fine ** 2 + half ** 2)
            line = np.convolve(lorentz, box, mode="same") * (step / 20)
            expected += weight * 2e4 * np.interp(angle - zero_error - centre, fine, line / line.max())
    rng = np.random.default_rng(seed)
    return angle, rng.poisson(expected).astype(float)


def test_calibrate_recovers_the_zero_error_and_the_slit():
    truth_zero, truth_slit_mm, radius = 0.015, 0.25, 217.5
    slit_degrees = np.degrees(truth_slit_mm / radius)
    angle, counts = lab6_scan(truth_zero, slit_degrees, seed=3)
    start = tarnix.Instrument.preset("Cu")
    start.axial_divergence = 0
    start.equatorial_angle = 0
    start.gonio_radius = radius
    start.receiving_slit_width = 0.1
    with warnings.catch_warnings(record=True):
        # The scan's lines have no size broadening: the standard's breadth is kept at none.
        fitted = tarnix.calibrate(_scan(angle, counts), "LaB6", instrument=start, wavelength=CU_KALPHA1,
                                  free=["zero_error", "receiving_slit_width"], fix_standard=True)
    c = fitted.calibration
    assert set(c["values"]) == {"zero_error", "receiving_slit_width"}
    assert abs(c["values"]["zero_error"] - truth_zero) < 0.002
    assert abs(c["values"]["receiving_slit_width"] / truth_slit_mm - 1) < 0.03
    assert all(0 < e < 0.01 for e in c["errors"].values())
    assert fitted.zero_error == c["values"]["zero_error"]
    assert fitted.equatorial_angle == 0  # not freed
    assert len(c["line_positions"]) >= 10
    # The fitted instrument pickles with its named values.
    again = pickle.loads(pickle.dumps(fitted))
    assert again == fitted and again.zero_error == fitted.zero_error


def _scan(angle, counts):
    """The arrays as a tarnix.Scan, through a plain two-column file."""
    import os
    import tempfile
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "lab6.xy")
        np.savetxt(path, np.column_stack([angle, counts]), fmt="%.2f %.0f")
        (scan,) = tarnix.read(path)
    return scan


@pytest.mark.parametrize("standard, free, message", [
    ("quartz", None, "There is no standard quartz"),
    ("LaB6", ["zero_error", "zero_error"], "The value zero_error is freed twice"),
    ("LaB6", ["zero_error", "tilt"], "There is no value tilt to calibrate"),
    # From 20 to 45 degrees cos(theta) hardly changes: the zero error and the displacement move the lines
    # alike.
    ("LaB6", ["zero_error", "specimen_displacement"], "do not determine every freed value"),
])
def test_calibrate_refuses(standard, free, message):
    angle, counts = lab6_scan(0.0, 0.05, seed=1, last=45)
    start = tarnix.Instrument.preset("Cu")
    start.axial_divergence = 0
    start.equatorial_angle = 0
    # The standard's breadth held, so that the four lines of 20-45 degrees are enough to show the refusals.
    with warnings.catch_warnings(record=True), pytest.raises(tarnix.Error, match=message):
        tarnix.calibrate(_scan(angle, counts), standard, instrument=start, wavelength=CU_KALPHA1, free=free,
                         fix_standard=True)


def test_named_values_round_trip_through_a_file(tmp_path):
    instrument = tarnix.Instrument(zero_error=0.02, specimen_displacement=0.1, sample_length=15)
    assert instrument.as_dict()["zero_error"] == 0.02
    path = tmp_path / "instr.txt"
    instrument.to_file(path)
    assert "zero_error = 0.02" in path.read_text()
    again = tarnix.Instrument.from_file(path)
    assert again == instrument
    assert again.specimen_displacement == 0.1 and again.sample_length == 15


def test_spectrum_is_part_of_the_instrument(tmp_path):
    plain = tarnix.Instrument.preset("Cu")
    four = tarnix.Instrument.preset("Cu")
    four.spectrum = "cu-4"
    assert plain.spectrum is None and four.spectrum == "Cu-4"
    assert len(four.spectrum_components) == 4 and four != plain
    again = pickle.loads(pickle.dumps(four))
    assert again == four and again.spectrum_components == four.spectrum_components
    four.to_file(tmp_path / "instr.txt")
    assert tarnix.Instrument.from_file(tmp_path / "instr.txt") == four
    four.spectrum = None
    assert four == plain
    with pytest.raises(tarnix.Error):
        tarnix.Instrument(spectrum="Cu-99")


def test_calibrate_refuses_what_is_no_calibration(tmp_path, monkeypatch):
    """Flat noise (no line of the standard) and a scan with no instrument at all are refused with
    tarnix.Error, as the command line refuses them."""
    monkeypatch.chdir(tmp_path)  # no instr.txt here
    angle = np.round(np.arange(20, 80.005, 0.01), 2)
    flat = np.random.default_rng(7).poisson(500, angle.size).astype(float)
    start = tarnix.Instrument.preset("Cu")
    with warnings.catch_warnings(record=True), pytest.raises(tarnix.Error, match="The scan shows none of the"):
        tarnix.calibrate(_scan(angle, flat), "LaB6", instrument=start, wavelength=CU_KALPHA1)
    lab6_angle, counts = lab6_scan(0.0, 0.05, seed=1, last=80)
    with warnings.catch_warnings(record=True), pytest.raises(tarnix.Error, match="No instrument is given"):
        tarnix.calibrate(_scan(lab6_angle, counts), "LaB6", wavelength=CU_KALPHA1)


def test_calibrate_says_when_the_wavelength_is_a_presets():
    angle, counts = lab6_scan(0.0, 0.05, seed=2)
    start = tarnix.Instrument.preset("Cu")
    start.axial_divergence = 0
    start.equatorial_angle = 0
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fitted = tarnix.calibrate(_scan(angle, counts), "LaB6", instrument=start,
                                  free=["zero_error", "receiving_slit_width"], fix_standard=True)
    said = [str(w.message) for w in caught]
    assert any("1.5405903 A is the Cu anode preset's" in text for text in said), said
    assert "at 1.5405903 A (from the Cu anode preset)" in fitted.source
