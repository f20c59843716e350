"""Builds the Python package tarnix for pip: `pip install .` from the top of the source tree (offline:
`pip install --no-build-isolation .`, with the interpreter's own setuptools, wheel and pybind11).

The compiled part, tarnix._tarnix, and the reader of diffractometer files, tarnix-read, are built by the
project's own CMake (the same targets as the CMake option TARNIX_BUILD_PYTHON), for the interpreter that
runs pip, and laid into the package beside its Python files with the anode presets (anodes/); the module
finds the reader and the presets beside itself.

The CMake build tree is build/pip/<interpreter> under the source tree, or $TARNIX_PIP_BUILD_DIR; setuptools'
own build files go under it too, so that a build leaves nothing else in the source tree. The build runs
$CMAKE_BUILD_PARALLEL_LEVEL jobs, else one per core.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent
# One build tree per installation of Python (its headers), shared by the virtual environments made from it.
INTERPRETER = hashlib.sha1(str(sysconfig.get_config_var("INCLUDEPY")).encode()).hexdigest()[:8]
BUILD = Path(os.environ.get("TARNIX_PIP_BUILD_DIR") or
             SOURCE / "build" / "pip" / f"{sys.implementation.cache_tag}-{INTERPRETER}").resolve()


def project_version():
    """The version of project(tarnix VERSION ...) in CMakeLists.txt, which the library reports too."""
    match = re.search(r"project\(tarnix\s+VERSION\s+([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text())
    if match is None:
        raise RuntimeError("CMakeLists.txt names no version of tarnix")
    return match.group(1)


class CMakeBuild(build_ext):
    """Configures the project with the module on and tests and benchmarks off, builds the module and the
    reader, and copies them where setuptools packs the extension."""

    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        cmake_dir = BUILD / "cmake"
        configure = ["cmake", "-S", str(SOURCE), "-B", str(cmake_dir), "-DCMAKE_BUILD_TYPE=Release",
                     "-DTARNIX_BUILD_PYTHON=ON", "-DBUILD_TESTING=OFF", "-DTARNIX_BUILD_BENCHMARKS=OFF",
                     f"-DPython_EXECUTABLE={sys.executable}"]
        try:
            import pybind11
        except ImportError:
            pass  # CMake finds Debian's pybind11-dev
        else:
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(cmake_dir), "--target", "tarnix_python", "tarnix-read",
                        "--parallel", jobs], check=True)
        built = sorted((cmake_dir / "python" / "tarnix").glob("_tarnix*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the CMake build left {len(built)} modules _tarnix*.so in {cmake_dir}")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built[0], target)
        shutil.copy2(cmake_dir / "tarnix-read", target.parent / "tarnix-read")
        # The anode presets, which the warnings of built-in values point to.
        shutil.copytree(SOURCE / "examples" / "anodes", target.parent / "anodes", dirs_exist_ok=True)


BUILD.mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    packages=["tarnix"],
    package_dir={"": "python"},
    package_data={"tarnix": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("tarnix._tarnix", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
    options={"build": {"build_base": str(BUILD / "setuptools")},
             "egg_info": {"egg_base": str(BUILD)}},
)
