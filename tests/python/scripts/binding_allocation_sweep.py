"""Allocation failures in each call of the numpy binding, with the k-th allocation failing,
for k = 1, 2, ... until the call succeeds, under the heap interposer (LD_PRELOAD): python
binding_allocation_sweep.py prints, per call, (k, outcome, heap blocks leaked) for every
failed attempt as JSON. First a threaded call from a fresh process, whose pool of threads
starts then (the threads it keeps are not a leak, so blocks are not compared); then each
call on its own, after one call without failures. A failure inside the C library's thread
start refuses that thread (EAGAIN), and the threads there share its rows: such a call
succeeds, with the same numbers."""

import ctypes
import gc
import json
import pickle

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


sweep(
    "the first call on 4 threads",
    lambda: model.acceleration(positions, 4),
    numbers(model.acceleration(positions, 1)),
    leaks_counted=False,
)
for name, call in calls.items():
    sweep(name, call, numbers(call()))
print(json.dumps(report))
