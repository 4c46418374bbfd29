"""One read of a field file with the k-th allocation failing, for k = 1, 2, ... until it
succeeds, under the heap interposer (LD_PRELOAD): python reader_allocation_sweep.py PATH
prints (k, outcome) for every failed read as JSON. A successful read must give the field
of the read before the sweep, bit for bit. The interposer fails allocations of the C heap:
zlib's and bzip2's state and windows, numpy's arrays, CPython's large objects and buffers
(its small objects come from its own arenas and are not reached)."""

import ctypes
import gc
import json
import sys
from pathlib import Path

import numpy as np

import kestrine_harmonics

heap = ctypes.CDLL(None)
heap.kestrine_heap_fail_nth_allocation.argtypes = [ctypes.c_int64]
heap.kestrine_heap_failure_pending.restype = ctypes.c_int

path = sys.argv[1]
read = kestrine_harmonics.read_shadr if ".tab" in Path(path).suffixes else kestrine_harmonics.read_icgem
expected = read(path)
gc.collect()

outcomes = []
for k in range(1, 100000):
    heap.kestrine_heap_fail_nth_allocation(k)
    try:
        field = read(path)
        outcome = "success"
    except BaseException as error:  # noqa: BLE001 - every kind of outcome is recorded
        outcome = type(error).__name__
    failed = not heap.kestrine_heap_failure_pending()
    heap.kestrine_heap_fail_nth_allocation(0)
    if not failed:
        assert outcome == "success", outcome
        for name in ("C", "S", "sigma_C", "sigma_S"):
            got, wanted = getattr(field, name), getattr(expected, name)
            assert (got is None and wanted is None) or np.array_equal(got.view(np.uint64), wanted.view(np.uint64)), name
        break
    outcomes.append((k, outcome))
    gc.collect()
print(json.dumps(outcomes))
