"""One acceleration_function call with the k-th allocation failing, for k = 1, 2, ... until
it succeeds, under the heap interposer (LD_PRELOAD): python allocation_sweep.py SIZE
DEGREE prints (k, outcome, heap blocks leaked) for every failed call as JSON."""

import ctypes
import gc
import json
import sys

import numpy as np

import kestrine_harmonics_native as native

heap = ctypes.CDLL(None)
heap.kestrine_heap_blocks_held.restype = ctypes.c_int64
heap.kestrine_heap_fail_nth_allocation.argtypes = [ctypes.c_int64]
heap.kestrine_heap_failure_pending.restype = ctypes.c_int

size, degree = int(sys.argv[1]), int(sys.argv[2])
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
