"""Every public entry point under allocation failures, from the one list of them
(entry_points.py), and that list against the public API that docs/api.rst declares.

Each entry's sweep runs in a child interpreter with the heap interposer preloaded
(scripts/entry_point_allocation_sweep.py), so that an abort or a crash fails that entry's
test instead of ending the run. Every failed allocation must give a MemoryError (or, for a
call through CasADi, the error CasADi makes of it, naming it), or a call that succeeds
with the numbers of a call without failures; the heap blocks held after a refused call
are those held before it, for entries that keep nothing by design.

The sweeps of the entries whose tests were collected run side by side, one child each, in
a pool of as many workers as the CPUs this process may use (fewer where the memory
available would not hold that many children); each test waits for its own entry's child.
A child's heap accounting is its own process's, so its outcomes do not depend on the
others running beside it.
"""

import json
import os
import re
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from entry_points import ENTRY_POINTS, EXEMPT, NUMPY_DATETIME, PACKAGE, public_names, resolved
from support import BUILD_DIR, REPOSITORY, SCRIPTS, child_environment

PRELOAD = BUILD_DIR / "preload" / "libkestrine_heap_preload.so"
ENTRIES = {entry.name: entry for entry in ENTRY_POINTS}
SWEEP_TIMEOUT = 600  # s, for one entry's child
# Room for one child: the largest peak resident size of a sweep measured (under 300 MB,
# CPython 3.12), twice over; the pool takes no more workers than half the memory available holds.
CHILD_MEMORY = 640 * 2**20  # bytes

# What libraries under the package give for an allocation of theirs that fails, where the
# package cannot make it a MemoryError: numpy's (and its ufunc libraries', pyerfa's)
# functions that return NULL without setting an exception, and CPython's documented error
# for a lock it cannot allocate. Accepted only where raised outside the package's files.
FOREIGN_OUTCOMES = [
    re.compile(r"SystemError: .*(returned NULL without setting an exception|error return without exception set)"),
    re.compile(r"RuntimeError: can't allocate lock at threading\.py:\d+$"),
]


def raised_outside_the_package(outcome):
    where = re.search(r" at ([\w.]+):\d+$", outcome)
    package_files = {path.name for path in (REPOSITORY / "python" / PACKAGE).rglob("*.py")}
    return where is not None and where.group(1) not in package_files


def names_a_numpy_callable(outcome):
    """Whether ``outcome`` is a SystemError of one of numpy's own compiled callables (a ufunc,
    np.where), which the package's lines call and which numpy 2.2 lets fail so."""
    named = re.match(r"SystemError: <(?:ufunc '(\w+)'|built-in function (\w+))> returned NULL", outcome)
    if named is None:
        return False
    if named.group(1):
        return isinstance(getattr(np, named.group(1), None), np.ufunc)
    return callable(getattr(np, named.group(2), None))  # np.where, np.concatenate: compiled in numpy


def accepted(entry, outcome):
    if outcome in ("MemoryError", "success") or any(re.match(pattern, outcome, re.DOTALL) for pattern in entry.errors):
        return True
    foreign = raised_outside_the_package(outcome) or names_a_numpy_callable(outcome)
    return foreign and any(pattern.match(outcome) for pattern in FOREIGN_OUTCOMES)


def memory_available():
    """The memory the kernel can give without swapping (MemAvailable), in bytes."""
    with open("/proc/meminfo", encoding="ascii") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("/proc/meminfo gives no MemAvailable")


def sweep_workers():
    """As many workers as the CPUs this process may use, and no more than half the memory
    available holds children of CHILD_MEMORY; one at least."""
    return max(1, min(len(os.sched_getaffinity(0)), memory_available() // 2 // CHILD_MEMORY))


class Sweeps:
    """The sweeps of ``names``, each in a child interpreter of its own under the heap
    interposer, started at once on a pool of ``workers`` threads, each thread driving one
    child at a time. A child that crashes, aborts or overruns SWEEP_TIMEOUT (then killed)
    fails only its entry's test, which gets it from :meth:`completed`."""

    def __init__(self, names, workers):
        self._lock = threading.Lock()
        self._running = set()
        self._closing = False
        self._pool = ThreadPoolExecutor(max_workers=workers, thread_name_prefix="sweep")
        self._results = {name: self._pool.submit(self._sweep, name) for name in names}

    def completed(self, name):
        """The child's subprocess.CompletedProcess for ``name``, once it has ended (its
        subprocess.TimeoutExpired raised if it overran)."""
        return self._results[name].result()

    def close(self):
        """Cancels the sweeps not started and kills the children running (a run stopped
        early), then waits for the workers."""
        self._pool.shutdown(wait=False, cancel_futures=True)
        with self._lock:
            self._closing = True
            for child in self._running:
                child.kill()
        self._pool.shutdown(wait=True)

    def _sweep(self, name):
        arguments = [sys.executable, str(SCRIPTS / "entry_point_allocation_sweep.py"), name]
        environment = child_environment(LD_PRELOAD=str(PRELOAD))
        with subprocess.Popen(arguments, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as child:
            with self._lock:
                self._running.add(child)
                if self._closing:
                    child.kill()
            try:
                stdout, stderr = child.communicate(timeout=SWEEP_TIMEOUT)
            except subprocess.TimeoutExpired as overrun:
                child.kill()
                overrun.stdout, overrun.stderr = child.communicate()
                raise
            finally:
                with self._lock:
                    self._running.discard(child)
        return subprocess.CompletedProcess(arguments, child.returncode, stdout, stderr)


@pytest.fixture(scope="module")
def sweeps(request):
    """The sweeps of the entries whose tests this run collected (after -k, say), started at
    the first of those tests."""
    test = test_each_entry_point_under_allocation_failures_raises_memory_error_and_never_aborts
    names = [item.callspec.params["name"] for item in request.session.items if getattr(item, "function", None) is test]
    pool = Sweeps(names, workers=min(len(names), sweep_workers()))
    yield pool
    pool.close()


def test_every_public_entry_point_is_swept_or_exempt_with_a_reason():
    listed = set(ENTRIES)
    assert len(listed) == len(ENTRY_POINTS), "an entry point listed twice"
    assert listed.isdisjoint(EXEMPT), "listed and exempt"
    assert all(reason for reason in EXEMPT.values())
    forgotten = [name for name in public_names() if name not in listed and name not in EXEMPT]
    assert forgotten == [], f"add each to entry_points.ENTRY_POINTS (or EXEMPT, with the reason): {forgotten}"


def test_every_listed_name_is_an_object_of_the_package_or_of_a_module_not_in_this_tree():
    # A name whose module exists must name something there: a renamed entry point is
    # listed again under its new name, not skipped.
    unknown = [name for name in [*ENTRIES, *EXEMPT] if not name.startswith(PACKAGE + ".") or resolved(name) is None]
    instance_attributes = {name for name in ENTRIES if resolved(name) is None}
    assert [name for name in unknown if name not in instance_attributes] == []
    for name in instance_attributes:  # held by instances alone: the class exists
        assert resolved(name.rsplit(".", 1)[0]) is not None, name


@pytest.mark.skipif(not PRELOAD.exists(), reason="the heap interposer is built with the modules")
@pytest.mark.parametrize(
    "name",
    [
        pytest.param(name, marks=pytest.mark.xfail(reason=entry.crashes, strict=entry.crashes != NUMPY_DATETIME))
        if entry.crashes
        else name
        for name, entry in ENTRIES.items()
    ],
)
def test_each_entry_point_under_allocation_failures_raises_memory_error_and_never_aborts(name, sweeps):
    completed = sweeps.completed(name)
    assert completed.returncode == 0, completed.stderr[-4000:]
    report = json.loads(completed.stdout)[name]
    if "skipped" in report:
        pytest.skip(report["skipped"])
    entry = ENTRIES[name]
    assert report["unraisable"] == []
    outcomes = report["outcomes"]
    assert len(outcomes) >= entry.allocations
    assert [(k, outcome) for k, outcome, _ in outcomes if not accepted(entry, outcome)] == []
    own = [
        (k, leaked) for k, outcome, leaked in outcomes if leaked != 0 and not any(p.match(outcome) for p in FOREIGN_OUTCOMES)
    ]
    assert own == []
