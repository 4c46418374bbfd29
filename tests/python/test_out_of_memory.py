"""Allocation failures inside one call, from Python: acceleration_function, and the numpy
binding's constructor, threaded evaluations and pickles.

A fresh interpreter runs with the test heap interposer preloaded (LD_PRELOAD), which fails
the k-th allocation after it is armed. The call is repeated for k = 1, 2, ... until it
succeeds: every failure must be a MemoryError, and the interpreter must hold exactly the
heap blocks it held before the call, so that nothing of the converted matrices, the model
value, the toolkit's model or its function objects, the threads of a batch or a pickle's
parts outlives a refused call; the call that succeeds gives the numbers of a call without
failures. The sweeps run in a subprocess (scripts/allocation_sweep.py,
scripts/binding_allocation_sweep.py) so that a crash (an abort, a double free) fails the
test instead of ending it.
"""

import json
import os

import pytest

from support import BUILD_DIR, SCRIPTS, TOOLKIT_ABSENT, TOOLKIT_PYTHON, child_environment, run_python

PRELOAD = BUILD_DIR / "preload" / "libkestrine_heap_preload.so"
needs_preload = pytest.mark.skipif(not PRELOAD.exists(), reason="the heap interposer is built with the modules")


def run_sweep(*arguments):
    environment = child_environment(LD_PRELOAD=str(PRELOAD))
    completed = run_python(*arguments, timeout=300, environment=environment)
    assert completed.returncode == 0, completed.stderr[-4000:]
    return json.loads(completed.stdout)


@pytest.mark.skipif(not TOOLKIT_PYTHON, reason=TOOLKIT_ABSENT)
@needs_preload
@pytest.mark.parametrize("size, degree", [(3, 2), (40, 30)])
def test_every_allocation_failure_is_a_memory_error_that_leaks_nothing(size, degree):
    outcomes = run_sweep(str(SCRIPTS / "allocation_sweep.py"), str(size), str(degree))
    assert len(outcomes) >= 8  # two conversions, the value, the model, the function objects
    assert [(k, kind) for k, kind, _ in outcomes if kind != "MemoryError"] == []
    assert [(k, leaked) for k, _, leaked in outcomes if leaked != 0] == []


@needs_preload
@pytest.mark.parametrize("first_call", ["acceleration", "grid"])
def test_the_numpy_binding_under_allocation_failures_raises_memory_error_and_leaks_nothing(first_call):
    report = run_sweep(str(SCRIPTS / "binding_allocation_sweep.py"), first_call)
    for name, outcomes in report.items():
        assert len(outcomes) >= 3, name  # a conversion, an output array, a tuple at least
        assert [(k, kind) for k, kind, _ in outcomes if kind not in ("MemoryError", "success")] == [], name
        assert [(k, leaked) for k, _, leaked in outcomes if leaked != 0] == [], name
    # Starting the pool allocates (the pool, its list of threads, each one's state): where
    # the process may run on two CPUs or more, so that a call on 4 threads starts a pool, the
    # first threaded call meets more failures than a call on the pool in place.
    if len(os.sched_getaffinity(0)) >= 2:
        assert len(report["the first call on 4 threads"]) > len(report["acceleration on 4 threads"])
