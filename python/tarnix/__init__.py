"""Tarnix from Python: the instrumental aberrations of a laboratory Bragg-Brentano X-ray powder
diffractometer removed from a measured pattern, with a standard error for every corrected point.

    import numpy as np
    import tarnix

    instrument = tarnix.Instrument.from_file("instr.txt")     # or tarnix.Instrument.preset("Cu")
    c = tarnix.correct(two_theta, counts, instrument=instrument)
    c.intensity, c.sigma, c.resolution, c.report.warnings

    scans = tarnix.read("scan.xrdml")                         # a diffractometer's file, every scan
    outcome = tarnix.correct_file("scan.xrdml", instrument)   # as `tarnix scan.xrdml` does it

tarnix.dask.correct_files maps files over a Dask cluster.

Errors: ValueError (or TypeError) when an argument fails the module's own checks, made before any work;
tarnix.Error, a RuntimeError, for what the library refuses, with the message the command line prints.
Warnings are issued as tarnix.TarnixWarning and kept with the result.

Every call that corrects or reads releases the GIL while it works: threads correct in parallel, and
the corrections of a process share its cores.
"""

from tarnix._tarnix import (
    STAGES,
    Correction,
    Error,
    FileOutcome,
    Instrument,
    Report,
    Scan,
    StageReport,
    TarnixWarning,
    correct,
    correct_file,
    read,
    version,
)

__version__ = version()

#: The anode presets Instrument.preset takes.
PRESETS = tuple(Instrument.preset_names())

__all__ = [
    "PRESETS",
    "STAGES",
    "Correction",
    "Error",
    "FileOutcome",
    "Instrument",
    "Report",
    "Scan",
    "StageReport",
    "TarnixWarning",
    "correct",
    "correct_file",
    "read",
    "version",
]
