"""Allocation failures in the package's entry points (entry_points.ENTRY_POINTS), with the
k-th allocation failing, for k = 1, 2, ... until the call succeeds, under the heap
interposer (LD_PRELOAD): python entry_point_allocation_sweep.py NAME... prints, per entry
named, {"skipped": why} or {"outcomes": [(k, outcome, heap blocks leaked), ...]} for every
attempt in which the failure fired, with the exceptions raised where nobody could catch
them ("unraisable": in a __del__, say), as JSON. Each call runs twice without failures first
(its checks, caches and compiled models are built then, and its numbers kept); a call
that succeeds under a failure (one absorbed, as a thread the C library could not start)
must give those numbers. Blocks are counted only for entries that keep nothing by design
(EntryPoint.leaks empty); the others report 0."""

import ctypes
import gc
import json
import sys
import tempfile
import traceback
import warnings
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from entry_points import ENTRY_POINTS, complete_samples, resolved, samples  # noqa: E402

heap = ctypes.CDLL(None)
heap.kestrine_heap_blocks_held.restype = ctypes.c_int64
heap.kestrine_heap_fail_nth_allocation.argtypes = [ctypes.c_int64]
heap.kestrine_heap_failure_pending.restype = ctypes.c_int


def numbers(result):
    """The bytes of every number of ``result`` (an array, a number or a tuple of them)."""
    parts = result if isinstance(result, tuple) else (result,)
    return [np.ascontiguousarray(np.asarray(part, dtype=float)).tobytes().hex() for part in parts]


def outcome_of(error):
    """The error's type, and for any but a MemoryError its message and where it arose."""
    if isinstance(error, MemoryError):
        return "MemoryError"
    frames = traceback.extract_tb(error.__traceback__)
    where = f" at {Path(frames[-1].filename).name}:{frames[-1].lineno}" if frames else ""
    return f"{type(error).__name__}: {error}{where}"[:400]


class Failures:
    """Arms the heap interposer to fail the k-th allocation: from the start of the call,
    or from the entry into the package's function ``within`` (the first in the call) to
    its return."""

    def __init__(self, within):
        self.k, self.fired, self.within = 0, False, within
        if within:
            owner_name, attribute = within.rsplit(".", 1)
            owner, original = resolved(owner_name), getattr(resolved(owner_name), attribute)

            def armed(*arguments, **keywords):
                if self.k == 0:
                    return original(*arguments, **keywords)
                k, self.k = self.k, 0
                self.arm(k)
                try:
                    return original(*arguments, **keywords)
                finally:
                    self.disarm()

            setattr(owner, attribute, armed)

    def arm(self, k):
        heap.kestrine_heap_fail_nth_allocation(k)

    def disarm(self):
        self.fired |= not heap.kestrine_heap_failure_pending()
        heap.kestrine_heap_fail_nth_allocation(0)

    def run(self, call, k):
        """call() with the k-th allocation failing: (its result or None, its outcome,
        whether the failure fired)."""
        self.fired = False
        if self.within:
            self.k = k
        else:
            self.arm(k)
        try:
            result, outcome = call(), "success"
        except BaseException as error:  # noqa: BLE001 - every outcome is reported, none hidden
            result, outcome = None, outcome_of(error)
        finally:
            if self.within:
                self.k = 0
            else:
                self.disarm()
        return result, outcome, self.fired


def sweep(entry, call, count_leaks):
    expected = numbers(call())
    assert numbers(call()) == expected, entry.name
    failures = Failures(entry.within)
    outcomes = []
    for k in range(1, 1000000):
        gc.collect()
        held = heap.kestrine_heap_blocks_held()
        result, outcome, failed = failures.run(call, k)
        if outcome == "success":
            assert numbers(result) == expected, (entry.name, k)
        if not failed:
            assert outcome == "success", (entry.name, outcome)
            return outcomes
        result = None
        gc.collect()
        outcomes.append((k, outcome, heap.kestrine_heap_blocks_held() - held if count_leaks else 0))
    raise AssertionError(f"{entry.name}: no call succeeded")


def main(names):
    warnings.simplefilter("error")  # a warning the sweep does not expect is a failure
    # An exception nobody can catch (in a __del__, a callback of the garbage collector) is
    # reported with the entry that raised it.
    unraisable = []
    sys.unraisablehook = lambda raised: unraisable.append(
        f"{raised.exc_type.__name__}: {raised.exc_value} in {raised.object!r}"
    )
    entries = {entry.name: entry for entry in ENTRY_POINTS}
    report = {}
    with tempfile.TemporaryDirectory() as folder:
        arguments = complete_samples(samples(Path(folder)))
        for name in names:
            entry = entries[name]
            missing = entry.missing
            if missing:
                report[name] = {"skipped": missing}
                continue
            print(f"sweeping {name}", file=sys.stderr, flush=True)  # the last one named is the one that crashed
            call = entry.call(resolved(name), arguments)
            report[name] = {"outcomes": sweep(entry, call, count_leaks=not entry.leaks), "unraisable": unraisable[:]}
            unraisable.clear()
    print(json.dumps(report))


if __name__ == "__main__":
    main(sys.argv[1:])
