"""Allocation failures inside one call of acceleration_function, from Python.

A fresh interpreter runs with the test heap interposer preloaded (LD_PRELOAD), which fails
the k-th allocation after it is armed. The call is repeated for k = 1, 2, ... until it
succeeds: every failure must be a MemoryError, and the interpreter must hold exactly the
heap blocks it held before the call, so that nothing of the converted matrices, the model
value, the toolkit's model or its function objects outlives a refused call. The sweep runs
in a subprocess so that a crash (a double free, say) fails the test instead of ending it.
"""

import json
import subprocess
import sys
import textwrap

import pytest

from support import BUILD_DIR, TOOLKIT_ABSENT, TOOLKIT_PYTHON, child_environment

if not TOOLKIT_PYTHON:
    pytest.skip(TOOLKIT_ABSENT, allow_module_level=True)

PRELOAD = BUILD_DIR / "preload" / "libkestrine_heap_preload.so"

SWEEP = """
import ctypes, gc, json, sys
import numpy as np
import kestrine_harmonics_native as native

heap = ctypes.CDLL(None)
heap.kestrine_heap_blocks_held.restype = ctypes.c_int64
heap.kestrine_heap_fail_nth_allocation.argtypes = [ctypes.c_int64]
heap.kestrine_heap_failure_pending.restype = ctypes.c_int

size, degree = {size}, {degree}
rng = np.random.default_rng(3)
C = rng.uniform(-1e-6, 1e-6, (size, size))
S = rng.uniform(-1e-6, 1e-6, (size, size))
position = np.array([0.3, -1.1, 0.9])
expected = native.acceleration_function(C, S, degree, degree).compute(position)
gc.collect()

outcomes = []
for k in range(1, 10000):
    gc.collect()
    held = heap.kestrine_heap_blocks_held()
    heap.kestrine_heap_fail_nth_allocation(k)
    try:
        f = native.acceleration_function(C, S, degree, degree)
        outcome = "success"
    except BaseException as error:
        outcome = type(error).__name__
    failed = not heap.kestrine_heap_failure_pending()
    heap.kestrine_heap_fail_nth_allocation(0)
    if not failed:
        assert outcome == "success", outcome
        assert (f.compute(position) == expected).all()
        break
    gc.collect()
    outcomes.append((k, outcome, heap.kestrine_heap_blocks_held() - held))
print(json.dumps(outcomes))
"""


def run_sweep(size, degree):
    environment = child_environment(LD_PRELOAD=str(PRELOAD))
    completed = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(SWEEP.format(size=size, degree=degree))],
        capture_output=True,
        text=True,
        timeout=300,
        env=environment,
    )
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
