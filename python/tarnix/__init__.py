"""Tarnix from Python: the instrumental aberrations of a laboratory Bragg-Brentano X-ray powder
diffractometer removed from a measured pattern, with a standard error for every corrected point.

    import numpy as np
    import tarnix

    instrument = tarnix.Instrument.from_file("instr.txt")     # or tarnix.Instrument.preset("Cu")
    c = tarnix.correct(two_theta, counts, instrument=instrument)
    c.intensity, c.sigma, c.resolution, c.report.warnings

    scans = tarnix.read("scan.xrdml")                         # a diffractometer's file, every scan
    outcome = tarnix.correct_file("scan.xrdml", instrument)   # as `tarnix scan.xrdml` does it

Results as data: c.as_dict(), c.to_dataframe() (pandas), tarnix.write("a.xye", c) as the command line
writes a result, instrument.to_file("instr.txt"); every result pickles (a Dask task can return it).

The lines of a corrected pattern, and crystallite size and microstrain from their widths (pandas needed):

    table = tarnix.lines(c)                                   # a DataFrame, as NAME.tarnix.lines.csv
    result = tarnix.size_strain(table, wavelength=1.54051)    # K-alpha-1 in Angstrom
    print(result)                                             # size = ... nm, strain = ... (...)

tarnix.dask.correct_files maps files over a Dask cluster.

Errors: ValueError (or TypeError) when an argument fails the module's own checks, made before any work;
tarnix.Error, a RuntimeError, for what the library refuses, with the message the command line prints.
Warnings are issued as subclasses of tarnix.TarnixWarning, one per category (InputWarning,
InstrumentWarning, ResultWarning, StepWarning), each carrying its .code, and kept with the result
(report.warnings, report.warning_codes). warnings.filterwarnings("ignore", category=tarnix.StepWarning)
silences one category.

Every call that corrects or reads releases the GIL while it works: threads correct in parallel, and
the corrections of a process share its cores.
"""

import os
from typing import TYPE_CHECKING, Callable, Iterable, Mapping, Optional, Sequence, Union

try:
    from tarnix import _tarnix
except ImportError as error:
    raise ImportError(
        f"tarnix's compiled part (tarnix._tarnix) cannot be imported from {os.path.dirname(__file__)}: "
        f"{error}. Install tarnix into this interpreter with `python -m pip install .` from the top of "
        "tarnix's source tree (offline: `python -m pip install --no-build-isolation .`), or build it with "
        "CMake's -DTARNIX_BUILD_PYTHON=ON and use PYTHONPATH=<build>/python or cmake --install "
        "(docs/python.md).") from error
from tarnix._tarnix import (
    STAGES,
    Correction,
    Error,
    FileOutcome,
    InputWarning,
    Instrument,
    InstrumentWarning,
    Report,
    ResultWarning,
    Scan,
    SizeStrain,
    StageReport,
    StepWarning,
    TarnixWarning,
    calibrate,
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
    "InputWarning",
    "Instrument",
    "InstrumentWarning",
    "Report",
    "ResultWarning",
    "Scan",
    "SizeStrain",
    "StageReport",
    "StepWarning",
    "TarnixWarning",
    "calibrate",
    "correct",
    "correct_file",
    "lines",
    "read",
    "size_strain",
    "version",
    "write",
]

if TYPE_CHECKING:
    import pandas


def _pandas(caller: str):
    """pandas, imported when a call that makes a DataFrame needs it; ImportError naming the call without."""
    try:
        import pandas
    except ImportError as error:
        raise ImportError(f"{caller} returns a pandas DataFrame: install pandas (pip install pandas) "
                          "to use it") from error
    return pandas


def _correction_to_dataframe(self: Correction) -> "pandas.DataFrame":
    """The corrected pattern as a pandas DataFrame, one row per point: the columns two_theta, intensity,
    sigma and, where the method states one (filtered), resolution. The report's warnings are kept in
    df.attrs["warnings"]. ImportError without pandas."""
    pandas = _pandas("Correction.to_dataframe")
    columns = {"two_theta": self.two_theta, "intensity": self.intensity, "sigma": self.sigma}
    if self.resolution is not None:
        columns["resolution"] = self.resolution
    table = pandas.DataFrame(columns)
    table.attrs["warnings"] = list(self.report.warnings)
    return table


Correction.to_dataframe = _correction_to_dataframe


def write(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"], correction: Correction, *,
          format: str = "xye", header: Union[None, str, Iterable[str]] = None) -> None:
    """Writes a Correction as the command line writes a result file: `#` header lines, then one line per
    point (angle, corrected intensity, standard error, each in the shortest text that reads back as the
    same number, and the resolution to four digits where the method states one). The file is written
    under a temporary name and renamed: it is replaced whole or left as it was.

    format: "xye" (blanks), "csv" (commas, after a line naming the columns) or "gsas" (GSAS's FXYE), as
    the command line's --output-format. header: the lines to write after "# " (a str is split at its line ends;
    a leading '#' of a line is not doubled); None: a header of the program, a note that the file was
    written from Python, the stages that ran, the method and the columns.

    ValueError for an unknown format; tarnix.Error when the file cannot be written. The GIL is released
    while it is written.
    """
    _tarnix._write(path, correction, format, header)


def lines(correction: Correction, positions: Optional[Sequence[float]] = None, *,
          min_significance: float = 6.0, max_reduced_chi_square: float = 4.0,
          cell: Union[float, Sequence[float], None] = None, centring: str = "P",
          wavelength: Optional[float] = None,
          progress: Optional[Callable[[int, int], object]] = None) -> "pandas.DataFrame":
    """The lines of a corrected pattern, fitted as `tarnix --lines` fits them: a pandas DataFrame with
    the columns of NAME.tarnix.lines.csv, in its order, one row per line in order of angle.

    Each line is a Voigt profile on its group's straight background (overlapping lines are fitted
    together, every point weighted by its error); the Gaussian the correction left (Correction.resolution,
    the filtered method) is removed from its Gaussian width in sample_gaussian_fwhm_deg. flags names why
    a line is unfit for size and strain, joined by '+' (narrow, overlap, poor_fit, at_end, multiplet; ''
    for none), and note says it in words (for an unflagged line only "Lorentzian part consistent with
    zero", where its Lorentzian width is below 0 by less than two errors and kept as fitted).

    positions: where the lines are, degrees 2-theta (None: they are found; an empty list fits none);
    ValueError for one that is not between 0 and 180, as --lines-at refuses it.
    min_significance: a line is found where the pattern rises above its surroundings by this many
    standard errors of its top point. max_reduced_chi_square: above it a group's fit is poor and its lines
    flagged. progress: called as progress(done, total) after each group's fit (each group is fitted at
    most twice: alone, then with its neighbours' tails); what it raises stops the fit and is raised.

    cell: the lines are the reflections of this unit cell instead (not with positions): a (cubic), (a, b, c)
    or (a, b, c, alpha, beta, gamma), Angstrom and degrees; equal edges and angles of 90 or 120 degrees
    stay so while the cell is refined from the lines' positions. centring: P, A, B, C, I, F or R (a
    rhombohedral lattice on hexagonal axes, -h+k+l = 3n), the only extinctions applied. wavelength:
    K-alpha-1 in Angstrom, which places the reflections; required with a cell. The hkl column names each
    line's reflections ('' without a cell); reflections found absent (an area under 3 of its errors) are
    left out and named in the warnings. df.attrs["cell"] is the refined cell as a dict (a, b, c, alpha, beta,
    gamma, each with its _error, 0 where the system fixes it; system, centring, free, lines, converged,
    and summary, the line `tarnix --cell` prints), None without a cell.

    The table's warnings (no lines found, positions outside the pattern) are issued as TarnixWarning and
    kept in df.attrs["warnings"]; df.attrs["account"] says how many lines were fitted of the tops found
    (or positions given) and why the rest are missing. tarnix.Error for a correction the lines cannot be
    fitted to; ValueError for a cell that is no cell, an unknown centring, or a cell without a wavelength;
    ImportError without pandas; KeyboardInterrupt within a moment of Ctrl-C. The GIL is released while the
    lines are fitted.
    """
    pandas = _pandas("tarnix.lines")
    columns, warnings, refined, account = _tarnix._fit_lines(correction, positions, min_significance,
                                                             max_reduced_chi_square, cell, centring, wavelength,
                                                             progress)
    table = pandas.DataFrame(columns)
    table.attrs["warnings"] = warnings
    table.attrs["cell"] = refined
    table.attrs["account"] = account
    return table


def size_strain(lines: Union["pandas.DataFrame", Mapping[str, Sequence]], *, wavelength: float,
                scherrer: float = 1.0, model: str = "voigt") -> SizeStrain:
    """Crystallite size (nm) and microstrain from the unflagged lines of a table of tarnix.lines, as
    `tarnix --lines` gives them. str() of the result is the summary line the command line prints.

    lines: the DataFrame of tarnix.lines (or a dict of its columns by name); rows with flags are left
    out. wavelength: of K-alpha-1, in Angstrom (1.54051 for Cu), required. scherrer: the Scherrer
    constant of integral breadths (1: the volume-weighted size of any crystallite shape). model: "voigt"
    (the Voigt Williamson-Hall: the size from the Lorentzian breadths, the strain from the Gaussian ones)
    or "double-voigt" (size and strain each with a Lorentzian and a Gaussian part: the volume- and
    area-weighted sizes and the strain's Gaussian and Lorentzian parts; needs three lines or more).

    Doubts about the numbers are issued as TarnixWarning and kept in .warnings. tarnix.Error when fewer
    lines are fit for the analysis than the model needs, for a line whose widths or errors are not
    numbers or are negative, or for a wavelength or constant not above 0; ValueError (TypeError) for a
    table without the columns of tarnix.lines or another model.
    """
    return _tarnix._size_strain(lines, wavelength, scherrer, model)

