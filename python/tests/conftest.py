"""What the tests of the Python module share: where the program and the bundled example are, the
program run as a user runs it, and the program's number formats written in Python.

CTest sets TARNIX_EXECUTABLE, TARNIX_SOURCE_DIR, PYTHONPATH (the build's module directory) and
XDG_CACHE_HOME (the command line's plan cache, kept out of the user's); run by hand, the defaults
are those of the default preset's build.
"""

import decimal
import math
import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("TARNIX_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
EXECUTABLE = pathlib.Path(os.environ.get("TARNIX_EXECUTABLE", SOURCE_DIR / "build" / "default" / "tarnix"))
EXAMPLE_DATA = SOURCE_DIR / "examples" / "data.txt"
EXAMPLE_INSTRUMENT = SOURCE_DIR / "examples" / "instr.txt"


def run_tarnix(args, cwd):
    """The command line, run in `cwd` with no answers on its standard input; its standard error."""
    done = subprocess.run([str(EXECUTABLE), *args], cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stderr


# The command line's flags in a warning's advice, and the keywords Python's warnings name in their place.
PYTHON_WORDS = [
    ("--anode Cu", 'instrument=tarnix.Instrument.preset("Cu")'),
    ("--instrument FILE", "instrument=tarnix.Instrument.from_file(FILE)"),
    ("(--anode,", "(tarnix.Instrument.preset(),"),
    ("--noise-scale", "noise_scale="),
    ("--method filtered", 'method="filtered"'),
    ("--counting-time SECONDS", "counting_time=SECONDS"),
]


def in_python_words(text):
    """A warning of the command line as Python says it."""
    for flag, keyword in PYTHON_WORDS:
        text = text.replace(flag, keyword)
    return text


def without_run_record(result):
    """A result file's bytes without what only the command line records: the date and the command of the
    run, and where each instrument value came from (a tarnix.Instrument is used as it is)."""
    lines = []
    for line in result.decode().splitlines(keepends=True):
        if line.startswith(("# date: ", "# command: ")):
            continue
        if line.startswith("# line ") and line.rstrip("\n").endswith(")"):
            line = line[:line.rindex(" (")] + "\n"
        lines.append(line)
    return "".join(lines)


def read_data_txt(path):
    """The points of a data.txt as the data.txt run reads them: each line that starts with two or three
    numbers, the first not 0 (the bundled example has no other kind of data line)."""
    columns = []
    for line in pathlib.Path(path).read_text().splitlines():
        fields = line.split()
        try:
            numbers = [float(f) for f in fields[:3]]
        except ValueError:
            continue
        if len(numbers) >= 2 and numbers[0] != 0:
            columns.append(numbers)
    angle = np.array([c[0] for c in columns])
    intensity = np.array([c[1] for c in columns])
    sigma = np.array([c[2] for c in columns]) if all(len(c) == 3 for c in columns) else None
    return angle, intensity, sigma


def fixed4(value):
    """The C library's "%10.4f", which Python's % operator shares."""
    return "%10.4f" % value


def shortest(value):
    """The shortest text that reads back as the same double, as C++'s std::to_chars writes it without a
    format: the digits of Python's repr, in fixed or in scientific notation, whichever is shorter (fixed
    on a tie), with an exponent of at least two digits; an integer written in fixed notation has all its
    exact digits."""
    if not math.isfinite(value):
        return repr(value)
    sign = "-" if math.copysign(1.0, value) < 0 else ""
    _, digit_tuple, exponent = decimal.Decimal(repr(abs(value))).normalize().as_tuple()
    digits = "".join(map(str, digit_tuple))
    if digits == "0":
        return sign + "0"
    point = len(digits) + exponent  # the value is 0.<digits> times 10**point
    if point <= 0:
        fixed = "0." + "0" * -point + digits
    elif point >= len(digits):
        fixed = str(int(abs(value)))  # an integer in full: its exact digits, not the shortest ones padded
    else:
        fixed = digits[:point] + "." + digits[point:]
    scientific = "%s%se%+03d" % (digits[0], "." + digits[1:] if len(digits) > 1 else "", point - 1)
    return sign + (fixed if len(fixed) <= len(scientific) else scientific)


def tarnix_txt(correction):
    """tarnix.txt of a correction, as the data.txt run writes it."""
    columns = (correction.two_theta, correction.intensity, correction.sigma)
    return "".join(" ".join(fixed4(v) for v in point) + "\n" for point in zip(*columns))


def xye_points(correction):
    """The point lines of <stem>.tarnix.xye of a correction: angle, intensity and error in the shortest
    text, and the resolution, where the correction states one, to four significant digits ("%.4g", in
    which Python's % operator follows the C library)."""
    columns = [correction.two_theta, correction.intensity, correction.sigma]
    lines = [" ".join(shortest(float(v)) for v in point) for point in zip(*columns)]
    if correction.resolution is not None:
        lines = [line + " %.4g" % r for line, r in zip(lines, correction.resolution)]
    return "".join(line + "\n" for line in lines)


def point_lines(text):
    """A result file's text without its header."""
    return "".join(line for line in text.splitlines(keepends=True) if not line.startswith("#"))


@pytest.fixture
def example_dir(tmp_path):
    """A directory with the bundled example's data.txt and instr.txt."""
    shutil.copy(EXAMPLE_DATA, tmp_path / "data.txt")
    shutil.copy(EXAMPLE_INSTRUMENT, tmp_path / "instr.txt")
    return tmp_path
