"""Builds the compiled half of the Python module (emcsim._emcsim) with CMake, as the programs are built.

The metadata is in pyproject.toml. CMake configures build/python-package (Release, no tests, no
benchmarks, no window backend) for the Python that runs pip; CMAKE_BUILD_PARALLEL_LEVEL sets the jobs.
EMC_BUILD_DIR names a build folder where the module is already built for that Python, to package
that one instead (the packaging test takes the dev build's).
"""
import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(os.environ.get("EMC_BUILD_DIR", ROOT / "build" / "python-package"))
        if "EMC_BUILD_DIR" not in os.environ:
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                            "-DEMC_BUILD_TESTS=OFF", "-DEMC_BUILD_BENCH=OFF", "-DEMC_WITH_SDL=OFF",
                            f"-DPython_EXECUTABLE={sys.executable}"], check=True)
            jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
            subprocess.run(["cmake", "--build", str(build), "--target", "emcsim_python", "-j", jobs],
                           check=True)
        built = next((build / "python" / "emcsim").glob("_emcsim*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("emcsim._emcsim", sources=[])], cmdclass={"build_ext": CMakeBuild})
