"""`pip install .`: builds the Python package `vandrel` with CMake and installs it with its stubs.

The package is python/vandrel (its __init__.py, the stubs __init__.pyi and py.typed, which
mypy and editors read) and the extension vandrel._vandrel that its __init__.py re-exports.

setuptools (Debian: python3-setuptools, python3-wheel) drives the CMake build of the library
and the module's target alone (no tests, tool or self-check) for the interpreter that runs
pip, in Release. It needs nothing from an index: offline,
`pip install --no-build-isolation --no-index .` in a venv made with --system-site-packages
finds setuptools, wheel and NumPy among Debian's packages, and CMake finds pybind11 and
simdjson (the file reader the module shares with the tool) there too. VANDREL_CMAKE_ARGS adds arguments
to the CMake configure step (e.g. "-DCMAKE_BUILD_TYPE=Debug").
"""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def version() -> str:
    """The project's version, from the one place it is set: CMakeLists.txt."""
    found = re.search(r"project\(vandrel VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text())
    if found is None:
        raise RuntimeError("no version in CMakeLists.txt")
    return found.group(1)


class CMakeBuild(build_ext):
    """Builds the extension with CMake instead of compiling its (empty) source list."""

    def build_extension(self, ext: Extension) -> None:
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVANDREL_BUILD_PYTHON=ON",
            "-DVANDREL_PYTHON_REQUIRED=ON",
            "-DVANDREL_BUILD_TESTS=OFF",
            "-DVANDREL_BUILD_SELFCHECK=OFF",
            "-DVANDREL_BUILD_TOOLS=OFF",
            "-DVANDREL_BUILD_BENCHMARKS=OFF",
            "-DVANDREL_BUILD_FUZZERS=OFF",
        ]
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("VANDREL_CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        command = ["cmake", "--build", str(build), "--target", "vandrel_python"]
        if self.parallel:
            command += ["--parallel", str(self.parallel)]
        subprocess.run(command, check=True)

        package_dir = build / "python" / "module" / "vandrel"
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        built = package_dir / target.name
        if not built.exists():
            raise RuntimeError(f"CMake built no {built.name} in {package_dir}")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


# setuptools' own files (egg-info, wheel staging) go under build/ beside CMake's, which git
# ignores, not into the source tree.
(ROOT / "build").mkdir(exist_ok=True)

setup(
    version=version(),
    options={"egg_info": {"egg_base": str(ROOT / "build")}},
    ext_modules=[Extension("vandrel._vandrel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    packages=["vandrel"],
    package_dir={"vandrel": "python/vandrel"},
    package_data={"vandrel": ["__init__.pyi", "py.typed"]},
    py_modules=[],
)
