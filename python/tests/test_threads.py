"""Corrections from several Python threads at once: the GIL is released while one runs, and the results
are exactly those of the same corrections one after the other."""

import threading
import time
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import tarnix
from conftest import EXAMPLE_DATA, EXAMPLE_INSTRUMENT, read_data_txt

# Eight corrections that differ in the pattern, the method and the options.
JOBS = [
    {"method": "filtered"},
    {"method": "classic"},
    {"method": "filtered", "noise_scale": 2.0},
    {"method": "filtered", "stages": ["kalpha"]},
    {"method": "classic", "stages": ["axial", "flat"]},
    {"method": "filtered", "range": (30.0, 90.0)},
    {"method": "filtered", "pattern": "reversed"},
    {"method": "classic", "pattern": "long"},
]


def pattern(kind):
    angle, intensity, _ = read_data_txt(EXAMPLE_DATA)
    if kind == "reversed":
        return angle[::-1], intensity[::-1]
    if kind == "long":  # the example at a quarter of its step, 20 001 points
        fine = np.linspace(angle[0], angle[-1], 4 * (len(angle) - 1) + 1)
        return fine, np.interp(fine, angle, intensity)
    return angle, intensity


def run(job):
    options = dict(job)
    two_theta, intensity = pattern(options.pop("pattern", None))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarnix.TarnixWarning)
        c = tarnix.correct(two_theta, intensity, instrument=tarnix.Instrument.from_file(EXAMPLE_INSTRUMENT),
                           **options)
    columns = [c.two_theta, c.intensity, c.sigma] + ([] if c.resolution is None else [c.resolution])
    return [column.tobytes() for column in columns], c.report.lines


def test_eight_threads_give_the_serial_results_exactly():
    serial = [run(job) for job in JOBS]
    with ThreadPoolExecutor(max_workers=8) as pool:
        parallel = list(pool.map(run, JOBS))
    for job, one, other in zip(JOBS, serial, parallel):
        assert one == other, job
    # And again in another order, each job twice.
    with ThreadPoolExecutor(max_workers=8) as pool:
        again = list(pool.map(run, JOBS[::-1] * 2))
    assert again == serial[::-1] * 2


def test_other_threads_run_while_a_correction_does():
    angle = np.linspace(10.0, 130.0, 50_001)
    intensity = 100 + 1e4 * np.exp(-((angle - 45.0) / 0.05) ** 2)
    done = threading.Event()
    worker = threading.Thread(target=lambda: (tarnix.correct(angle, intensity, instrument=tarnix.Instrument.preset("Cu")),
                                              done.set()))
    started = time.perf_counter()
    worker.start()
    ticks = 0
    while not done.is_set():
        ticks += 1  # this thread holds the GIL for each tick: no tick while a correction held it
        time.sleep(0.001)
    worker.join()
    seconds = time.perf_counter() - started
    # Held for the whole correction, the GIL would allow a tick or two; released, one every millisecond or so.
    assert ticks > 0.2 * seconds / 0.001, (ticks, seconds)
