"""tarnix.correct_file: one diffractometer file corrected as `tarnix PATH` corrects it, the same bytes
written, and an outcome instead of an exception."""

import os
import pathlib
import pickle
import re

import numpy as np
import pytest

import tarnix
from conftest import run_tarnix, without_run_record

CU = tarnix.Instrument.preset("Cu")


def xrdml(scans):
    """A PANalytical XRDML document with one <scan> per (start, step, counts)."""
    text = ['<?xml version="1.0" encoding="UTF-8"?>',
            '<xrdMeasurements xmlns="http://www.xrdml.com/XRDMeasurement/1.5" status="Completed">',
            '  <xrdMeasurement measurementType="Scan" status="Completed">']
    for number, (start, step, counts) in enumerate(scans):
        end = start + step * (len(counts) - 1)
        text += [f'    <scan appendNumber="{number}" mode="Continuous" scanAxis="Gonio" status="Completed">',
                 '      <dataPoints>', '        <positions axis="2Theta" unit="deg">',
                 f"          <startPosition>{start:.6f}</startPosition>",
                 f"          <endPosition>{end:.6f}</endPosition>", "        </positions>",
                 '        <intensities unit="counts">' + " ".join("%d" % c for c in counts) + "</intensities>",
                 "      </dataPoints>", "    </scan>"]
    return "\n".join(text + ["  </xrdMeasurement>", "</xrdMeasurements>", ""])


def line_counts(angle, seed):
    """Counts of two lines on a background, with Poisson noise from a fixed seed."""
    rng = np.random.default_rng(seed)
    mean = 50 + 4000 * np.exp(-((angle - 28.4) / 0.06) ** 2) + 2500 * np.exp(-((angle - 47.3) / 0.07) ** 2)
    return rng.poisson(mean)


@pytest.mark.parametrize("method", ["classic", "filtered"])
def test_the_same_file_as_the_command_line(example_dir, method):
    run_tarnix(["-i", "instr.txt", "-o", "cli", "--method", method, "data.txt"], cwd=example_dir)
    # The same relative names as the command line was given, so that the headers name the same files.
    with pytest.MonkeyPatch.context() as patch:
        patch.chdir(example_dir)
        instrument = tarnix.Instrument.from_file("instr.txt")
        outcome = tarnix.correct_file("data.txt", instrument, output_dir="py", method=method)
    assert outcome.corrected and outcome.error is None
    assert outcome.outputs == ["py/data.tarnix.xye"]
    assert (outcome.scans, outcome.points, outcome.method) == (1, 5001, method)
    assert without_run_record((example_dir / "py" / "data.tarnix.xye").read_bytes()) == \
        without_run_record((example_dir / "cli" / "data.tarnix.xye").read_bytes())
    assert re.fullmatch(rf"data.txt -> py/data.tarnix.xye: 5001 points, {method}, \d+\.\d\d s", str(outcome))
    assert outcome.seconds > 0
    assert not list(example_dir.glob("py/*.tmp"))


def test_every_scan_of_a_file_as_the_command_line(tmp_path):
    angle = 20 + 0.02 * np.arange(1600)
    (tmp_path / "two.xrdml").write_text(xrdml([(20.0, 0.02, line_counts(angle, 1)), (20.0, 0.02, line_counts(angle, 2))]))
    run_tarnix(["--anode", "Cu", "-o", "cli", "two.xrdml"], cwd=tmp_path)
    with pytest.MonkeyPatch.context() as patch:
        patch.chdir(tmp_path)
        outcome = tarnix.correct_file("two.xrdml", tarnix.Instrument.preset("Cu"), output_dir=pathlib.Path("py"))
    assert outcome.corrected and (outcome.scans, outcome.points) == (2, 3200)
    assert outcome.outputs == ["py/two.1.tarnix.xye", "py/two.2.tarnix.xye"]
    # The same file but for the header's warnings: the instrument Python is given is the caller's own (named
    # tarnix.Instrument), and only the command line's --anode leaves a warning that the geometry is built in.
    def split(text):
        lines = text.splitlines(keepends=True)
        return ([line for line in lines if not line.startswith("# warning: ")],
                [line.split(":")[1] for line in lines if line.startswith("# warning: ")])

    for name in ("two.1.tarnix.xye", "two.2.tarnix.xye"):
        cli, cli_warnings = split(without_run_record((tmp_path / "cli" / name).read_bytes()))
        py, py_warnings = split(without_run_record((tmp_path / "py" / name).read_bytes()))
        assert py == cli
        assert cli_warnings[0] == " the geometry (lines 5 to 11) is the built-in one"
        assert py_warnings == cli_warnings[1:]


def test_the_result_goes_beside_the_file_without_an_output_directory(tmp_path):
    angle = 20 + 0.02 * np.arange(1000)
    path = tmp_path / "scan.xy"
    path.write_text("".join(f"{a:.2f} {c}\n" for a, c in zip(angle, line_counts(angle, 3))))
    outcome = tarnix.correct_file(path, tarnix.Instrument.preset("Cu"))
    assert outcome.corrected and outcome.outputs == [str(tmp_path / "scan.tarnix.xye")]
    assert (tmp_path / "scan.tarnix.xye").read_text().startswith("# Tarnix ")
    # The header records the instrument as the command line does.
    assert "# instrument: the built-in defaults, lines 1-4 from the Cu anode preset\n" in \
        (tmp_path / "scan.tarnix.xye").read_text()


def test_warnings_come_with_the_outcome(tmp_path):
    angle = 40 + 0.01 * np.arange(1000)
    path = tmp_path / "line.xy"
    path.write_text("".join(f"{a:.2f} {10 + 1e4 * np.exp(-((a - 45) / 0.08) ** 2):.6f}\n" for a in angle))
    outcome = tarnix.correct_file(path, tarnix.Instrument.preset("Cu"), method="classic")
    # Among them: intensities that are not whole counts, values below zero beyond the noise.
    assert outcome.corrected and any("below zero by more than three" in w for w in outcome.warnings)
    assert all(w.startswith(f"{path}: ") for w in outcome.warnings)
    # The synthetic line has no K-alpha2 and is narrower than the preset's profile: the misfit alarm too.
    assert str(outcome).startswith("".join(f"Warning: {w}\n" for w in outcome.warnings) + f"{path} -> ")


def test_a_file_the_correction_refuses_leaves_no_result(tmp_path):
    path = tmp_path / "turns.xy"
    path.write_text("20.0 10\n20.1 12\n20.05 11\n20.2 13\n")
    outcome = tarnix.correct_file(path, tarnix.Instrument.preset("Cu"))
    assert not outcome.corrected and outcome.outputs == [] and outcome.scans == 1
    assert outcome.error.startswith("Data point 3 (20.05 degrees 2-theta) does not lie above data point 2")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["turns.xy"]


def test_outcomes_travel_as_dicts_and_pickles(example_dir):
    outcome = tarnix.correct_file(example_dir / "data.txt", tarnix.Instrument.from_file(example_dir / "instr.txt"),
                                  method="classic")
    row = outcome.as_dict()
    assert row == {"path": str(example_dir / "data.txt"), "corrected": True,
                   "outputs": [str(example_dir / "data.tarnix.xye")], "warnings": [], "error": None, "scans": 1,
                   "points": 5001, "seconds": outcome.seconds, "method": "classic"}
    assert pickle.loads(pickle.dumps(outcome)).as_dict() == row
    assert repr(outcome) == f"<tarnix.FileOutcome {str(example_dir / 'data.txt')!r}: corrected>"


@pytest.mark.parametrize("kind", ["str", "bytes", "PathLike", "a name that is not UTF-8"])
def test_paths_of_every_kind_as_the_command_line_takes_them(example_dir, kind):
    name = "scan\udce9.xy" if kind == "a name that is not UTF-8" else "scan.xy"  # os.fsdecode(b"scan\xe9.xy")
    path = example_dir / name
    path.write_bytes((example_dir / "data.txt").read_bytes())
    given = {"str": str(path), "bytes": bytes(path), "PathLike": path}.get(kind, str(path))
    (scan,) = tarnix.read(given)
    assert len(scan) > 100
    outcome = tarnix.correct_file(given, CU, output_dir=bytes(example_dir / "out"))
    assert outcome.corrected, outcome.error
    (output,) = outcome.outputs
    assert output == str(example_dir / "out" / name.replace(".xy", ".tarnix.xye"))
    assert pathlib.Path(output).is_file() and outcome.path == str(path)
    assert str(outcome).startswith(str(path).encode(errors="surrogateescape").decode(errors="replace") + " -> ")


@pytest.mark.parametrize("offset", [0, 1])
def test_a_message_too_long_is_cut_between_characters_and_read_without_raising(tmp_path, offset):
    # A missing file whose name, of two-byte characters, runs past the message's 1023 bytes: one of the
    # two offsets puts the cut inside a character.
    path = tmp_path.joinpath("a" * offset + "\u00e9" * 100, *["\u00e9" * 120] * 4, "x.xy")
    full = f"Could not read {path}: No such file or directory"
    with pytest.raises(tarnix.Error) as raised:
        tarnix.read(path)
    message = str(raised.value)
    assert message and full.startswith(message) and len(message.encode()) in (1022, 1023), message[-40:]
    outcome = tarnix.correct_file(path, CU)
    assert outcome.error == message and outcome.as_dict()["error"] == message
    assert str(outcome) == f"tarnix: {path}: {message}"


def test_messages_naming_a_file_that_is_not_utf8_are_read_with_replacement(tmp_path):
    path = os.fsdecode(bytes(tmp_path) + b"/scan\xe9.xy")
    outcome = tarnix.correct_file(path, CU)
    readable = f"{tmp_path}/scan\ufffd.xy"
    assert outcome.error == f"Could not read {readable}: No such file or directory"
    assert outcome.path == path and outcome.as_dict()["error"] == outcome.error
    assert pickle.loads(pickle.dumps(outcome)).path == path
