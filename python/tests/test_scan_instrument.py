"""What a scan's file states about its instrument, taken as the command line takes it. tarnix.read gives
it as Scan.instrument; tarnix.correct_file(path) and tarnix.correct(scan) without an instrument correct
with instr.txt of the working directory over what the file states over the built-in values, as
`tarnix PATH` does: the same numbers, the same header and the same warnings."""

import os
import pathlib
import pickle
import re
import shutil
import struct
import subprocess
import warnings

import numpy as np
import pytest

import tarnix
from conftest import (EXAMPLE_INSTRUMENT, EXECUTABLE, in_python_words, point_lines, run_tarnix, shortest,
                      xye_points)

# An XRDML file of a Cu tube (its wavelengths and their ratio) on a goniometer of radius 240 mm with Soller
# slits of 0.04 rad, a fixed divergence slit of 0.5 degrees and a receiving slit of 0.1 mm; intensities in
# counts per second, 2 s per point.
XRDML = pathlib.Path(__file__).parent / "data" / "geometry.xrdml"

# instr.txt of the working directory: (case, its text; None: there is none).
INSTRUMENT_FILES = [
    ("no instr.txt", None),
    ("the tube's lines", EXAMPLE_INSTRUMENT.read_text()),  # lines 1 to 4 of the Cu preset
    ("another geometry", "1.42e-4\n0.341\n0.00248\n2.4e-5\n2.5\n1.0\n185\n0\n0.2\n20\n0\n"),
]
# The cases whose runs warn: instr.txt overriding what the file states (the K-alpha-2 fraction, 0.341
# against 1/3 of the ratio 0.5; the geometry), built-in values in use for a file that states nothing (or,
# as the RAW file, only the tube's wavelengths; or an instr.txt of the tube's lines alone, lines 5 to 11
# empty, as the anode presets are shipped).
WARNED = {("the tube's lines", "geometry.xrdml"), ("another geometry", "geometry.xrdml"),
          ("no instr.txt", "geometry.xrdml"),  # its K-alpha-2 ratio of 0.5 is a convention, not taken
          ("no instr.txt", "plain.xy"), ("no instr.txt", "tube.raw"), ("the tube's lines", "plain.xy"),
          ("the tube's lines", "tube.raw")}


def bruker_raw3(start, step, counts, kalpha1, kalpha2):
    """A Bruker RAW file of version 3 ("RAW1.01") of one range that states the tube's two wavelengths: a
    712-byte file header (the number of ranges at byte 12, K-alpha-1 at 624, K-alpha-2 at 632), a 304-byte
    range header (its length, the number of steps, theta and 2-theta at the start, the step at 176) and
    the counts as 4-byte floats, little-endian."""
    head = bytearray(712)
    head[0:7] = b"RAW1.01"
    struct.pack_into("<II", head, 8, 1, 1)
    struct.pack_into("<dd", head, 624, kalpha1, kalpha2)
    rng = bytearray(304)
    struct.pack_into("<IIdd", rng, 0, 304, len(counts), start / 2, start)
    struct.pack_into("<d", rng, 176, step)
    return bytes(head) + bytes(rng) + struct.pack(f"<{len(counts)}f", *counts)


@pytest.fixture(params=INSTRUMENT_FILES, ids=[c[0] for c in INSTRUMENT_FILES])
def work_dir(request, tmp_path, monkeypatch):
    """The working directory of both runs: the XRDML file, plain.xy (its counts as two columns of text,
    which state nothing about the instrument), tube.raw (the counts as a Bruker RAW file that states the
    Cu wavelengths) and the case's instr.txt."""
    case, text = request.param
    shutil.copy(XRDML, tmp_path / "geometry.xrdml")
    (scan,) = tarnix.read(XRDML)
    (tmp_path / "plain.xy").write_text("".join(f"{a:.2f} {2 * i:g}\n" for a, i in zip(scan.two_theta, scan.intensity)))
    step = float(scan.two_theta[1] - scan.two_theta[0])
    (tmp_path / "tube.raw").write_bytes(bruker_raw3(float(scan.two_theta[0]), round(step, 6),
                                                    [2 * float(i) for i in scan.intensity], 1.540598, 1.544426))
    if text is not None:
        (tmp_path / "instr.txt").write_text(text)
    monkeypatch.chdir(tmp_path)
    return case, tmp_path


def cli_warnings(stderr):
    return [line[len("Warning: "):] for line in stderr.splitlines() if line.startswith("Warning: ")]


def without_date_and_command(data):
    return [line for line in data.decode().splitlines() if not line.startswith(("# date: ", "# command: "))]


@pytest.mark.parametrize("name", ["geometry.xrdml", "plain.xy", "tube.raw"])
def test_correct_file_without_an_instrument_as_the_command_line(work_dir, name):
    case, d = work_dir
    stderr = run_tarnix(["-o", "cli", name], cwd=d)
    outcome = tarnix.correct_file(name, output_dir="py")
    assert outcome.corrected, outcome.error
    stem = name.split(".")[0]
    py = without_date_and_command((d / "py" / f"{stem}.tarnix.xye").read_bytes())
    # The numbers, the instrument line and each value with its source.
    assert py == without_date_and_command((d / "cli" / f"{stem}.tarnix.xye").read_bytes())
    source = "instr.txt" if case != "no instr.txt" else "the built-in defaults"
    assert f"# instrument: {source}" in py
    assert outcome.warnings == cli_warnings(stderr)
    assert bool(outcome.warnings) == ((case, name) in WARNED)
    assert str(outcome).splitlines()[:-1] == [line for line in stderr.splitlines() if line.startswith("Warning: ")]


@pytest.mark.parametrize("name", ["geometry.xrdml", "plain.xy"])
def test_a_scan_without_an_instrument_is_corrected_as_the_command_line_corrects_its_file(work_dir, name):
    case, d = work_dir
    stderr = run_tarnix(["-o", "cli", name], cwd=d)
    (scan,) = tarnix.read(name)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        c = tarnix.correct(scan)
    stem = name.split(".")[0]
    assert xye_points(c) == point_lines((d / "cli" / f"{stem}.tarnix.xye").read_text())
    # The command line names the file before the correction's own warnings.
    assert c.report.warnings == [in_python_words(w.removeprefix(name + ": ")) for w in cli_warnings(stderr)]
    assert [str(w.message) for w in caught] == c.report.warnings
    assert bool(c.report.warnings) == ((case, name) in WARNED)


def test_a_scan_given_an_instrument_is_corrected_with_it_as_arrays_are():
    (scan,) = tarnix.read(XRDML)
    cu = tarnix.Instrument.preset("Cu")
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        from_scan = tarnix.correct(scan, instrument=cu, counting_time=2)
        from_arrays = tarnix.correct(scan.two_theta, scan.intensity, instrument=cu, counting_time=2)
    np.testing.assert_array_equal(from_scan.intensity, from_arrays.intensity)
    np.testing.assert_array_equal(from_scan.sigma, from_arrays.sigma)
    with pytest.raises(TypeError, match="^Give a tarnix.Scan alone"):
        tarnix.correct(scan, scan.intensity, instrument=cu)


# "# line 7, goniometer radius: 240 (the file's goniometer radius, mm)"
HEADER_LINE = re.compile(r"^# line (\d+), [^:]*: (\S+) \((.*)\)$")


def test_a_scan_states_its_instrument_as_the_command_lines_header_records_it(tmp_path):
    shutil.copy(XRDML, tmp_path / "geometry.xrdml")
    run_tarnix(["-o", "cli", "geometry.xrdml"], cwd=tmp_path)
    header = [HEADER_LINE.match(line) for line in (tmp_path / "cli" / "geometry.tarnix.xye").read_text().splitlines()]
    recorded = [(m.group(2), m.group(3)) for m in header if m]
    assert len(recorded) == 11

    (scan,) = tarnix.read(tmp_path / "geometry.xrdml")
    stated = scan.instrument
    assert [(shortest(getattr(stated, f)), stated.sources[f]) for f in tarnix.Instrument.FIELDS] == recorded
    # The file's K-alpha-2 ratio is the vendors' conventional 0.5, not a measurement: the Cu tube's fraction
    # stands.
    assert stated.gonio_radius == 240 and stated.kalpha2_fraction == 0.341
    assert stated.sources["sample_width"] == "built-in"
    twin = pickle.loads(pickle.dumps(scan))
    assert twin.instrument == stated and twin.instrument.sources == stated.sources
    assert twin.name == scan.name == str(tmp_path / "geometry.xrdml")

    (tmp_path / "plain.xy").write_text("".join(f"{20 + 0.02 * k:.2f} {100 + k}\n" for k in range(200)))
    (plain,) = tarnix.read(tmp_path / "plain.xy")
    assert plain.instrument is None


def test_every_instrument_says_where_its_values_came_from(tmp_path):
    read = tarnix.Instrument.from_file(EXAMPLE_INSTRUMENT)
    assert list(read.sources.values()) == [str(EXAMPLE_INSTRUMENT)] * 4 + ["built-in"] * 7
    cu = tarnix.Instrument.preset("Cu")
    assert list(cu.sources.values()) == ["the Cu anode preset"] * 4 + ["built-in"] * 7
    cu.gonio_radius = 240
    assert cu.sources["gonio_radius"] == "set in Python"
    assert tarnix.Instrument(sample_width=10).sources["sample_width"] == "set in Python"
    assert pickle.loads(pickle.dumps(cu)).sources == cu.sources


# (keyword arguments of correct_file, the command line's options)
OPTIONS = [
    ({"counting_time": 5}, ["--counting-time", "5"]),
    ({"stages": ["kalpha", "axial"], "range": (28, 40)}, ["--stages", "kalpha,axial", "--range", "28:40"]),
]


@pytest.mark.parametrize("keywords, options", OPTIONS, ids=["counting time", "stages and range"])
def test_the_options_of_correct_file_are_those_of_the_command_line(tmp_path, keywords, options):
    (scan,) = tarnix.read(XRDML)
    (tmp_path / "plain.xy").write_text("".join(f"{a:.2f} {i:g}\n" for a, i in zip(scan.two_theta, scan.intensity)))
    run_tarnix(["--anode", "Cu", "-o", "cli", *options, "plain.xy"], cwd=tmp_path)
    with pytest.MonkeyPatch.context() as patch:
        patch.chdir(tmp_path)
        outcome = tarnix.correct_file("plain.xy", tarnix.Instrument.preset("Cu"), output_dir="py", **keywords)
    assert outcome.corrected, outcome.error
    py = (tmp_path / "py" / "plain.tarnix.xye").read_text()
    assert point_lines(py) == point_lines((tmp_path / "cli" / "plain.tarnix.xye").read_text())
    if "counting_time" in keywords:
        assert "# input errors: sqrt(I t) / t of counts per second, t = 5 s per point (--counting-time)" in py
    with pytest.raises(ValueError, match="^counting_time is -1"):
        tarnix.correct_file("plain.xy", tarnix.Instrument.preset("Cu"), counting_time=-1)


def test_an_instr_txt_the_command_line_refuses_is_refused_with_its_message(tmp_path, monkeypatch):
    shutil.copy(XRDML, tmp_path / "geometry.xrdml")
    (tmp_path / "instr.txt").write_text("1.42e-4\n0.341\nabout 0.0025\n")  # a line without a number
    done = subprocess.run([str(EXECUTABLE), "geometry.xrdml"], cwd=tmp_path, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 1 and done.stderr.startswith("tarnix: ")
    message = done.stderr.strip().splitlines()[-1][len("tarnix: "):]
    monkeypatch.chdir(tmp_path)
    (scan,) = tarnix.read("geometry.xrdml")
    for call in (lambda: tarnix.correct_file("geometry.xrdml"), lambda: tarnix.correct(scan)):
        with pytest.raises(tarnix.Error) as raised:
            call()
        assert str(raised.value) == message
    assert not list(tmp_path.glob("*.tarnix.*"))
