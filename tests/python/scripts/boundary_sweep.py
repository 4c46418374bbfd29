"""A seeded random sweep of malformed arguments: python boundary_sweep.py SEED COUNT prints
every call's outcome as JSON."""

import json

from boundary_cases import *  # noqa: F403

SEED, COUNT = int(sys.argv[1]), int(sys.argv[2])  # noqa: F405
rng = np.random.default_rng(SEED)
dtypes = [
    np.float64,
    np.float32,
    np.int32,
    np.int64,
    np.uint8,
    np.bool_,
    np.complex128,
    np.float16,
    np.longdouble,
    object,
    "U12",
]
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
    if kind == 0:
        return Index(value)
    if kind == 1:
        return float(value)
    if kind == 2:
        return np.int64(value) if -(2**63) <= value < 2**63 else value
    return value


def random_position():
    a = rng.uniform(-3, 3, size=int(rng.integers(0, 6)))
    if a.size and rng.random() < 0.3:
        a[rng.integers(a.size)] = specials[rng.integers(len(specials))]
    return a


for case in range(COUNT):
    n = int(rng.integers(3, 9))
    if rng.random() < 0.5:
        arguments = [random_array(), random_array(), random_integer(), random_integer()]
    else:
        C, S = field(n)
        arguments = [C, S, int(rng.integers(-1, n + 1)), int(rng.integers(-1, n + 1))]
        arguments[int(rng.integers(4))] = random_array() if rng.random() < 0.5 else random_integer()
    if rng.random() < 0.05:
        arguments = arguments[: int(rng.integers(0, 6))]
    run(f"acceleration_function {case}", lambda a=arguments: acceleration_function(*a))
    x, l = random_position(), random_position()
    method = ["compute", "jacobian", "adjointgradient", "adjointhessian", "computeall"][case % 5]
    run(
        f"{method} {case}",
        lambda: getattr(good, method)(x) if method in ("compute", "jacobian") else getattr(good, method)(x, l),
    )
    X = rng.uniform(-2, 2, size=(4, int(rng.integers(2, 5))))
    if rng.random() < 0.3:
        X[rng.integers(4), rng.integers(X.shape[1])] = specials[rng.integers(len(specials))]
    run(f"computeall_lanes {case}", lambda: good.computeall_lanes(X, X))
    count = int(rng.integers(0, 4))
    I = rng.integers(-2, 12, size=(count, int(rng.integers(2, 4))))
    R = rng.permutation(12)[: I.size].reshape(I.shape) if rng.random() < 0.8 else I
    run(
        f"evaluate_batch {case}",
        lambda: batch(
            good,
            rng.uniform(-2, 2, 10),
            np.ones(12),
            I.astype(dtypes[rng.integers(len(dtypes))]) if rng.random() < 0.2 else I,
            R,
            "values_adjoint_gradient_jacobian_hessian",
            int(rng.integers(-1, 4)),
        ),
    )
print(json.dumps({"outcomes": outcomes}))
