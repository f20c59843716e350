"""tarnix as pip installs it into a virtual environment (pip_install.cmake runs this file with the
environment's python): the package, its metadata and its compiled parts come from the environment, and
a file is read and corrected with them."""

import importlib.metadata
import os
import pathlib
import sys

import numpy as np
import pytest

import tarnix

VENV = os.environ.get("TARNIX_VENV")
pytestmark = pytest.mark.skipif(VENV is None, reason="run by pip_install.cmake, in the environment it makes")


def test_the_package_and_its_version_come_from_the_environment():
    package = pathlib.Path(tarnix.__file__).resolve().parent
    assert pathlib.Path(sys.prefix).resolve() == pathlib.Path(VENV).resolve()
    assert package.is_relative_to(pathlib.Path(VENV).resolve()), package
    assert tarnix.__version__ == os.environ["TARNIX_VERSION"] == importlib.metadata.version("tarnix")
    assert pathlib.Path(tarnix._tarnix.__file__).resolve().parent == package
    for part in ("tarnix-read", "py.typed", "__init__.pyi", "dask.py"):
        assert (package / part).is_file(), part
    assert os.access(package / "tarnix-read", os.X_OK)


def test_a_file_is_read_by_the_packaged_reader_and_corrected(tmp_path):
    angle = np.round(30 + 0.01 * np.arange(1000), 2)
    counts = np.round(20 + 3000 * np.exp(-((angle - 35) / 0.3) ** 2))
    (tmp_path / "scan.xy").write_text("".join(f"{a:.2f} {c:.0f}\n" for a, c in zip(angle, counts)))
    (scan,) = tarnix.read(tmp_path / "scan.xy")
    np.testing.assert_array_equal(scan.two_theta, angle)
    np.testing.assert_array_equal(scan.intensity, counts)
    c = tarnix.correct(scan.two_theta, scan.intensity, instrument=tarnix.Instrument.preset("Cu"))
    assert len(c) == 1000 and c.intensity.max() > counts.max()
    outcome = tarnix.correct_file(tmp_path / "scan.xy", tarnix.Instrument.preset("Cu"))
    assert outcome.corrected, outcome.error


def test_the_warning_of_built_in_values_points_to_the_packaged_presets(tmp_path, monkeypatch):
    angle = np.round(30 + 0.01 * np.arange(500), 2)
    (tmp_path / "scan.xy").write_text("".join(f"{a:.2f} {100 + 10 * k}\n" for k, a in enumerate(angle)))
    monkeypatch.chdir(tmp_path)  # no instr.txt: the built-in values
    outcome = tarnix.correct_file("scan.xy")
    presets = pathlib.Path(tarnix.__file__).resolve().parent / "anodes"
    assert (presets / "Cu.txt").is_file()
    assert outcome.corrected and f"copy its preset from {presets} to instr.txt" in outcome.warnings[0]
