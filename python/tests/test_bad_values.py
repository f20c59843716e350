"""Every number a user gives is refused the same way by both faces: the command line ends (exit 1 for a
value that its run refuses, 2 for an option's usage error) without a result file, and Python raises. One
table of cases, each run through the real tarnix binary and through the module.

Counting time 0 is left out on purpose: the command line's --counting-time takes a number of seconds
above 0, and Python's counting_time=0 is the keyword's default, "the intensities are counts".
"""

import math
import re
import subprocess
import warnings

import numpy as np
import pytest

import tarnix
from conftest import EXAMPLE_DATA, EXECUTABLE

NOT_FINITE = [math.nan, math.inf, -math.inf]
# The values a number above 0 cannot take.
NOT_POSITIVE = NOT_FINITE + [0.0, -1.54]


def text(value):
    """A number as a user types it on the command line or in a file."""
    return {math.inf: "inf", -math.inf: "-inf"}.get(value, "nan" if math.isnan(value) else repr(value))


def scan_points():
    angle = np.arange(20.0, 80.0, 0.02)
    intensity = np.round(50 + 2000 * np.exp(-0.5 * ((angle - 50.0) / 0.08) ** 2))
    return angle, intensity


class Case:
    """One input with one bad value: the command line's arguments and files, its exit status and the
    words its standard error holds; the Python call, the exception it raises and the words of its
    message."""

    def __init__(self, name, value, cli, python, status, error, message, files=None, data_txt=False):
        self.name, self.value, self.cli, self.python = name, value, cli, python
        self.status, self.error, self.message, self.files, self.data_txt = status, error, message, files or {}, data_txt

    def __repr__(self):
        return f"{self.name}={text(self.value)}"


def instrument_lines(line, value):
    """An instrument file whose line `line` (1 to 11) is `value` and whose other lines keep the defaults."""
    return "\n" * (line - 1) + text(value) + "\n"


def correct(**keywords):
    angle, intensity = scan_points()
    return tarnix.correct(angle, intensity, **keywords)


def empty_lines_table():
    angle, intensity = scan_points()
    c = tarnix.correct(angle, intensity, instrument=tarnix.Instrument(), stages=[])
    return tarnix.lines(c, positions=[])


def cases():
    made = []
    # Each of the eleven values of the instrument, in instr.txt beside data.txt (the classic run) and set
    # in Python: a value that is not a number used to switch its aberration off without a word.
    for line, name in enumerate(tarnix.Instrument.FIELDS, start=1):
        for value in NOT_FINITE:
            made.append(Case(name, value, [], lambda v, name=name: correct(instrument=tarnix.Instrument(**{name: v})),
                             1, tarnix.Error, rf"\(line {line} of .*\) is not a finite number",
                             files={"instr.txt": instrument_lines(line, value)}, data_txt=True))
    # A radius of 0 or below makes the flat specimen's ratio infinite or negative.
    for value in [0.0, -185.0]:
        made.append(Case("gonio_radius", value, [], lambda v: correct(instrument=tarnix.Instrument(gonio_radius=v)),
                         1, tarnix.Error, "Stage 4 cannot run", files={"instr.txt": instrument_lines(7, value)},
                         data_txt=True))
    options = [
        # (input, the command line's words, the Python call, bad values, Python's exception, its words)
        ("noise_scale", ["--noise-scale", "{}"], lambda v: correct(instrument=tarnix.Instrument(), noise_scale=v),
         NOT_POSITIVE, ValueError, "noise scale"),
        ("counting_time", ["--counting-time", "{}"],
         lambda v: correct(instrument=tarnix.Instrument(), counting_time=v), NOT_FINITE + [-1.0], ValueError,
         "counting_time"),
        ("range low", ["--range", "{}:60"], lambda v: correct(instrument=tarnix.Instrument(), range=(v, 60.0)),
         NOT_FINITE + [60.0, 70.0], ValueError, "range"),
        ("range high", ["--range", "30:{}"], lambda v: correct(instrument=tarnix.Instrument(), range=(30.0, v)),
         NOT_FINITE + [30.0, 25.0], ValueError, "range"),
        ("lines positions", ["--lines-at", "{}"],
         lambda v: tarnix.lines(correct(instrument=tarnix.Instrument(), stages=[]), positions=[v]),
         NOT_FINITE + [0.0, -10.0, 180.0, 200.0], ValueError, "between 0 and 180"),
        ("size-strain wavelength", ["--lines", "--wavelength", "{}"],
         lambda v: tarnix.size_strain(empty_lines_table(), wavelength=v), NOT_POSITIVE, tarnix.Error,
         "wavelength"),
        ("scherrer", ["--lines", "--scherrer", "{}"],
         lambda v: tarnix.size_strain(empty_lines_table(), wavelength=1.54, scherrer=v), NOT_POSITIVE,
         tarnix.Error, "Scherrer"),
        ("calibrate wavelength", ["calibrate", "scan.xy", "--standard", "LaB6", "--wavelength", "{}"],
         lambda v: tarnix.calibrate(_SCAN[0], "LaB6", instrument=tarnix.Instrument.preset("Cu"), wavelength=v),
         NOT_POSITIVE, ValueError, "wavelength"),
    ]
    for name, words, call, values, error, message in options:
        for value in values:
            args = [w.format(text(value)) for w in words]
            if args[0] != "calibrate":
                args = ["--anode", "Cu"] + args + ["scan.xy"]
            made.append(Case(name, value, args, call, 2, error, message))
    return made


# The scan of scan.xy, read once (the calibration's cases take it).
_SCAN = []


@pytest.fixture(scope="module", autouse=True)
def scan_file(tmp_path_factory):
    directory = tmp_path_factory.mktemp("scan")
    angle, intensity = scan_points()
    np.savetxt(directory / "scan.xy", np.column_stack([angle, intensity]))
    _SCAN[:] = tarnix.read(directory / "scan.xy")
    return directory / "scan.xy"


CASES = cases()


@pytest.mark.parametrize("case", CASES, ids=repr)
def test_the_command_line_refuses(case, tmp_path, scan_file):
    (tmp_path / "scan.xy").write_bytes(scan_file.read_bytes())
    if case.data_txt:
        (tmp_path / "data.txt").write_bytes(EXAMPLE_DATA.read_bytes())
    for name, content in case.files.items():
        (tmp_path / name).write_text(content)
    before = set(tmp_path.iterdir())
    done = subprocess.run([str(EXECUTABLE), *case.cli], cwd=tmp_path, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == case.status, done.stderr
    assert set(tmp_path.iterdir()) == before, "a refused run left a file"
    if case.status == 1:
        lines = done.stderr.splitlines()
        assert lines[-3] == "Tarnix run-time error..." and lines[-1] == "...now exiting to system...", done.stderr
        assert re.search(case.message, lines[-2]), done.stderr
    else:
        option = next(a for a in case.cli if a.startswith("--") and a not in ("--anode", "--lines", "--standard"))
        assert option in done.stderr, done.stderr


@pytest.mark.parametrize("case", CASES, ids=repr)
def test_python_refuses(case):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarnix.TarnixWarning)
        with pytest.raises(case.error, match=case.message):
            case.python(case.value)
