"""Properties of tarnix.correct over drawn inputs: any pattern (0 to 10^4 points, any step, counts from 0
to 1e300, errors or none, NaN and infinities), any instrument and either method gives finite arrays of the
pattern's length, or raises ValueError, TypeError or tarnix.Error with a message. It never crashes, never
hangs and never returns NaN. The same holds for tarnix.lines (positions NaN or out of range among them),
tarnix.calibrate (any wavelength, any values freed, a scan without the standard's lines), spectrum files
of any components and instrument files with values by name, which the command line refuses exactly when
Python does; results and instruments come back from a pickle as they were.

The examples are drawn from a fixed seed and bounded in number, so that CI runs the same ones every time.
TARNIX_HYPOTHESIS_PROFILE=long draws many more from a fresh seed (TARNIX_HYPOTHESIS_EXAMPLES of them, 5000
unless set), a search of some minutes; pytest's --hypothesis-show-statistics tells how many ran and how
many of them were corrected or refused.
"""

import math
import os
import pickle
import signal
import subprocess
import warnings
from datetime import timedelta

import numpy as np
import pytest
from hypothesis import HealthCheck, assume, event, given, note, settings
from hypothesis import strategies as st

import tarnix

settings.register_profile(
    "ci", max_examples=150, derandomize=True, deadline=timedelta(seconds=20), print_blob=True, database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much])
settings.register_profile(
    "long", max_examples=int(os.environ.get("TARNIX_HYPOTHESIS_EXAMPLES", "5000")), derandomize=False, deadline=timedelta(seconds=30), print_blob=True, database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much])
settings.load_profile(os.environ.get("TARNIX_HYPOTHESIS_PROFILE", "ci"))

# A call that has not returned after this long counts as stuck. The correction asks between its steps for
# Python's signals, so the alarm's exception ends it cleanly.
STUCK_SECONDS = 120

# TARNIX_HYPOTHESIS_PRINT=1 (with pytest -s) prints each drawn example before its call: the last one printed
# is the one a run stopped by hand was stuck in.
PRINT_EACH = bool(os.environ.get("TARNIX_HYPOTHESIS_PRINT"))

SPECIAL = [math.nan, math.inf, -math.inf, 0.0, -0.0, 5e-324, 1e-300, 1e300, -1.0]


class Stuck(Exception):
    pass


def _stuck(signum, frame):
    raise Stuck(f"tarnix.correct did not return within {STUCK_SECONDS} s")


def counts(size):
    """Intensities: counts of one scale from 0 to 1e300, sometimes a bad value among them."""
    scale = st.sampled_from([0.0, 1e-300, 1e-150, 1e-5, 1.0, 100.0, 1e5, 1e12, 1e150, 1e300])
    return st.tuples(scale, st.integers(0, 2**32 - 1), st.booleans()).map(
        lambda s: np.random.default_rng(s[1]).random(size) * s[0] if s[2]
        else np.random.default_rng(s[1]).poisson(10.0, size) * s[0])


@st.composite
def patterns(draw):
    size = draw(st.one_of(st.integers(0, 8), st.integers(9, 500), st.integers(501, 10_000)))
    start = draw(st.one_of(st.floats(0.5, 179.5), st.sampled_from([1e-9, 0.01, 179.9, 179.99, 180.0])))
    step = draw(st.one_of(st.floats(1e-4, 0.1), st.sampled_from([1e-12, 1e-6, 1.0, 0.0])))
    if draw(st.booleans()):
        step = -step
    angle = start + step * np.arange(size)
    intensity = draw(counts(size))
    sigma = None
    kind = draw(st.sampled_from(["none", "counts", "scaled", "constant"]))
    if kind == "counts":
        sigma = np.sqrt(np.maximum(intensity, 1.0))
    elif kind == "scaled":
        sigma = np.sqrt(np.maximum(intensity, 0.0)) + draw(st.floats(1e-300, 1e300))
    elif kind == "constant":
        sigma = np.full(size, draw(st.floats(5e-324, 1e300)))
    # Now and then one bad value in one column.
    if size and draw(st.integers(0, 4)) == 0:
        column = draw(st.sampled_from(["angle", "intensity", "sigma"]))
        where = draw(st.integers(0, size - 1))
        value = draw(st.sampled_from(SPECIAL))
        if column == "sigma" and sigma is None:
            sigma = np.sqrt(np.maximum(intensity, 1.0))
        {"angle": angle, "intensity": intensity, "sigma": sigma}[column][where] = value
    return angle, intensity, sigma


# Each field near its usual value, off by decades, 0 (the aberration switched off), negative or not finite.
USUAL = {"kalpha1_width": 1.42e-4, "kalpha2_fraction": 0.341, "kalpha2_shift": 2.48e-3,
         "kalpha2_extra_width": 2.4e-5, "axial_divergence": 2.5, "equatorial_angle": 0.5,
         "gonio_radius": 240.0, "source_width": 0.04, "receiving_slit_width": 0.1, "sample_width": 20.0,
         "penetration_depth": 0.05}


@st.composite
def instruments(draw):
    values = {}
    for name in draw(st.lists(st.sampled_from(sorted(USUAL)), max_size=4, unique=True)):
        factor = draw(st.sampled_from([0.0, 1e-6, 0.1, 0.5, 2.0, 10.0, 1e3, 1e300, -1.0, math.nan, math.inf]))
        values[name] = USUAL[name] * factor
    try:
        return tarnix.Instrument(**values)
    except (ValueError, TypeError, tarnix.Error) as refused:
        assert str(refused), f"Instrument({values}) refused without a message"
        return None


@given(pattern=patterns(), instrument=instruments(), method=st.sampled_from(["filtered", "classic"]),
       noise_scale=st.sampled_from([1.0, 0.3, 3.0]))
def test_finite_result_or_refusal(pattern, instrument, method, noise_scale):
    assume(instrument is not None)
    angle, intensity, sigma = pattern
    # Scans in fine steps are drawn too: a stage's grid follows the finest step, and a grid beyond 2^22
    # points (or 256 per point) is refused at once, where 118 points from 178.5 degrees in steps of 1e-4
    # used to lay 2^24 points for a minute.
    drawn = (f"{method}, {angle.size} points, angles {angle[:3]}..{angle[-3:]}, intensities {intensity[:3]}, "
             f"sigma {None if sigma is None else sigma[:3]}, {instrument!r}")
    note(drawn)
    if PRINT_EACH:
        print("drawn:", drawn, flush=True)
    previous = signal.signal(signal.SIGALRM, _stuck)
    signal.alarm(STUCK_SECONDS)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tarnix.TarnixWarning)
            c = tarnix.correct(angle, intensity, sigma, instrument=instrument, method=method,
                               noise_scale=noise_scale)
    except (ValueError, TypeError, tarnix.Error) as refused:
        assert str(refused).strip(), f"{type(refused).__name__} without a message"
        event(f"refused ({type(refused).__name__})")
        return
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)
    event(f"corrected ({method})")
    n = len(c.two_theta)
    assert len(c.intensity) == n and len(c.sigma) == n
    assert n > 0
    # The crowded ends near 0 and 180 degrees may be left out, with a warning; the rest stays in order.
    assert n == angle.size or c.report.warnings
    first = int(np.flatnonzero(angle == c.two_theta[0])[0])
    np.testing.assert_array_equal(c.two_theta, angle[first:first + n])
    assert np.all(np.isfinite(c.intensity)), "a corrected intensity is not finite"
    assert np.all(np.isfinite(c.sigma)), "a standard error is not finite"
    assert np.all(c.sigma >= 0), "a standard error is negative"
    if c.resolution is not None:
        assert len(c.resolution) == n
        assert np.all(np.isfinite(c.resolution)) and np.all(c.resolution > 0)


@pytest.mark.parametrize("method", ["filtered", "classic"])
@given(values=st.lists(st.floats(allow_nan=True, allow_infinity=True, width=64), min_size=2, max_size=40))
def test_any_float_intensities(method, values):
    """Arbitrary floats, subnormals and signs included, as the intensities of a scan from 30 degrees."""
    intensity = np.array(values)
    angle = 30.0 + 0.02 * np.arange(intensity.size)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tarnix.TarnixWarning)
            c = tarnix.correct(angle, intensity, instrument=tarnix.Instrument.preset("Cu"), method=method)
    except (ValueError, TypeError, tarnix.Error) as refused:
        assert str(refused).strip()
        return
    assert len(c.intensity) == len(c.sigma) == intensity.size
    assert np.all(np.isfinite(c.intensity)) and np.all(np.isfinite(c.sigma))


# ---------------------------------------------------------------------------------------------------------
# Pickles, the lines, the calibration, spectra and values by name. Each call of these takes longer than a
# correction's refusal, so each test draws a fifteenth of the profile's examples (10 in CI).
FEWER = settings(max_examples=max(5, settings().max_examples // 15))
# A calibration fits for some 10 s: a fiftieth (3 in CI).
FEWEST = settings(max_examples=max(3, settings().max_examples // 50))


def _same_values(a, b):
    """Two dicts of numbers equal, NaN equal to NaN."""
    assert a.keys() == b.keys()
    for key in a:
        assert a[key] == b[key] or (math.isnan(a[key]) and math.isnan(b[key])), key


# A drawn instrument may make a correction of a few points take half a minute (a K-alpha-2 shift of 2.48,
# a thousand times a tube's, with the filtered method): the deadline is test_finite_result_or_refusal's
# business, not this one's.
@settings(FEWER, deadline=None)
@given(pattern=patterns(), instrument=instruments(), method=st.sampled_from(["filtered", "classic"]))
def test_results_pickle_and_compare(pattern, instrument, method):
    """A correction and its instrument come back from a pickle as they were."""
    assume(instrument is not None)
    twin = pickle.loads(pickle.dumps(instrument))
    _same_values(twin.as_dict(), instrument.as_dict())
    assert twin.sources == instrument.sources and twin.spectrum == instrument.spectrum
    angle, intensity, sigma = pattern
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tarnix.TarnixWarning)
            c = tarnix.correct(angle, intensity, sigma, instrument=instrument, method=method)
    except (ValueError, TypeError, tarnix.Error):
        return
    back = pickle.loads(pickle.dumps(c))
    for name in ("two_theta", "intensity", "sigma", "resolution"):
        np.testing.assert_array_equal(getattr(back, name), getattr(c, name))
    assert back.report.as_dict() == c.report.as_dict() and back.method == c.method


def _lined_pattern(draw):
    """A scan of a few Gaussian lines on a background, with Poisson counts."""
    start = draw(st.floats(5.0, 150.0))
    step = draw(st.sampled_from([0.005, 0.01, 0.02, 0.05]))
    size = draw(st.integers(50, 1000))
    angle = start + step * np.arange(size)
    angle = angle[angle < 179.0]
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    expected = np.full(angle.size, draw(st.sampled_from([0.0, 1.0, 50.0, 1e4])))
    for _ in range(draw(st.integers(0, 4))):
        centre = draw(st.floats(float(angle[0]), float(angle[-1]))) if angle.size else 0.0
        width = draw(st.sampled_from([0.005, 0.03, 0.1, 0.5, 3.0]))
        height = draw(st.sampled_from([10.0, 1e3, 1e5, 1e9]))
        expected += height * np.exp(-0.5 * ((angle - centre) / width) ** 2)
    return angle, rng.poisson(expected).astype(float)


@FEWER
@given(data=st.data(), method=st.sampled_from(["filtered", "classic"]))
def test_lines_finite_or_refused(data, method):
    """tarnix.lines of any corrected pattern, at found or given positions (NaN and out of range among
    them), gives lines with finite numbers inside the pattern, or refuses with a message."""
    angle, counts = _lined_pattern(data.draw)
    inside = st.floats(float(angle[0]), float(angle[-1])) if angle.size else st.floats(0.0, 180.0)
    positions = data.draw(st.one_of(st.none(), st.lists(st.one_of(
        inside, inside, inside, st.floats(0.0, 180.0), st.sampled_from(SPECIAL)), max_size=5)))
    drawn = f"{method}, {angle.size} points from {angle[:1]}, counts {counts[:3]}.., positions {positions}"
    note(drawn)
    if PRINT_EACH:
        print("drawn:", drawn, flush=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarnix.TarnixWarning)
        try:
            c = tarnix.correct(angle, counts, instrument=tarnix.Instrument.preset("Cu"), method=method)
        except (ValueError, tarnix.Error):
            return
        try:
            table = tarnix.lines(c, positions=positions)
        except (ValueError, TypeError, tarnix.Error) as refused:
            assert str(refused).strip()
            if positions is not None and all(0 < p < 180 for p in positions):
                assert not isinstance(refused, ValueError), refused
            event("lines refused")
            return
    assert positions is None or all(0 < p < 180 for p in positions), "a position outside (0, 180) was taken"
    event(f"{len(table)} lines")
    for column in ("position_deg", "height", "area", "fwhm_deg"):
        assert np.all(np.isfinite(table[column].to_numpy())), column
    position = table["position_deg"].to_numpy()
    assert np.all((position >= c.two_theta.min()) & (position <= c.two_theta.max()))


@FEWEST
@given(seed=st.integers(0, 2**32 - 1), zero=st.floats(-0.05, 0.05), last=st.sampled_from([45.0, 70.0]),
       wavelength=st.one_of(st.none(), st.sampled_from([1.540593, 1.5, 0.0, -1.54] + SPECIAL)),
       free=st.one_of(st.none(), st.lists(st.sampled_from(["zero_error", "specimen_displacement", "axial",
                                                           "receiving_slit_width", "kalpha1_width", "tilt"]),
                                          min_size=1, max_size=3)),
       flat=st.booleans())
def test_calibrate_finite_or_refused(seed, zero, last, wavelength, free, flat):
    """tarnix.calibrate of a LaB6 scan (or of flat noise), any wavelength and any values freed: a fitted
    instrument with finite values and errors, or a refusal with a message; a wavelength that is no number
    above 0 always refused."""
    from test_calibrate import _scan, lab6_scan
    angle, counts = lab6_scan(zero, 0.05, seed=seed % 1000, last=last)
    if flat:
        counts = np.random.default_rng(seed).poisson(100.0, angle.size).astype(float)
    start = tarnix.Instrument.preset("Cu")
    start.equatorial_angle = 0
    previous = signal.signal(signal.SIGALRM, _stuck)
    signal.alarm(STUCK_SECONDS)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tarnix.TarnixWarning)
            fitted = tarnix.calibrate(_scan(angle, counts), "LaB6", instrument=start, wavelength=wavelength, free=free)
    except (ValueError, TypeError, tarnix.Error) as refused:
        assert str(refused).strip()
        event(f"refused ({type(refused).__name__})")
        return
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)
    assert wavelength is None or (math.isfinite(wavelength) and wavelength > 0), "a bad wavelength was taken"
    event("calibrated")
    c = fitted.calibration
    assert all(math.isfinite(v) for v in c["values"].values())
    assert all(math.isfinite(e) and e >= 0 for e in c["errors"].values())
    assert math.isfinite(c["reduced_chi2"])
    _same_values(pickle.loads(pickle.dumps(fitted)).as_dict(), fitted.as_dict())


# Mostly a tube's components (a wavelength near 1.54, a weight, widths of a few 1e-4), now and then any
# number in one place.
COMPONENTS = st.tuples(st.floats(1.53, 1.55), st.floats(0.0, 1.0), st.floats(0.0, 2e-3), st.floats(0.0, 1e-3),
                       st.booleans()).map(lambda c: list(c[:4] if c[4] else c[:3]))
SPECTRUM_NUMBERS = st.one_of(st.floats(-1.0, 2.0), st.sampled_from(SPECIAL + [1.5405, 1.5444, 5e-4]))


@st.composite
def spectrum_components(draw):
    components = draw(st.lists(COMPONENTS, max_size=6))
    if components and draw(st.integers(0, 2)) == 0:
        k = draw(st.integers(0, len(components) - 1))
        components[k][draw(st.integers(0, len(components[k]) - 1))] = draw(SPECTRUM_NUMBERS)
    return components


@FEWER
@given(components=spectrum_components(),
       settings_lines=st.lists(st.sampled_from(["unit = eV", "unit = angstrom", "weights = height",
                                                "weights = area", "unit = furlong", "# a comment", ""]),
                               max_size=2),
       junk=st.one_of(st.none(), st.text(max_size=20)))
def test_spectra_finite_or_refused(tmp_path_factory, components, settings_lines, junk):
    """Any spectrum file: refused with a message (tarnix.Error) when it is read or used, or a correction
    with finite numbers."""
    path = tmp_path_factory.mktemp("spectrum") / "tube.spectrum"
    lines = settings_lines + [" ".join(repr(v) if math.isfinite(v) else str(v) for v in c) for c in components]
    if junk is not None:
        lines.append(junk)
    path.write_text("\n".join(lines) + "\n")
    note(path.read_text())
    angle = np.arange(30.0, 50.0, 0.01)
    counts = np.random.default_rng(1).poisson(100 + 1e4 * np.exp(-0.5 * ((angle - 40) / 0.05) ** 2)).astype(float)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tarnix.TarnixWarning)
            instrument = tarnix.Instrument.preset("Cu")
            instrument.spectrum = str(path)
            twin = pickle.loads(pickle.dumps(instrument))
            assert twin == instrument
            c = tarnix.correct(angle, counts, instrument=instrument)
    except (ValueError, TypeError, tarnix.Error) as refused:
        assert str(refused).strip()
        event("refused")
        return
    event("corrected")
    assert np.all(np.isfinite(c.intensity)) and np.all(np.isfinite(c.sigma))


NAMES = ["zero_error", "specimen_displacement", "soller_incident", "soller_diffracted", "source_length",
         "sample_length", "receiving_slit_length", "spectrum", "zero-error", "zero error", "soller"]
NAMED_VALUES = st.one_of(st.floats(-10.0, 300.0).map(repr), st.sampled_from(
    ["nan", "inf", "-inf", "0", "-1", "1e300", "Cu-4", "", "2.5 # degrees", "x"]))


@FEWER
@given(named=st.lists(st.tuples(st.sampled_from(NAMES), NAMED_VALUES,
                                st.sampled_from([" = ", "=", ": ", " "])), max_size=4),
       line7=st.sampled_from(["", "185", "nan", "0", "-185", "inf"]))
def test_values_by_name_refused_alike_on_both_faces(tmp_path_factory, named, line7):
    """An instrument file with values by name after its eleven lines: Python refuses it (tarnix.Error from
    Instrument.from_file or the correction) exactly when the command line refuses it (exit status 1 and no
    result), and neither ever crashes."""
    from conftest import EXECUTABLE
    directory = tmp_path_factory.mktemp("named")
    lines = ["", "", "", "", "", "", line7, "", "", "", ""] + [f"{n}{sign}{v}" for n, v, sign in named]
    (directory / "instr.txt").write_text("\n".join(lines) + "\n")
    angle = np.arange(30.0, 50.0, 0.01)
    counts = np.random.default_rng(2).poisson(100 + 1e4 * np.exp(-0.5 * ((angle - 40) / 0.05) ** 2))
    np.savetxt(directory / "scan.xy", np.column_stack([angle, counts]), fmt="%.2f %d")
    note((directory / "instr.txt").read_text())
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tarnix.TarnixWarning)
            instrument = tarnix.Instrument.from_file(directory / "instr.txt", anode="Cu")
            tarnix.correct(angle, counts.astype(float), instrument=instrument)
        python_refused = None
    except (ValueError, TypeError, tarnix.Error) as refused:
        assert str(refused).strip()
        python_refused = str(refused)
    done = subprocess.run([str(EXECUTABLE), "-q", "--anode", "Cu", "-i", "instr.txt", "scan.xy"], cwd=directory,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=STUCK_SECONDS)
    assert done.returncode in (0, 1), done.stderr
    result = directory / "scan.tarnix.xye"
    event("refused" if python_refused else "corrected")
    if python_refused:
        assert done.returncode == 1 and not result.exists(), f"Python refused ({python_refused}), the command line did not"
    else:
        assert done.returncode == 0 and result.exists(), f"the command line refused, Python did not: {done.stderr}"
