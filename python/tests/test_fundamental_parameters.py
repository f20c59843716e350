"""Tarnix against an independent model of the instrument: Si-like patterns made line by line with
xrayutilities' fundamental-parameters profiles (its full axial-divergence model with source, sample and
receiving-slit lengths behind Soller slits, the flat specimen, the receiving slit and one Lorentzian emission
line), corrected with the same instrument and fitted. What the correction must give back is the sample
itself: each line where the lattice parameter puts it and as broad as its crystallites make it."""

import math
import pickle
import warnings

import numpy as np
import pytest
import xrayutilities.simpack.powder as fp

import tarnix

WAVELENGTH = 1.5405929e-10  # m, a single emission line (Cu K-alpha-1)
LATTICE = 5.431194e-10  # m, the diamond lattice of the lines
RADIUS = 217.5e-3  # m
SOLLER = 2.5  # degrees at which either Soller slit stops every ray
# xrayutilities 1.7.4 fails (IndexError in its axial helper) for a sample longer than the source or the
# receiving slit, hence a 10 mm sample between 12 mm ones.
SOURCE_LENGTH, SAMPLE_LENGTH, RECEIVER_LENGTH = 12e-3, 10e-3, 12e-3
EQUATORIAL = 0.5  # degrees
RECEIVING_SLIT = 0.1e-3  # m
KALPHA1_WIDTH = 1.42e-4  # Lorentzian half-width of the emission line over its wavelength
CRYSTALLITE = 100e-9  # m: Lorentzian size broadening, FWHM lambda / (L cos theta)
STEP, LOW, HIGH = 0.005, 18.0, 142.0
AREA, BACKGROUND = 1000.0, 100.0  # counts times degrees per line, counts


def line_positions():
    """2-theta (degrees) of the diamond-lattice lines from 20 to 140 degrees."""
    positions = set()
    for h in range(1, 10):
        for k in range(h + 1):
            for l in range(k + 1):
                mixed = len({h % 2, k % 2, l % 2}) > 1
                if mixed or (h % 2 == 0 and (h + k + l) % 4 != 0):
                    continue
                s = WAVELENGTH * math.sqrt(h * h + k * k + l * l) / (2 * LATTICE)
                if s < 1 and 20 <= 2 * math.degrees(math.asin(s)) <= 140:
                    positions.add(round(2 * math.degrees(math.asin(s)), 9))
    return sorted(positions)


def intrinsic_fwhm(two_theta):
    return math.degrees(WAVELENGTH / (CRYSTALLITE * math.cos(math.radians(two_theta / 2))))


def measured_pattern():
    """The pattern the instrument records, noise-free, on a grid of STEP degrees."""
    grid = LOW + STEP * np.arange(int(round((HIGH - LOW) / STEP)) + 1)
    counts = np.full_like(grid, BACKGROUND)
    points = 2400  # a window of 12 degrees around each line
    for position in line_positions():
        profile = fp.FP_profile("twotheta", gaussian_smoother_bins_sigma=None, oversampling=8)
        centre = LOW + STEP * round((position - LOW) / STEP)  # the window's points on the grid
        profile.set_window(twotheta_window_center_deg=centre, twotheta_window_fullwidth_deg=points * STEP,
                           twotheta_output_points=points)
        profile.set_parameters(convolver="global", twotheta0_deg=position, dominant_wavelength=WAVELENGTH,
                               diffractometer_radius=RADIUS, equatorial_divergence_deg=EQUATORIAL)
        profile.set_parameters(convolver="emission", emiss_wavelengths=[WAVELENGTH], emiss_intensities=[1.0],
                               emiss_gauss_widths=[0.0], emiss_lor_widths=[2 * KALPHA1_WIDTH * WAVELENGTH],
                               crystallite_size_lor=CRYSTALLITE, crystallite_size_gauss=1e10)
        # xrayutilities' Soller angles are full openings: its transmission falls to 0 at half of them.
        profile.set_parameters(convolver="axial", axDiv="full", slit_length_source=SOURCE_LENGTH,
                               slit_length_target=RECEIVER_LENGTH, length_sample=SAMPLE_LENGTH,
                               angI_deg=2 * SOLLER, angD_deg=2 * SOLLER, n_integral_points=30)
        profile.set_parameters(convolver="receiver_slit", slit_width=RECEIVING_SLIT)
        line = profile.compute_line_profile()
        peak = np.asarray(line.peak)
        first = int(round((line.twotheta_deg[0] - LOW) / STEP))
        lo, hi = max(first, 0), min(first + peak.size, grid.size)
        counts[lo:hi] += AREA / (peak.sum() * STEP) * peak[lo - first:hi - first]
    return grid, counts


def instrument(geometry):
    """The same instrument for Tarnix (lengths in mm): with the axial geometry, or with line 5's single
    angle (its built-in 2.5 degrees) in its place."""
    values = dict(kalpha1_width=KALPHA1_WIDTH, kalpha2_fraction=0.0, kalpha2_shift=0.0, kalpha2_extra_width=0.0,
                  equatorial_angle=EQUATORIAL, gonio_radius=RADIUS * 1e3, source_width=0.0,
                  receiving_slit_width=RECEIVING_SLIT * 1e3, sample_width=1000.0, penetration_depth=0.0)
    if geometry:
        values.update(soller_incident=SOLLER, soller_diffracted=SOLLER, source_length=SOURCE_LENGTH * 1e3,
                      sample_length=SAMPLE_LENGTH * 1e3, receiving_slit_length=RECEIVER_LENGTH * 1e3)
    return tarnix.Instrument(**values)


def fitted_lines(pattern, geometry, method):
    """Per line: (2-theta, lattice parameter error in ppm, fitted FWHM over the intrinsic FWHM)."""
    angle, counts = pattern
    with warnings.catch_warnings():
        warnings.simplefilter("error", tarnix.TarnixWarning)
        corrected = tarnix.correct(angle, counts, np.sqrt(counts), instrument=instrument(geometry), method=method)
        table = tarnix.lines(corrected, positions=line_positions())
    rows = []
    for position, fitted, fwhm in zip(line_positions(), table["position_deg"], table["fwhm_deg"]):
        # d a / a = -cot(theta) d theta
        ppm = -math.radians(fitted - position) / 2 / math.tan(math.radians(position / 2)) * 1e6
        rows.append((position, ppm, fwhm / intrinsic_fwhm(position)))
    return rows


@pytest.fixture(scope="module")
def pattern():
    return measured_pattern()


def test_the_geometry_gives_back_the_lattice_and_the_widths(pattern):
    rows = fitted_lines(pattern, True, "classic")
    assert [round(r[0]) for r in rows] == [28, 47, 56, 69, 76, 88, 95, 107, 114, 128, 137]
    for position, ppm, ratio in rows:
        assert abs(ppm) <= 20, (position, ppm)
        assert abs(ratio - 1) <= 0.02, (position, ratio)
    # The filtered method leaves a Gaussian of its own in the widths, but not in the positions.
    for position, ppm, _ in fitted_lines(pattern, True, "filtered"):
        assert abs(ppm) <= 20, (position, ppm)


def test_the_single_angle_in_its_place_misses_them(pattern):
    # The same instrument with line 5's single angle instead of the geometry: the test above can tell the
    # two apart.
    rows = fitted_lines(pattern, False, "classic")
    assert max(abs(ppm) for _, ppm, _ in rows) > 20
    assert max(abs(ratio - 1) for _, _, ratio in rows) > 0.02


def test_the_geometry_passes_through_files_and_pickles(tmp_path):
    path = tmp_path / "instr.txt"
    path.write_text("1.42e-4\n" + "\n" * 10 +
                    "soller_incident = 2.5\nsoller_diffracted = 2\nsample_length = 15  # mm\n")
    read = tarnix.Instrument.from_file(str(path))
    given = (read.soller_incident, read.soller_diffracted, read.source_length, read.sample_length)
    assert given == (2.5, 2.0, 0.0, 15.0)
    assert pickle.loads(pickle.dumps(read)) == read
    changed = read.copy()
    changed.sample_length = 10
    assert changed != read
