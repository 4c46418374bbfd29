"""Allocation failures in each call of the numpy binding, with the k-th allocation failing,
for k = 1, 2, ... until the call succeeds, under the heap interposer (LD_PRELOAD): python
binding_allocation_sweep.py prints, per call, (k, outcome, heap blocks leaked) for every
failed attempt as JSON (the package's entry points built on these calls are swept by
entry_point_allocation_sweep.py). First a threaded call from a fresh process, whose pool of threads
starts then (the threads it keeps are not a leak, so blocks are not compared); then each
call on its own, after one call without failures. A failure inside the C library's thread
start refuses that thread (EAGAIN), and the threads there share its rows: such a call
succeeds, with the same numbers."""

import ctypes
import gc
import json
import pickle
import sys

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
angles = np.radians(np.linspace(-80.0, 80.0, 9))
latitudes = (np.sin(angles), np.cos(angles))
longitudes = (np.cos(2.0 * angles), np.sin(2.0 * angles))
point = _kernel.PointGravity(model, True, 1.0, 1.0, 1.0, 1.0)
state = np.concatenate([positions[0], [0.1, 0.7, 0.0], np.eye(6).ravel()])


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
    "third derivatives on 4 threads": lambda: model.third_derivatives(positions, 4, True),
    "pickle": lambda: pickle.dumps(model),
    "unpickle": lambda: pickle.loads(data),
    "grid on 4 threads": lambda: _kernel.grid(model, "acceleration", *latitudes, 1.2, *longitudes, True, 4),
    "grid order sums on 4 threads": lambda: _kernel.grid_order_sums(model, "potential", *latitudes, 1.2, 4),
    "one-position evaluator": lambda: _kernel.PointGravity(model, True, 1.0, 1.0, 1.0, 1.0).fast_methods()[1](positions[0]),
    "orbit right-hand side": lambda: _kernel.OrbitRightHandSide(point, 0.3, 0.1, 0.0).fast_methods()[0](0.5, state[:6]),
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


# The call that starts the pool (python binding_allocation_sweep.py grid: the grid's), and
# the same on one thread for its numbers.
first_calls = {
    "acceleration": (lambda: model.acceleration(positions, 4), lambda: model.acceleration(positions, 1)),
    "grid": (
        calls["grid on 4 threads"],
        lambda: _kernel.grid(model, "acceleration", *latitudes, 1.2, *longitudes, True, 1),
    ),
}
threaded, alone = first_calls[sys.argv[1] if len(sys.argv) > 1 else "acceleration"]
sweep("the first call on 4 threads", threaded, numbers(alone()), leaks_counted=False)
for name, call in calls.items():
    sweep(name, call, numbers(call()))
print(json.dumps(report))
