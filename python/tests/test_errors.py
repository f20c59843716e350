"""Every bad input raises, and says what is wrong: the module's own checks of the arguments with
ValueError (TypeError for an argument of the wrong kind), naming the first bad point; what the library
refuses with tarnix.Error and the message the command line prints."""

import os
import pathlib
import re
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import tarnix

CU = tarnix.Instrument.preset("Cu")
ANGLE = 20.0 + 0.01 * np.arange(100)
COUNTS = np.full(100, 100.0)


def with_point(array, index, value):
    changed = np.array(array, dtype=float)
    changed[index] = value
    return changed


def correct(two_theta=ANGLE, intensity=COUNTS, sigma=None, **options):
    options.setdefault("instrument", CU)
    return tarnix.correct(two_theta, intensity, sigma, **options)


def named_value_file(tmp_path):
    path = tmp_path / "instr.txt"
    path.write_text("1.42e-4\n0.341\n0.00248\n2.4e-5\naxial = 2.5\n")
    return path


def comma_file(tmp_path):
    path = tmp_path / "instr.txt"
    path.write_text("1,42e-4\n")
    return path


def latin1_file(tmp_path):
    path = tmp_path / "instr.txt"
    path.write_bytes(b"1.4e-4\n0.34\n2.5e-3\n0.3\n2.5 \xb0\n")
    return path


def garbage_file(tmp_path):
    path = tmp_path / "scan.xy"
    path.write_text("this is no pattern\n")
    return path


# (case, the call, given a temporary directory, the exception, its message, exactly)
CASES = [
    # The arrays, checked by the module.
    ("fewer intensities", lambda d: correct(intensity=COUNTS[:-1]), ValueError,
     "two_theta holds 100 values but intensity holds 99; give one intensity per angle."),
    ("fewer errors", lambda d: correct(sigma=np.ones(98)), ValueError,
     "sigma holds 98 values but two_theta holds 100; give one standard error per point, or none."),
    ("two dimensions", lambda d: correct(ANGLE.reshape(2, 50), COUNTS.reshape(2, 50)), ValueError,
     "two_theta must be a one-dimensional array, not one of shape (2, 50)."),
    ("a number, not an array", lambda d: correct(ANGLE, 5.0), ValueError,
     "intensity must be a one-dimensional array, not one of shape ()."),
    ("no intensities", lambda d: correct(intensity=None), TypeError,
     "intensity must be an array of numbers, not None."),
    ("text for numbers", lambda d: correct(["20.0", "x"], [1, 2]), ValueError,
     "could not convert string to float: 'x'"),
    ("an angle that is not a number", lambda d: correct(with_point(ANGLE, 3, np.nan)), ValueError,
     "two_theta[3] is nan; every angle must be a finite number."),
    ("an angle of 0", lambda d: correct(with_point(ANGLE, 0, 0.0)), ValueError,
     "two_theta[0] is 0; the angles must lie strictly between 0 and 180 degrees 2-theta."),
    ("an angle of 180", lambda d: correct(with_point(ANGLE, 99, 180.0)), ValueError,
     "two_theta[99] is 180; the angles must lie strictly between 0 and 180 degrees 2-theta."),
    ("an angle twice", lambda d: correct(with_point(ANGLE, 5, 20.04)), ValueError,
     "two_theta[5] (20.04) does not lie above two_theta[4] (20.04); the angles must increase strictly "
     "along the pattern, or decrease strictly."),
    ("a descending scan that turns", lambda d: correct(with_point(ANGLE[::-1], 5, 30.0)), ValueError,
     "two_theta[5] (30) does not lie below two_theta[4] (20.95); the angles must increase strictly along "
     "the pattern, or decrease strictly."),
    ("an infinite intensity", lambda d: correct(intensity=with_point(COUNTS, 7, np.inf)), ValueError,
     "intensity[7] (at 20.07 degrees 2-theta) is inf; every intensity must be a finite number."),
    ("an error of 0", lambda d: correct(sigma=with_point(np.ones(100), 7, 0.0)), ValueError,
     "sigma[7] (at 20.07 degrees 2-theta) is 0; a standard error must be positive (give sigma=None to take "
     "the square root of the counts)."),
    ("a negative error", lambda d: correct(sigma=-np.ones(100)), ValueError,
     "sigma[0] (at 20 degrees 2-theta) is -1; a standard error must be positive (give sigma=None to take "
     "the square root of the counts)."),
    ("an error that is not a number", lambda d: correct(sigma=with_point(np.ones(100), 1, np.nan)), ValueError,
     "sigma[1] (at 20.01 degrees 2-theta) is nan; every standard error must be a finite number."),
    # The other arguments, checked by the module.
    ("no instrument", lambda d: tarnix.correct(ANGLE, COUNTS), TypeError,
     'Give the instrument: instrument=tarnix.Instrument.from_file(path), tarnix.Instrument.preset("Cu") or '
     "tarnix.Instrument()."),
    ("a preset's name for an instrument", lambda d: correct(instrument="Cu"), TypeError,
     'instrument must be a tarnix.Instrument (tarnix.Instrument.from_file(path), tarnix.Instrument.preset("Cu") '
     "or tarnix.Instrument()), not 'Cu'."),
    ("an unknown method", lambda d: correct(method="fast"), ValueError,
     "There is no method fast: the methods are classic and filtered."),
    ("a noise scale of 0", lambda d: correct(noise_scale=0), ValueError,
     "The noise scale must be a positive number, not 0."),
    ("a noise scale that is not a number", lambda d: correct(noise_scale=float("nan")), ValueError,
     "The noise scale must be a positive number, not nan."),
    ("an unknown stage", lambda d: correct(stages=["kalpha", "axal"]), ValueError,
     "There is no stage 'axal': the stages are kalpha, kalpha2, axial, transparency, flat and slits."),
    ("a stage that is not a name", lambda d: correct(stages=[1]), TypeError,
     "stages must be a list of stage names, not hold 1."),
    ("stages that are no list", lambda d: correct(stages=5), TypeError,
     "stages must be a list of stage names, or None for all of them."),
    ("a range the wrong way round", lambda d: correct(range=(30, 20)), ValueError,
     "range is (30, 20); give two finite angles, the lower first."),
    ("a range of three", lambda d: correct(range=(1, 2, 3)), TypeError,
     "range must be a pair (low, high) of angles 2-theta in degrees, or None."),
    ("an unknown preset", lambda d: tarnix.Instrument.preset("Ag"), ValueError,
     "There is no anode preset Ag: the presets are Cr, Fe, Co, Cu, Mo."),
    ("an unknown instrument field", lambda d: tarnix.Instrument(axial=2.0), TypeError,
     "Instrument has no field 'axial'."),
    ("a path that is no path", lambda d: tarnix.read(5), TypeError,
     "expected str, bytes or os.PathLike object, not int"),
    ("an instrument field of text", lambda d: tarnix.Instrument(axial_divergence="2"), TypeError,
     "axial_divergence must be a number, not '2'."),
    ("a range of text", lambda d: correct(range=("20", 30)), TypeError, "range[0] must be a number, not '20'."),
    ("a format that is no text", lambda d: tarnix.read(garbage_file(d), format=5), TypeError,
     "format must be a str or None, not 5."),
    ("correct_file with an unknown method", lambda d: tarnix.correct_file("scan.xy", CU, method="x"), ValueError,
     "There is no method x: the methods are classic and filtered."),
    # What the library refuses, in the command line's words.
    ("too few points", lambda d: correct(ANGLE[:2], COUNTS[:2]), tarnix.Error,
     "Stage 1 needs at least 3 data points; the pattern holds 2."),
    ("no point in the range", lambda d: correct(range=(30, 40)), tarnix.Error,
     "No point of the pattern lies between 30 and 40 degrees 2-theta."),
    ("a K-alpha-2 fraction of 1", lambda d: correct(instrument=tarnix.Instrument(kalpha2_fraction=1.0)),
     tarnix.Error,
     "The fraction of K_alpha_2 intensity (line 2 of tarnix.Instrument) is 1; a fraction lies from 0 up to, "
     "not including, 1 (about 0.34 for the common anodes). Correct line 2."),
    ("a negative line width", lambda d: correct(instrument=tarnix.Instrument(kalpha1_width=-1e-4)), tarnix.Error,
     "The K_alpha_1 relative width (line 1 of tarnix.Instrument) is -0.0001; a line width cannot be negative. "
     "Correct line 1."),
    ("an axial divergence that is not a number",
     lambda d: correct(instrument=tarnix.Instrument(axial_divergence=float("nan"))), tarnix.Error,
     "The axial divergence angle (line 5 of tarnix.Instrument) is not a finite number (nan). Correct line 5."),
    ("points too close for a grid", lambda d: correct([20.0, 20.0 + 1e-9, 120.0], [1.0, 2.0, 3.0]), tarnix.Error,
     "Stage 1 would need a grid of 3.49e+10 points, more than the 4194304 allowed: the smallest spacing of "
     "the data on its scale is 4.94913e-11, between data points 1 and 2 (20 and 20.000000001 degrees 2-theta), "
     "and the pattern is extended by 0.120448 beyond its last point. Rebinned to a step of 8.2e-05 degrees "
     "2-theta or more, the pattern fits. If its step is what it should be, check tarnix.Instrument: a value on "
     "the wrong line (below a comment line, say) can stretch a stage's grid."),
    ("a missing instrument file", lambda d: tarnix.Instrument.from_file(d / "none.txt"), tarnix.Error,
     "Could not read the instrument file {d}/none.txt"),
    ("an instrument file with named values", lambda d: tarnix.Instrument.from_file(named_value_file(d)),
     tarnix.Error,
     'Line 5 of {d}/instr.txt ("axial = 2.5") names its parameter. The file holds one number per line, in a '
     "fixed order and without names (line 5 is the axial divergence angle): write 2.5 on it."),
    ("an instrument file with a decimal comma", lambda d: tarnix.Instrument.from_file(comma_file(d)), tarnix.Error,
     'Line 1 of {d}/instr.txt ("1,42e-4") writes its number with a decimal comma, which reads as 1. Write it '
     "with a decimal point: 1.42e-4"),
    ("an instrument file in Latin-1", lambda d: tarnix.Instrument.from_file(latin1_file(d)), tarnix.Error,
     "Line 5 of {d}/instr.txt holds bytes that are not UTF-8 text. The instrument file holds one number per "
     "line, in a fixed order (line 5 is the axial divergence angle)."),
    ("a missing pattern file", lambda d: tarnix.read(d / "none.xy"), tarnix.Error,
     "Could not read {d}/none.xy: No such file or directory"),
    ("a file that holds no pattern", lambda d: tarnix.read(garbage_file(d)), tarnix.Error,
     "Could not read {d}/scan.xy: Unexpected format for filetype: text; data not found in file. [filetype: text]"),
    ("an unknown format", lambda d: tarnix.read(garbage_file(d), format="nonesuch"), tarnix.Error,
     "Could not read {d}/scan.xy: no format is named nonesuch"),
]


@pytest.mark.parametrize("call, error, message", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_bad_input_raises_with_its_message(tmp_path, call, error, message):
    with pytest.raises(error, match="^" + re.escape(message.format(d=tmp_path)) + "$") as raised:
        call(tmp_path)
    if error is tarnix.Error:
        assert isinstance(raised.value, RuntimeError)


def test_an_unknown_anode_with_a_file_that_is_there(tmp_path):
    path = tmp_path / "instr.txt"
    path.write_text("\n")
    with pytest.raises(tarnix.Error, match="^There is no anode preset Ag$"):
        tarnix.Instrument.from_file(path, anode="Ag")


def test_a_file_that_fails_does_not_raise(tmp_path):
    outcome = tarnix.correct_file(tmp_path / "none.xy", CU)
    assert not outcome.corrected and outcome.outputs == []
    assert outcome.error == f"Could not read {tmp_path}/none.xy: No such file or directory"
    assert str(outcome) == f"tarnix: {tmp_path}/none.xy: {outcome.error}"


def test_an_output_directory_that_cannot_be_made(tmp_path):
    (tmp_path / "file").write_text("")
    outcome = tarnix.correct_file(tmp_path / "none.xy", CU, output_dir=tmp_path / "file" / "out")
    assert not outcome.corrected
    assert outcome.error == f"Could not make the output directory {tmp_path}/file/out: Not a directory"


CTRL_C_SCRIPT = """
import os, sys, time
import numpy as np
import tarnix
case, path = sys.argv[1], sys.argv[2]
angle = 20 + (140 / 3e5) * np.arange(300000)
counts = np.round(100 + 1000 * np.exp(-((angle - 60) / 0.3) ** 2))
if case == "file":
    np.savetxt(path, np.column_stack([angle, counts]), fmt="%.6f %d")
print("ready", flush=True)
try:
    if case == "pattern":
        tarnix.correct(angle, counts, instrument=tarnix.Instrument.preset("Cu"))
    elif case == "calibrate":
        tarnix.calibrate(path, "LaB6", instrument=tarnix.Instrument.preset("Cu"), wavelength=1.540593,
                         free=["zero_error", "specimen_displacement", "receiving_slit_width"])
    elif case == "file":
        print("outcome", tarnix.correct_file(path, tarnix.Instrument.preset("Cu")).error, flush=True)
    else:
        tarnix.read(path)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
except tarnix.Error as e:
    print("error", e, flush=True)
"""


@pytest.mark.parametrize("case, signalled", [
    ("pattern", "the module's process"),
    ("file", "the module's process"),
    ("read", "the module's process"),
    ("read", "its process group, as a terminal's Ctrl-C"),
    ("calibrate", "the module's process"),
])
def test_ctrl_c_raises_keyboard_interrupt_at_once(tmp_path, case, signalled):
    # A correction of 3e5 points takes seconds and a reader that loops runs to its limit of processor
    # time; Ctrl-C used to wait for the correction's end, and to give "the reader crashed (signal 2)".
    # The calibration's fit (15 s here) used to run to its end too. (A spectrum file is read within a
    # moment: it holds at most 1 MiB.)
    path = tmp_path / "scan.xy"
    if case == "read":  # a file the reading library loops on
        path.write_text("LAMMPS (3 Mar 2020)\n20 100\n20.02 400\n20.04 9\n")
    if case == "calibrate":
        from test_calibrate import lab6_scan
        angle, counts = lab6_scan(0.01, 0.06, seed=5)
        np.savetxt(path, np.column_stack([angle, counts]), fmt="%.2f %.0f")
    child = subprocess.Popen([sys.executable, "-c", CTRL_C_SCRIPT, case, str(path)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    assert child.stdout.readline() == "ready\n"
    time.sleep(0.5)
    sent = time.monotonic()
    if signalled == "the module's process":
        os.kill(child.pid, signal.SIGINT)
    else:
        os.killpg(child.pid, signal.SIGINT)
    out, err = child.communicate(timeout=120)
    words = out.split()
    assert words[:1] == ["interrupted"], out + err
    # Well before the correction or the reader would have ended on its own.
    assert float(words[1]) - sent < 1.0


def test_a_package_without_its_compiled_part_says_how_to_install_it(tmp_path):
    # The Python files of the package alone, as a source tree on the path gives them.
    package = tmp_path / "tarnix"
    package.mkdir()
    (package / "__init__.py").write_text(pathlib.Path(tarnix.__file__).read_text())
    done = subprocess.run([sys.executable, "-c", "import tarnix"], capture_output=True, text=True, cwd=tmp_path,
                          env={**os.environ, "PYTHONPATH": str(tmp_path)}, timeout=60)
    assert done.returncode == 1
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: tarnix's compiled part (tarnix._tarnix) cannot be imported from " +
                           str(package)), last
    assert "`python -m pip install .` from the top of tarnix's source tree" in last
    assert "-DTARNIX_BUILD_PYTHON=ON" in last
