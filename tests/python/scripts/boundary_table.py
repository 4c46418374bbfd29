"""The table of malformed arguments: each case's outcome and the outcome it must have,
printed as JSON."""

import json
import math

from boundary_cases import *  # noqa: F403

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
    "two-field structure": ((np.zeros((5, 5), dtype=[("a", "f8"), ("b", "f8")]), S, 4, 4), "TypeError"),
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
run("acceleration_function: keywords", lambda: acceleration_function(C=C, S=S, degree=4, order=4))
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
    expected[name] = (
        {"ok": "ok", "ValueError": "ok"}.get(outcome, outcome)
        if label not in ("two elements", "four elements")
        else "ValueError"
    )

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
