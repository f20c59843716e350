"""Properties of tarnix.correct over drawn inputs: any pattern (0 to 10^4 points, any step, counts from 0
to 1e300, errors or none, NaN and infinities), any instrument and either method gives finite arrays of the
pattern's length, or raises ValueError, TypeError or tarnix.Error with a message. It never crashes, never
hangs and never returns NaN.

The examples are drawn from a fixed seed and bounded in number, so that CI runs the same ones every time.
TARNIX_HYPOTHESIS_PROFILE=long draws many more from a fresh seed (TARNIX_HYPOTHESIS_EXAMPLES of them, 5000
unless set), a search of some minutes; pytest's --hypothesis-show-statistics tells how many ran and how
many of them were corrected or refused.
"""

import math
import os
import signal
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
