"""Malformed arguments at every Python entry point: acceleration_function, and the
evaluations of the function it returns through the toolkit's class (single inputs, four
lanes, the optimiser's batch).

Each batch of calls runs in a child interpreter, which reports the outcome of every call
(the exception type, or "ok"); a crash of the child fails the test and names the call it
was in. Only the exception types of the binding's contract may come out: TypeError for an
argument that does not convert, ValueError for an invalid model, position or batch,
MemoryError when memory runs out. The table pins the expected outcome of each case; the
seeded random sweep pins the allowed ones."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

from conftest import MODULE_DIR, PYTHON_PACKAGES, TOOLKIT_ABSENT, TOOLKIT_PYTHON, TOOLKIT_SITE

if not TOOLKIT_PYTHON:
    pytest.skip(TOOLKIT_ABSENT, allow_module_level=True)

ALLOWED = {"ok", "TypeError", "ValueError", "MemoryError"}

# Shared by both children: the case builders and the runner. Every case is (label,
# callable); the runner writes the label to stderr before the call, so that a crash is
# attributed.
PRELUDE = r'''
import json, math, sys, warnings
import numpy as np
import asset_asrl
from kestrine_harmonics_native import acceleration_function

warnings.simplefilter("ignore")
batch = asset_asrl.Solvers.evaluate_batch
outcomes = {}

def run(label, call):
    sys.stderr.write(label + "\n")
    sys.stderr.flush()
    try:
        call()
        outcomes[label] = "ok"
    except BaseException as error:
        outcomes[label] = type(error).__name__

class Index:
    def __init__(self, value): self.value = value
    def __index__(self): return self.value

class IndexRaising:
    def __index__(self): raise RuntimeError("no index")

class IntOnly:
    def __int__(self): return 2

class FloatSubclass(float):
    pass

def zeros(n=3, dtype=np.float64):
    return np.zeros((n, n), dtype=dtype)

def read_only(a):
    a = np.array(a)
    a.setflags(write=False)
    return a

def field(n=5):
    rng = np.random.default_rng(n)
    return rng.uniform(-1e-3, 1e-3, (n, n)), rng.uniform(-1e-3, 1e-3, (n, n))

good = acceleration_function(*field(), 4, 4)
'''

TABLE = r'''
C, S = field()
tiny = 5e-324
cases = {
    # shapes
    "C 0x0": ((np.zeros((0, 0)), S, 4, 4), "ValueError"),
    "C 1-D": ((np.zeros(5), S, 4, 4), "ValueError"),
    "C 3-D": ((np.zeros((5, 5, 1)), S, 4, 4), "TypeError"),
    "C 0-D": ((np.float64(1.0), S, 4, 4), "TypeError"),
    "C 5x6": ((np.zeros((5, 6)), S, 4, 4), "ValueError"),
    "S 6x5": ((C, np.zeros((6, 5)), 4, 4), "ValueError"),
    "rows equal to degree": ((C[:4, :4], S[:4, :4], 4, 4), "ValueError"),
    "empty list": (([], S, 4, 4), "ValueError"),
    "ragged list": (([[0.0] * 5] * 4 + [[0.0]], S, 4, 4), "TypeError"),
    "nested empty lists": (([[]], S, 4, 4), "ValueError"),
    # dtypes
    "int8": ((C.astype(np.int8), S, 4, 4), "ok"),
    "uint64": ((np.full((5, 5), 2**64 - 1, dtype=np.uint64), S, 4, 4), "ok"),
    "float16": ((C.astype(np.float16), S, 4, 4), "ok"),
    "float32": ((C.astype(np.float32), S, 4, 4), "ok"),
    "long double": ((C.astype(np.longdouble), S, 4, 4), "ok"),
    "long double too large": ((np.full((5, 5), np.longdouble("1e400")), S, 4, 4), "ValueError"),
    "bool": ((C > 0, S, 4, 4), "ok"),
    "complex128": ((C.astype(np.complex128), S, 4, 4), "TypeError"),
    "complex64 S": ((C, S.astype(np.complex64)), "TypeError"),
    "object floats": ((C.astype(object), S, 4, 4), "ok"),
    "object None": ((np.full((5, 5), None), S, 4, 4), "ValueError"),  # None becomes NaN
    "object complex": ((np.full((5, 5), 1j, dtype=object), S, 4, 4), "TypeError"),
    "text numbers": ((C.astype(str), S, 4, 4), "ok"),
    "text words": ((np.full((5, 5), "one"), S, 4, 4), "TypeError"),
    "bytes numbers": ((C.astype("S32"), S, 4, 4), "ok"),
    "datetime64": ((np.zeros((5, 5), dtype="datetime64[s]"), S, 4, 4), "ok"),  # numpy's cast
    "one-field structure": ((np.zeros((5, 5), dtype=[("a", "f8")]), S, 4, 4), "ok"),
    "two-field structure": ((np.zeros((5, 5), dtype=[("a", "f8"), ("b", "f8")]), S, 4, 4),
                            "TypeError"),
    "dict": (({}, S, 4, 4), "TypeError"),
    "string": (("C", S, 4, 4), "TypeError"),
    # memory orders and flags
    "Fortran order": ((np.asfortranarray(C), S, 4, 4), "ok"),
    "transposed": ((C.T, S.T, 4, 4), "ok"),
    "strided view": ((np.zeros((10, 10))[::2, ::2], S, 4, 4), "ok"),
    "negative strides": ((C[::-1, ::-1], S, 4, 4), "ok"),
    "read-only": ((read_only(C), read_only(S), 4, 4), "ok"),
    "broadcast": ((np.broadcast_to(0.0, (5, 5)), S, 4, 4), "ok"),
    "unaligned": ((np.frombuffer(b"\0" + bytes(200), dtype=np.float64, offset=1, count=25).reshape(5, 5), S, 4, 4), "ok"),
    "byte-swapped": ((C.astype(">f8"), S, 4, 4), "ok"),
    "matrix subclass": ((np.matrix(C), S, 4, 4), "ok"),
    "memoryview": ((memoryview(np.ascontiguousarray(C)), S, 4, 4), "ok"),
    # values
    "NaN in an unused row": ((np.where(np.eye(5, dtype=bool), np.nan, C)[:, :], S, 2, 0), "ValueError"),
    "+inf in S": ((C, np.full((5, 5), np.inf), 4, 4), "ValueError"),
    "-inf above the diagonal": ((np.triu(np.full((5, 5), -np.inf), 1) + np.tril(C), S, 4, 4), "ValueError"),
    "subnormals": ((np.full((5, 5), tiny), np.full((5, 5), -tiny), 4, 4), "ok"),
    "largest finite": ((np.full((5, 5), np.finfo(float).max), S, 4, 4), "ok"),
    "negative zero": ((np.full((5, 5), -0.0), S, 4, 4), "ok"),
    # degree and order
    "degree 2**31": ((C, S, 2**31, 4), "TypeError"),
    "degree 2**63": ((C, S, 2**63, 4), "TypeError"),
    "order 2**100": ((C, S, 4, 2**100), "TypeError"),
    "order -2**31 - 1": ((C, S, 4, -(2**31) - 1), "TypeError"),
    "degree 2**31 - 1": ((C, S, 2**31 - 1, 4), "ValueError"),
    "order -2**31": ((C, S, 4, -(2**31)), "ValueError"),
    "numpy int64 degree": ((C, S, np.int64(4), 4), "ok"),
    "numpy uint64 huge degree": ((C, S, np.uint64(2**64 - 1), 4), "TypeError"),
    "__index__ degree": ((C, S, Index(4), Index(3)), "ok"),
    "__index__ huge": ((C, S, Index(2**40), 4), "TypeError"),
    "__index__ raising": ((C, S, IndexRaising(), 4), "TypeError"),
    "__int__ only": ((C, S, 4, IntOnly()), "ok"),
    "float degree": ((C, S, 4.0, 4), "TypeError"),
    "float subclass order": ((C, S, 4, FloatSubclass(4.0)), "TypeError"),
    "NaN degree": ((C, S, math.nan, 4), "TypeError"),
    "bool order": ((C, S, 4, True), "ok"),
    "None order": ((C, S, 4, None), "TypeError"),
    "text degree": ((C, S, "4", 4), "TypeError"),
    # arity
    "no arguments": ((), "TypeError"),
    "three arguments": ((C, S, 4), "TypeError"),
    "five arguments": ((C, S, 4, 4, 4), "TypeError"),
}
expected = {}
for label, (arguments, outcome) in cases.items():
    run("acceleration_function: " + label, lambda a=arguments: acceleration_function(*a))
    expected["acceleration_function: " + label] = outcome
run("acceleration_function: keywords",
    lambda: acceleration_function(C=C, S=S, degree=4, order=4))
expected["acceleration_function: keywords"] = "TypeError"

p = np.array([0.3, -1.2, 0.8])
lam = np.array([1.0, -2.0, 0.5])
positions = {
    "origin": (np.zeros(3), "ValueError"),
    "negative zero": (np.array([-0.0, 0.0, -0.0]), "ValueError"),
    "NaN": (np.array([np.nan, 1.0, 0.0]), "ValueError"),
    "infinity": (np.array([0.0, -np.inf, 0.0]), "ValueError"),
    "r^2 overflowing": (np.array([1e200, 0.0, 0.0]), "ValueError"),
    "r^2 underflowing": (np.array([1e-170, 0.0, 0.0]), "ValueError"),
    "r^2 subnormal": (np.array([1e-160, 0.0, 0.0]), "ok"),
    "two elements": (np.zeros(2), "ValueError"),
    "four elements": (np.ones(4), "ValueError"),
    "2-D": (np.ones((3, 1)), "ok"),
    "3-D": (np.ones((3, 1, 1)), "TypeError"),
    "strided": (np.arange(6.0)[::2] + 1, "ok"),
    "read-only": (read_only(p), "ok"),
    "integers": (np.array([1, 2, 3]), "ok"),
    "text": (np.array(["1", "2", "3"]), "ok"),
    "None": (None, "TypeError"),
}
for label, (x, outcome) in positions.items():
    for method in ("compute", "jacobian"):
        name = f"{method}: {label}"
        run(name, lambda x=x, method=method: getattr(good, method)(x))
        expected[name] = outcome
    for method in ("adjointgradient", "adjointhessian", "computeall"):
        name = f"{method}: {label}"
        run(name, lambda x=x, method=method: getattr(good, method)(x, lam))
        expected[name] = outcome
    name = f"computeall, as multipliers: {label}"
    run(name, lambda x=x: good.computeall(p, x))
    expected[name] = {"ok": "ok", "ValueError": "ok"}.get(outcome, outcome) if label not in (
        "two elements", "four elements") else "ValueError"

lanes = np.tile(p, (4, 1))
for label, (X, outcome) in {
    "good": (lanes, "ok"),
    "lane 2 at the origin": (np.vstack([lanes[:2], np.zeros((1, 3)), lanes[3:]]), "ValueError"),
    "NaN in lane 3": (np.vstack([lanes[:3], [[np.nan, 0, 0]]]), "ValueError"),
    "three lanes": (lanes[:3], "ValueError"),
    "transposed": (lanes.T, "ValueError"),
    "Fortran order": (np.asfortranarray(lanes), "ok"),
    "1-D": (lanes.ravel(), "ValueError"),
}.items():
    for method in ("compute_lanes", "jacobian_lanes"):
        run(f"{method}: {label}", lambda X=X, method=method: getattr(good, method)(X))
        expected[f"{method}: {label}"] = outcome
    run(f"computeall_lanes: {label}", lambda X=X: good.computeall_lanes(X, lanes))
    expected[f"computeall_lanes: {label}"] = outcome

X = np.array([0.9, -0.6, 1.4, 7.0, -1.2, 0.3, 2.1])
L = np.ones(6)
I = np.array([[0, 1, 2], [4, 5, 6]])
R = np.array([[3, 4, 5], [0, 1, 2]])
for label, (arguments, outcome) in {
    "good": ((I, R), "ok"),
    "float indices": ((I.astype(float), R), "TypeError"),
    "wide integer": ((I + np.array([[0, 0, 2**32]]), R), "ValueError"),
    "negative row": ((I, -R), "ValueError"),
    "one column": ((I[:, :1], R[:, :1]), "ValueError"),
    "3-D indices": ((I[None], R), "ValueError"),
    "counts differ": ((I[:1], R), "ValueError"),
    "rows repeated": ((I, np.array([[0, 1, 2], [0, 1, 2]])), "ValueError"),
    "empty batch": ((np.zeros((0, 3), dtype=int), np.zeros((0, 3), dtype=int)), "ok"),
}.items():
    for operation in ("values", "values_adjoint_gradient_jacobian_hessian"):
        name = f"evaluate_batch {operation}: {label}"
        run(name, lambda a=arguments, o=operation: batch(good, X, L, a[0], a[1], o))
        expected[name] = outcome
for label, (kwargs, outcome) in {
    "threads 0": ({"threads": 0}, "ValueError"),
    "threads -1": ({"threads": -1}, "ValueError"),
    "threads 2**31": ({"threads": 2**31}, "TypeError"),
    "threads 2**31 - 1": ({"threads": 2**31 - 1}, "ok"),
    "unknown operation": ({"operation": "hessian"}, "ValueError"),
    "X too short for the indices": ({"X": X[:5]}, "ValueError"),
    "origin in X": ({"X": np.zeros(7)}, "ValueError"),
    "L too short": ({"L": L[:2], "operation": "values_adjoint_gradient"}, "ValueError"),
}.items():
    call = dict(f=good, X=X, L=L, input_index=I, multiplier_index=R, operation="values")
    call.update(kwargs)
    run("evaluate_batch: " + label, lambda c=call: batch(**c))
    expected["evaluate_batch: " + label] = outcome
print(json.dumps({"outcomes": outcomes, "expected": expected}))
'''

SWEEP = r'''
rng = np.random.default_rng({seed})
dtypes = [np.float64, np.float32, np.int32, np.int64, np.uint8, np.bool_, np.complex128,
          np.float16, np.longdouble, object, "U12"]
specials = [0.0, -0.0, np.nan, np.inf, -np.inf, 5e-324, 1.7976931348623157e308, 1e-170, 1e200]
integers = [0, 1, 2, 3, 4, 7, 12, -1, 2**31 - 1, 2**31, -(2**31), 2**63, 2**80, True]

def random_array():
    shape = tuple(int(k) for k in rng.integers(0, 8, size=rng.integers(0, 4)))
    a = rng.uniform(-1, 1, size=shape)
    if a.size and rng.random() < 0.3:
        a.flat[rng.integers(a.size)] = specials[rng.integers(len(specials))]
    dtype = dtypes[rng.integers(len(dtypes))]
    a = a.astype(dtype)
    if a.ndim == 2 and rng.random() < 0.3:
        a = np.asfortranarray(a)
    if a.ndim >= 1 and rng.random() < 0.2:
        a = a[::-1]
    if rng.random() < 0.2:
        a.setflags(write=False)
    return a.tolist() if rng.random() < 0.1 else a

def random_integer():
    value = integers[rng.integers(len(integers))]
    kind = rng.integers(5)
    if kind == 0: return Index(value)
    if kind == 1: return float(value)
    if kind == 2: return np.int64(value) if -(2**63) <= value < 2**63 else value
    return value

def random_position():
    a = rng.uniform(-3, 3, size=int(rng.integers(0, 6)))
    if a.size and rng.random() < 0.3:
        a[rng.integers(a.size)] = specials[rng.integers(len(specials))]
    return a

for case in range({count}):
    n = int(rng.integers(3, 9))
    if rng.random() < 0.5:
        arguments = [random_array(), random_array(), random_integer(), random_integer()]
    else:
        C, S = field(n)
        arguments = [C, S, int(rng.integers(-1, n + 1)), int(rng.integers(-1, n + 1))]
        arguments[int(rng.integers(4))] = (random_array() if rng.random() < 0.5 else random_integer())
    if rng.random() < 0.05:
        arguments = arguments[: int(rng.integers(0, 6))]
    run(f"acceleration_function {case}", lambda a=arguments: acceleration_function(*a))
    x, l = random_position(), random_position()
    method = ["compute", "jacobian", "adjointgradient", "adjointhessian", "computeall"][case % 5]
    run(f"{method} {case}", lambda: getattr(good, method)(x) if method in ("compute", "jacobian")
        else getattr(good, method)(x, l))
    X = rng.uniform(-2, 2, size=(4, int(rng.integers(2, 5))))
    if rng.random() < 0.3:
        X[rng.integers(4), rng.integers(X.shape[1])] = specials[rng.integers(len(specials))]
    run(f"computeall_lanes {case}", lambda: good.computeall_lanes(X, X))
    count = int(rng.integers(0, 4))
    I = rng.integers(-2, 12, size=(count, int(rng.integers(2, 4))))
    R = rng.permutation(12)[: I.size].reshape(I.shape) if rng.random() < 0.8 else I
    run(f"evaluate_batch {case}", lambda: batch(good, rng.uniform(-2, 2, 10), np.ones(12),
        I.astype(dtypes[rng.integers(len(dtypes))]) if rng.random() < 0.2 else I, R,
        "values_adjoint_gradient_jacobian_hessian", int(rng.integers(-1, 4))))
print(json.dumps({"outcomes": outcomes}))
'''


def run_child(script):
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(
        str(folder) for folder in (PYTHON_PACKAGES, TOOLKIT_SITE, MODULE_DIR)
    )
    completed = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(PRELUDE) + textwrap.dedent(script)],
        capture_output=True,
        text=True,
        timeout=600,
        env=environment,
    )
    last_call = completed.stderr.strip().splitlines()[-1:] if completed.stderr else []
    assert completed.returncode == 0, f"crashed in {last_call}: {completed.stderr[-3000:]}"
    return json.loads(completed.stdout)


def test_table_of_malformed_arguments():
    report = run_child(TABLE)
    outcomes, expected = report["outcomes"], report["expected"]
    assert set(outcomes.values()) <= ALLOWED
    assert {label: outcomes[label] for label in expected if outcomes[label] != expected[label]} == {}
    assert len(outcomes) >= 150


@pytest.mark.parametrize("seed", [1, 2])
def test_seeded_random_sweep(seed):
    outcomes = run_child(SWEEP.replace("{seed}", str(seed)).replace("{count}", "1500"))["outcomes"]
    assert len(outcomes) == 4 * 1500
    unexpected = {label: kind for label, kind in outcomes.items() if kind not in ALLOWED}
    assert unexpected == {}
    # The sweep reaches both sides of every entry point.
    for entry in ("acceleration_function", "compute", "computeall_lanes", "evaluate_batch"):
        kinds = {kind for label, kind in outcomes.items() if label.startswith(entry + " ")}
        assert "ok" in kinds and len(kinds) >= 2, (entry, kinds)
