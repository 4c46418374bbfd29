"""Where the tests find the built extension module and the stand-in toolkit.

KESTRINE_BUILD_DIR names the build tree (default: build-module in the repository). In it,
module/ holds kestrine_harmonics_native, site/ the toolkit's package asset_asrl as an
installed distribution, site-abi-mismatch/ the same package built for another pybind11
binding ABI, and numpy_binding/ the compiled kernel kestrine_harmonics._kernel. Those
folders and the pure-Python package kestrine_harmonics go on sys.path, so
`import kestrine_harmonics_native` works in every test of a CPython 3.10 build.

Builds for other interpreters have the compiled kernel but neither the toolkit nor its
module (both are for CPython 3.10 alone); the tests of those skip, saying so
(TOOLKIT_PYTHON false, TOOLKIT_ABSENT the reason).
"""

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("KESTRINE_BUILD_DIR", REPOSITORY / "build-module")).resolve()
MODULE_DIR = BUILD_DIR / "module"
TOOLKIT_SITE = BUILD_DIR / "site"
MISMATCHED_TOOLKIT_SITE = BUILD_DIR / "site-abi-mismatch"
NUMPY_BINDING_DIR = BUILD_DIR / "numpy_binding"
PYTHON_PACKAGES = REPOSITORY / "python"
TOOLKIT_PYTHON = sys.version_info[:2] == (3, 10)
TOOLKIT_ABSENT = (
    f"the toolkit and kestrine_harmonics_native are built for CPython 3.10 only; this is"
    f" {sys.version_info.major}.{sys.version_info.minor}"
)

for folder in (PYTHON_PACKAGES, NUMPY_BINDING_DIR, TOOLKIT_SITE, MODULE_DIR):
    sys.path.insert(0, str(folder))


def run_isolated(script, path, interpreter=sys.executable):
    """Runs `script` in a fresh interpreter that sees the standard library and `path` only:
    no site-packages, hence no numpy and no installed distribution but those in `path`.
    The script prints one JSON value, which is returned."""
    prelude = f"import sys\nsys.path[:0] = {[str(folder) for folder in path]!r}\n"
    completed = subprocess.run(
        [str(interpreter), "-I", "-S", "-c", prelude + textwrap.dedent(script)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)
