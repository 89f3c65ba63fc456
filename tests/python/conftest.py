"""Shared helpers of the Python module's tests: the command line tool to compare with.

CTest sets PYTHONPATH to the build tree's python/ folder and EMCSIM_EMCSIM to the emcsim binary.
"""
import os
import subprocess

import pytest

EMCSIM = os.environ.get("EMCSIM_EMCSIM", "emcsim")


def run_cli(*arguments, check=True):
    """emcsim with these arguments (strings): the finished process, stdout and stderr as text."""
    process = subprocess.run([EMCSIM, *arguments], capture_output=True, text=True, timeout=120)
    if check and process.returncode != 0:
        pytest.fail(f"emcsim {' '.join(arguments)} failed: {process.stderr}")
    return process


@pytest.fixture
def cli():
    return run_cli
