"""The layer check (scripts/check-layers): the project's own tree passes, and each kind of
fault it is there for is found in a small tree that has it."""

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-layers"


def check(repo):
    return subprocess.run([sys.executable, str(SCRIPT), str(repo)], capture_output=True, text=True)


def tree(tmp_path, files):
    for name, text in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    return tmp_path


def test_the_project_keeps_its_layers():
    result = check(ROOT)
    assert result.returncode == 0, result.stdout
    assert "layers: 0 problems" in result.stdout


SOUND = {
    "kernel/include/kestrine/model.h": "#pragma once\n",
    "runtime/batches.h": '#include "kestrine/model.h"\n',
    "bindings/binding.cpp": '#include "batches.h"\n#include "../runtime/batches.h"\n',
    "adaptor/models.cpp": '#include "asset/vector_function.h"\n#include "kestrine/model.h"\n',
    "python/kestrine_harmonics/__init__.py": "from . import field\n",
    "python/kestrine_harmonics/field.py": "from . import _kernel, toolkit\n",
    "python/kestrine_harmonics/toolkit.py": "def build():\n    import kestrine_harmonics_native\n",
}


@pytest.mark.parametrize(
    "files, problem",
    [
        (
            {"kernel/grid.cpp": '#include "batches.h"\n', "kernel/batches.h": '#include "../runtime/batches.h"\n'},
            "kernel/batches.h (kernel) includes runtime/batches.h (runtime)",
        ),
        ({"runtime/pool.cpp": '#include "asset/views.h"\n'}, "includes the toolkit's asset/views.h"),
        ({"kernel/a.h": '#include "b.h"\n', "kernel/b.h": '#include "a.h"\n'}, "includes in a circle"),
        (
            {"python/kestrine_harmonics/field.py": "import kestrine_harmonics_native\n"},
            "field.py (package) imports kestrine_harmonics_native (toolkit)",
        ),
        (
            {"python/kestrine_harmonics/toolkit.py": "import kestrine_harmonics_native\n"},
            "toolkit.py (package) imports kestrine_harmonics_native (toolkit)",
        ),
        (
            {
                "python/kestrine_harmonics/grid.py": "from .field import f\n",
                "python/kestrine_harmonics/field.py": "from .grid import g\n",
            },
            "imports at module level in a circle",
        ),
    ],
    ids=[
        "upward include",
        "toolkit header below",
        "include circle",
        "upward import",
        "toolkit imported at load",
        "import circle",
    ],
)
def test_each_fault_is_named(tmp_path, files, problem):
    result = check(tree(tmp_path, {**SOUND, **files}))
    assert result.returncode == 1
    assert problem in result.stdout


def test_the_sound_tree_passes(tmp_path):
    result = check(tree(tmp_path, SOUND))
    assert result.returncode == 0, result.stdout


def test_an_import_inside_a_function_breaks_no_circle(tmp_path):
    files = {
        "python/kestrine_harmonics/grid.py": "from .field import f\n",
        "python/kestrine_harmonics/field.py": "def g():\n    from .grid import g\n",
    }
    result = check(tree(tmp_path, {**SOUND, **files}))
    assert result.returncode == 0, result.stdout
