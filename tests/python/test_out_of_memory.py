"""Allocation failures inside one call, from Python: acceleration_function, and the numpy
binding's constructor, threaded evaluations and pickles.

A fresh interpreter runs with the test heap interposer preloaded (LD_PRELOAD), which fails
the k-th allocation after it is armed. The call is repeated for k = 1, 2, ... until it
succeeds: every failure must be a MemoryError, and the interpreter must hold exactly the
heap blocks it held before the call, so that nothing of the converted matrices, the model
value, the toolkit's model or its function objects, the threads of a batch or a pickle's
parts outlives a refused call; the call that succeeds gives the numbers of a call without
failures. The sweep runs in a subprocess so that a crash (an abort, a double free) fails
the test instead of ending it.
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

from conftest import (
    BUILD_DIR,
    MODULE_DIR,
    NUMPY_BINDING_DIR,
    PYTHON_PACKAGES,
    TOOLKIT_ABSENT,
    TOOLKIT_PYTHON,
    TOOLKIT_SITE,
)

PRELOAD = BUILD_DIR / "preload" / "libkestrine_heap_preload.so"
needs_preload = pytest.mark.skipif(not PRELOAD.exists(), reason="the heap interposer is built with the modules")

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


def run_sweep(script, folders):
    environment = dict(os.environ, LD_PRELOAD=str(PRELOAD))
    environment["PYTHONPATH"] = os.pathsep.join(str(folder) for folder in folders)
    completed = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)],
        capture_output=True,
        text=True,
        timeout=300,
        env=environment,
    )
    assert completed.returncode == 0, completed.stderr[-4000:]
    return json.loads(completed.stdout)


@pytest.mark.skipif(not TOOLKIT_PYTHON, reason=TOOLKIT_ABSENT)
@needs_preload
@pytest.mark.parametrize("size, degree", [(3, 2), (40, 30)])
def test_every_allocation_failure_is_a_memory_error_that_leaks_nothing(size, degree):
    outcomes = run_sweep(SWEEP.format(size=size, degree=degree), (PYTHON_PACKAGES, TOOLKIT_SITE, MODULE_DIR))
    assert len(outcomes) >= 8  # two conversions, the value, the model, the function objects
    print(outcomes)
    assert [(k, kind) for k, kind, _ in outcomes if kind != "MemoryError"] == []
    assert [(k, leaked) for k, _, leaked in outcomes if leaked != 0] == []


# The numpy binding. First a threaded call from a fresh process, whose pool of threads
# starts then (the threads it keeps are not a leak, so blocks are not compared); then each
# call on its own, after one call without failures. A failure inside the C library's
# thread start refuses that thread (EAGAIN), and the threads there are share its rows:
# such a call succeeds, with the same numbers.
BINDING_SWEEP = """
import ctypes, gc, json, pickle
import numpy as np
from kestrine_harmonics import _kernel

heap = ctypes.CDLL(None)
heap.kestrine_heap_blocks_held.restype = ctypes.c_int64
heap.kestrine_heap_fail_nth_allocation.argtypes = [ctypes.c_int64]
heap.kestrine_heap_failure_pending.restype = ctypes.c_int

rng = np.random.default_rng(3)
wide = rng.uniform(-1e-6, 1e-6, (2, 71, 142))
C, S = wide[0, :, ::2], wide[1, :, ::2]  # strided: converted by copy
model = _kernel.Harmonics(C, S, 70, 70)
directions = rng.normal(size=(400, 6))[:, ::2]
positions = 1.5 * directions / np.linalg.norm(directions, axis=1)[:, None]
multipliers = rng.normal(size=(400, 3))
data = pickle.dumps(model)

def numbers(result):
    if isinstance(result, _kernel.Harmonics):
        result = result.potential(positions[:8])
    if isinstance(result, bytes):
        return result.hex()
    return [np.ascontiguousarray(r).tobytes().hex() for r in (result if isinstance(result, tuple) else (result,))]

calls = {
    "construct": lambda: _kernel.Harmonics(C, S, 70, 70),
    "acceleration on 4 threads": lambda: model.acceleration(positions, 4),
    "adjoint on 1 thread": lambda: model.adjoint(positions, multipliers, 1, True),
    "adjoint on 4 threads": lambda: model.adjoint(positions, multipliers, 4, True),
    "U, a, J on every CPU": lambda: model.potential_acceleration_jacobian(positions, 0),
    "pickle": lambda: pickle.dumps(model),
    "unpickle": lambda: pickle.loads(data),
}
report = {}
def sweep(name, call, expected, leaks_counted=True):
    outcomes = []
    result = None
    for k in range(1, 100000):
        gc.collect()
        held = heap.kestrine_heap_blocks_held()
        heap.kestrine_heap_fail_nth_allocation(k)
        try:
            result = call()
            outcome = "success"
        except BaseException as error:
            result, outcome = None, type(error).__name__
        failed = not heap.kestrine_heap_failure_pending()
        heap.kestrine_heap_fail_nth_allocation(0)
        if outcome == "success":
            assert numbers(result) == expected, (name, k)
        if not failed:
            assert outcome == "success", (name, outcome)
            break
        result = None
        gc.collect()
        outcomes.append((k, outcome, heap.kestrine_heap_blocks_held() - held if leaks_counted else 0))
    report[name] = outcomes

sweep("the first call on 4 threads", lambda: model.acceleration(positions, 4),
      numbers(model.acceleration(positions, 1)), leaks_counted=False)
for name, call in calls.items():
    sweep(name, call, numbers(call()))
print(json.dumps(report))
"""


@needs_preload
def test_the_numpy_binding_under_allocation_failures_raises_memory_error_and_leaks_nothing():
    report = run_sweep(BINDING_SWEEP, (PYTHON_PACKAGES, NUMPY_BINDING_DIR))
    for name, outcomes in report.items():
        assert len(outcomes) >= 3, name  # a conversion, an output array, a tuple at least
        assert [(k, kind) for k, kind, _ in outcomes if kind not in ("MemoryError", "success")] == [], name
        assert [(k, leaked) for k, _, leaked in outcomes if leaked != 0] == [], name
    # Starting the pool allocates (the pool, its list of threads, each one's state): the
    # first threaded call meets more failures than a call on a pool in place, even on two CPUs.
    assert len(report["the first call on 4 threads"]) >= len(report["acceleration on 4 threads"]) + 3
