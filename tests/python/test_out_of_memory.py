"""Allocation failures inside one call of acceleration_function, from Python.

A fresh interpreter runs with the test heap interposer preloaded (LD_PRELOAD), which fails
the k-th allocation after it is armed. The call is repeated for k = 1, 2, ... until it
succeeds: every failure must be a MemoryError, and the interpreter must hold exactly the
heap blocks it held before the call, so that nothing of the converted matrices, the model
value, the toolkit's model or its function objects outlives a refused call. The sweep runs
in a subprocess (scripts/allocation_sweep.py) so that a crash (a double free, say) fails the test instead of ending it.
"""

import json

import pytest

from support import BUILD_DIR, SCRIPTS, TOOLKIT_ABSENT, TOOLKIT_PYTHON, child_environment, run_python

if not TOOLKIT_PYTHON:
    pytest.skip(TOOLKIT_ABSENT, allow_module_level=True)

PRELOAD = BUILD_DIR / "preload" / "libkestrine_heap_preload.so"


def run_sweep(size, degree):
    environment = child_environment(LD_PRELOAD=str(PRELOAD))
    completed = run_python(str(SCRIPTS / "allocation_sweep.py"), str(size), str(degree), timeout=300, environment=environment)
    assert completed.returncode == 0, completed.stderr[-4000:]
    return json.loads(completed.stdout)


@pytest.mark.skipif(not PRELOAD.exists(), reason="the heap interposer is built with the modules")
@pytest.mark.parametrize("size, degree", [(3, 2), (40, 30)])
def test_every_allocation_failure_is_a_memory_error_that_leaks_nothing(size, degree):
    outcomes = run_sweep(size, degree)
    assert len(outcomes) >= 8  # two conversions, the value, the model, the function objects
    print(outcomes)
    assert [(k, kind) for k, kind, _ in outcomes if kind != "MemoryError"] == []
    assert [(k, leaked) for k, _, leaked in outcomes if leaked != 0] == []
