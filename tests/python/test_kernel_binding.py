"""The compiled kernel over numpy arrays, kestrine_harmonics._kernel: the toolkit function's
numbers bit for bit, whatever the grouping of rows into fours, blocks and threads, the
worked single-term examples, refusals by row, the shapes and kinds of input it takes and
gives, the threads it starts and the rule that counts them (threads_for), and Ctrl-C during a
long evaluation."""

import math
import os
import pickle
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

from support import TOOLKIT_ABSENT, TOOLKIT_PYTHON, bits, child_environment, random_coefficients, random_positions

_kernel = pytest.importorskip("kestrine_harmonics._kernel")

# 103 rows: 25 groups of four and a remainder of three, at radii 1.05 to 3.
COUNT = 103


@pytest.fixture(scope="module")
def model():
    C, S = random_coefficients(20, seed=3)
    return _kernel.Harmonics(C, S, 20, 15)


POSITIONS = random_positions(COUNT, seed=5)
MULTIPLIERS = np.random.default_rng(6).normal(size=(COUNT, 3))


def evaluations(model, positions, threads, multipliers=None):
    """Every result of every entry point, flattened into one list of arrays."""
    multipliers = MULTIPLIERS[: len(positions)] if multipliers is None else multipliers
    return [
        model.potential(positions, threads),
        model.acceleration(positions, threads),
        model.jacobian(positions, threads),
        *model.potential_acceleration_jacobian(positions, threads),
        *model.adjoint(positions, multipliers, threads),
        model.third_derivatives(positions, threads),
    ]


@pytest.mark.skipif(not TOOLKIT_PYTHON, reason=TOOLKIT_ABSENT)
@pytest.mark.parametrize("threads", [1, 3, 0])
def test_every_number_is_the_toolkit_functions(model, threads):
    from kestrine_harmonics_native import acceleration_function

    C, S = random_coefficients(20, seed=3)
    function = acceleration_function(C, S, 20, 15)
    a = model.acceleration(POSITIONS, threads)
    J = model.jacobian(POSITIONS, threads)
    _, aj, J2 = model.potential_acceleration_jacobian(POSITIONS, threads)
    g, H = model.adjoint(POSITIONS, MULTIPLIERS, threads)
    for i, (x, lam) in enumerate(zip(POSITIONS, MULTIPLIERS)):
        expected_f, expected_J, expected_g, expected_H = function.computeall(x, lam)
        assert np.array_equal(bits(a[i]), bits(function.compute(x))), i
        assert np.array_equal(bits(aj[i]), bits(function.compute(x))), i
        assert np.array_equal(bits(aj[i]), bits(expected_f)), i
        assert np.array_equal(bits(J[i]), bits(function.jacobian(x))), i
        assert np.array_equal(bits(J2[i]), bits(function.jacobian(x))), i
        assert np.array_equal(bits(J[i]), bits(expected_J)), i
        assert np.array_equal(bits(g[i]), bits(expected_g)), i
        assert np.array_equal(bits(H[i]), bits(expected_H)), i
        assert np.array_equal(bits(g[i]), bits(function.adjointgradient(x, lam))), i
        assert np.array_equal(bits(H[i]), bits(function.adjointhessian(x, lam))), i


@pytest.mark.parametrize("threads", [2, 5, 8, 0])
def test_rows_give_the_same_bits_alone_in_groups_and_on_threads(model, threads):
    one_thread = evaluations(model, POSITIONS, 1)
    for expected, actual in zip(one_thread, evaluations(model, POSITIONS, threads)):
        assert np.array_equal(bits(actual), bits(expected))
    for i in (0, 3, 4, 99, 102):  # in a group, at its edges, in the remainder
        alone = evaluations(model, POSITIONS[i : i + 1], 1, MULTIPLIERS[i : i + 1])
        for expected, actual in zip(one_thread, alone):
            assert np.array_equal(bits(actual[0]), bits(expected[i])), i


@pytest.fixture(scope="module")
def degree_70():
    """A model whose blocks are 52 rows: 2003 rows are 39 blocks, the last one short."""
    C, S = random_coefficients(70, seed=9)
    return _kernel.Harmonics(C, S, 70, 70)


def test_blocks_of_rows_give_the_same_bits_on_any_number_of_threads(degree_70):
    positions = random_positions(2003, seed=10)
    multipliers = np.random.default_rng(11).normal(size=(2003, 3))
    one_thread = evaluations(degree_70, positions, 1, multipliers)
    for threads in (2, 3, 7, 16, 0, 10**6):
        for expected, actual in zip(one_thread, evaluations(degree_70, positions, threads, multipliers)):
            assert np.array_equal(bits(actual), bits(expected)), threads


def threads_seen_during(call):
    """The most threads this process had while `call()` ran on a thread of its own."""
    most = 0
    worker = threading.Thread(target=call)
    worker.start()
    while worker.is_alive():
        most = max(most, len(os.listdir("/proc/self/task")))
    worker.join()
    return most


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts threads in /proc")
def test_threads_are_capped_at_the_usable_cpus_and_the_blocks(degree_70):
    """threads=10**6 on 40,000 rows starts no more threads than the CPUs the process may run
    on, and threads=0 takes that many; with fewer blocks than CPUs, one thread per block."""
    usable = len(os.sched_getaffinity(0))
    baseline = len(os.listdir("/proc/self/task")) + 1  # and the caller's thread
    rows = random_positions(40_000, seed=12)
    assert threads_seen_during(lambda: degree_70.acceleration(rows, 10**6)) <= baseline + usable - 1
    assert threads_seen_during(lambda: degree_70.acceleration(rows, 0)) <= baseline + usable - 1
    assert threads_seen_during(lambda: degree_70.acceleration(rows[:104], 10**6)) <= baseline + 1


USABLE = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()


@pytest.mark.parametrize(
    "threads, tasks, expected",
    [
        (1, 1000, 1),
        (0, 1000, min(USABLE, 1000)),
        (0, None, USABLE),
        (2, 1000, min(USABLE, 2)),
        (3, 2, min(USABLE, 2)),
        (0, 1, 1),
        (0, 0, 1),
        (USABLE + 1, None, USABLE),
        (2**31 - 1, 10**6, min(USABLE, 10**6)),
        (np.int64(2), 10, min(USABLE, 2)),
        (np.uint8(0), 10, min(USABLE, 10)),
    ],
)
def test_threads_for_is_every_usable_cpu_for_0_and_never_more_than_the_cpus_or_the_tasks(threads, tasks, expected):
    assert _kernel.threads_for(threads, tasks) == expected
    assert _kernel.threads_for(expected, tasks) == expected  # its answer, asked again, is the same


@pytest.mark.parametrize(
    "threads, error, message",
    [
        (2.5, TypeError, "threads must be an integer, not float 2.5"),
        (np.float64(2.0), TypeError, f"threads must be an integer, not float64 {np.float64(2.0)!r}"),
        ("2", TypeError, "threads must be an integer, not str '2'"),
        (None, TypeError, "threads must be an integer, not NoneType None"),
        (True, TypeError, "threads must be an integer (0 for every usable CPU), not True"),
        (np.bool_(False), TypeError, f"threads must be an integer (0 for every usable CPU), not {np.bool_(False)!r}"),
        (-1, ValueError, "threads must be 0 (every usable CPU) or a positive number of threads, not -1"),
        (np.int32(-3), ValueError, "threads must be 0 (every usable CPU) or a positive number of threads, not -3"),
        (-(10**30), ValueError, f"threads must be 0 (every usable CPU) or a positive number of threads, not {-(10**30)}"),
        (2**31, ValueError, "threads 2147483648 is above the largest count the kernel takes, 2147483647"),
        (10**30, ValueError, f"threads {10**30} is above the largest count the kernel takes, 2147483647"),
    ],
)
def test_threads_for_refuses_what_is_not_a_count_in_the_packages_words(threads, error, message):
    with pytest.raises(error, match=f"^{re.escape(message)}$"):
        _kernel.threads_for(threads, 100)


def test_threads_for_takes_an_integer_or_none_for_the_tasks():
    with pytest.raises(TypeError, match=r"^tasks must be an integer or None, not float 2\.5$"):
        _kernel.threads_for(1, 2.5)


ONE_CPU = r"""
import os, threading
import numpy as np
from kestrine_harmonics import _kernel

os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
rng = np.random.default_rng(2)
C, S = rng.uniform(-1e-6, 1e-6, (2, 71, 71))
model = _kernel.Harmonics(C, S, 70, 70)
rows = np.tile([[1.2, 0.1, 0.4]], (40_000, 1))
baseline = len(os.listdir("/proc/self/task"))
worker = threading.Thread(target=lambda: model.acceleration(rows, 0))
worker.start()
most = 0
while worker.is_alive():
    most = max(most, len(os.listdir("/proc/self/task")))
worker.join()
print(most - baseline)
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts threads in /proc")
def test_threads_0_takes_the_cpus_the_process_may_run_on():
    """Under an affinity mask of one CPU (as taskset gives), threads=0 starts no thread
    beyond the caller's; before, it took every CPU of the machine."""
    child = run_child(ONE_CPU)
    out, err = child.communicate(timeout=120)
    assert child.returncode == 0, err[-2000:]
    assert int(out) <= 1  # the thread that calls


KEPT_AND_FORKED = r"""
import os
import numpy as np
from kestrine_harmonics import _kernel

rng = np.random.default_rng(2)
C, S = rng.uniform(-1e-6, 1e-6, (2, 71, 71))
model = _kernel.Harmonics(C, S, 70, 70)
directions = rng.normal(size=(4000, 3))
rows = 1.3 * directions / np.linalg.norm(directions, axis=1)[:, None]
threads = lambda: len(os.listdir("/proc/self/task"))
before = threads()  # the interpreter's and numpy's own
first = model.acceleration(rows, 4)
after_first = threads() - before
second = model.acceleration(rows, 4)
after_second = threads() - before
pid = os.fork()
if pid == 0:
    in_child = model.acceleration(rows, 4)
    os._exit(0 if np.array_equal(in_child.view(np.uint64), first.view(np.uint64)) else 3)
status = os.waitpid(pid, 0)[1]
same = np.array_equal(first.view(np.uint64), second.view(np.uint64))
print(after_first, after_second, os.waitstatus_to_exitcode(status), same)
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts threads in /proc")
def test_threads_are_kept_between_calls_and_made_anew_in_a_forked_child():
    """The helpers of a call stay for the next one (no thread is started then), and a child
    made by fork(), which has none of them, gets its own, with the same bits."""
    child = run_child(KEPT_AND_FORKED)
    out, err = child.communicate(timeout=120)
    assert child.returncode == 0, err[-2000:]
    helpers = min(4, len(os.sched_getaffinity(0))) - 1
    assert out.split() == [str(helpers), str(helpers), "0", "True"]


def single_term(kind, n, m, degree, order):
    C, S = np.zeros((2, degree + 1, degree + 1))
    {"C": C, "S": S}[kind][n, m] = 1.0
    return _kernel.Harmonics(C, S, degree, order)


def test_zonal_term_worked_example():
    """C(2, 0) = 1: U = sqrt(5) (3 z^2 / r^2 - 1) / (2 r^3), at (0, 0, 2) with l = (0, 0, 1)."""
    model = single_term("C", 2, 0, 2, 0)
    x, lam = np.array([[0.0, 0.0, 2.0]]), np.array([[0.0, 0.0, 1.0]])
    assert model.potential(x)[0] == pytest.approx(0.2795084971874737, rel=1e-15)
    f, J = model.acceleration(x), model.jacobian(x)
    g, H = model.adjoint(x, lam)
    np.testing.assert_allclose(f[0], [0.0, 0.0, -0.4192627457812106], rtol=1e-15, atol=1e-16)
    np.testing.assert_allclose(
        J[0], np.diag([-0.4192627457812106, -0.4192627457812106, 0.8385254915624212]), rtol=1e-15, atol=1e-16
    )
    np.testing.assert_allclose(g[0], [0.0, 0.0, 0.8385254915624212], rtol=1e-15, atol=1e-16)
    np.testing.assert_allclose(
        H[0], np.diag([1.0481568644530266, 1.0481568644530266, -2.096313728906053]), rtol=1e-15, atol=1e-16
    )


def test_tesseral_term_worked_example():
    """S(2, 1) = 1: U = sqrt(15) y z / r^5, at (1, 0, 1) with l = (0, 1, 0)."""
    model = single_term("S", 2, 1, 2, 2)
    x, lam = np.array([[1.0, 0.0, 1.0]]), np.array([[0.0, 1.0, 0.0]])
    assert model.potential(x)[0] == 0.0
    f, J = model.acceleration(x), model.jacobian(x)
    g, H = model.adjoint(x, lam)
    root30 = math.sqrt(30.0)
    np.testing.assert_allclose(f[0], [0.0, root30 / 8, 0.0], rtol=1e-15, atol=1e-16)
    expected_J = np.array([[0, -5, 0], [-5, 0, -3], [0, -3, 0]]) * root30 / 16
    np.testing.assert_allclose(J[0], expected_J, rtol=1e-15, atol=1e-16)
    np.testing.assert_allclose(g[0], [-5 * root30 / 16, 0.0, -3 * root30 / 16], rtol=1e-15, atol=1e-16)
    expected_H = np.array([[25 / 32, 0, 25 / 32], [0, -15 / 16, 0], [25 / 32, 0, 5 / 32]]) * root30
    np.testing.assert_allclose(H[0], expected_H, rtol=1e-15, atol=1e-16)


def test_acceleration_is_the_gradient_of_the_potential(model):
    x = POSITIONS[:8]
    step = 1e-5
    differences = np.stack(
        [(model.potential(x + step * e) - model.potential(x - step * e)) / (2 * step) for e in np.eye(3)], axis=1
    )
    np.testing.assert_allclose(differences, model.acceleration(x), rtol=1e-7, atol=1e-9)


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize(
    "refused, bad",
    [([6], [0.0, 0.0, 0.0]), ([6, 90], [0.0, -0.0, 0.0]), ([101], [np.nan, 1.0, 1.0]), ([40], [1e200, 0.0, 0.0])],
    ids=["origin", "two refused rows", "NaN in the remainder", "r^2 overflows"],
)
def test_refused_rows_are_named_lowest_first(model, refused, bad, threads):
    positions = POSITIONS.copy()
    positions[refused] = bad
    for entry in (
        lambda: model.potential(positions, threads),
        lambda: model.acceleration(positions, threads),
        lambda: model.jacobian(positions, threads),
        lambda: model.potential_acceleration_jacobian(positions, threads),
        lambda: model.adjoint(positions, MULTIPLIERS, threads),
        lambda: model.third_derivatives(positions, threads),
    ):
        with pytest.raises(ValueError, match=rf"^Non-finite or zero harmonic radius at row {refused[0]}$"):
            entry()


# Positions for the third derivatives: the random rows, and rows on an axis, with signed
# zeros, near the reference sphere and far out (the central term's powers of r at the edges
# of their range).
THIRD_DERIVATIVE_POSITIONS = np.vstack(
    [
        POSITIONS[:13],
        [[0.0, 0.0, 1.5], [-0.0, 0.0, -2.0], [0.0, -0.0, 1.0], [1.0, 0.0, 0.0], [-0.0, 1.01, -0.0]],
        [[1e-3, 2e-3, 1.02], [1e60, -2e60, 3e60], [0.3, -1e-12, 1.1]],
    ]
)


def unit_multiplier_hessians(model, positions, threads, total):
    """H(lambda = e_j) of adjoint at each position for j = 0, 1, 2, as T[i, j, m, q]: the three
    unit multipliers of a position on three rows of one adjoint call."""
    count = len(positions)
    _, H = model.adjoint(np.repeat(positions, 3, axis=0), np.tile(np.eye(3), (count, 1)), threads, total)
    return H.reshape(count, 3, 3, 3)


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("total", [False, True])
def test_third_derivatives_are_adjoints_hessians_of_the_unit_multipliers(model, threads, total):
    T = model.third_derivatives(THIRD_DERIVATIVE_POSITIONS, threads, total)
    assert T.shape == (len(THIRD_DERIVATIVE_POSITIONS), 3, 3, 3)
    expected = unit_multiplier_hessians(model, THIRD_DERIVATIVE_POSITIONS, threads, total)
    for i in range(len(THIRD_DERIVATIVE_POSITIONS)):
        assert np.array_equal(bits(T[i]), bits(expected[i])), i
    assert not np.array_equal(bits(T), bits(model.third_derivatives(THIRD_DERIVATIVE_POSITIONS, threads, not total)))


@pytest.mark.parametrize("total", [False, True])
def test_third_derivatives_refuse_the_lowest_refused_row_and_keep_the_others_bits(model, total):
    positions = THIRD_DERIVATIVE_POSITIONS.copy()
    positions[[9, 17]] = [[0.0, -0.0, 0.0], [np.inf, 0.0, 0.0]]
    with pytest.raises(ValueError, match=r"^Non-finite or zero harmonic radius at row 9$"):
        model.third_derivatives(positions, 1, total)
    accepted = np.delete(positions, [9, 17], axis=0)
    T = model.third_derivatives(accepted, 1, total)
    assert np.array_equal(bits(T), bits(unit_multiplier_hessians(model, accepted, 1, total)))


def test_third_derivatives_are_symmetric(model):
    T = model.third_derivatives(THIRD_DERIVATIVE_POSITIONS)
    # The harmonic tensor: every permutation of (j, m, q) reads the same jet coefficient.
    for axes in [(0, 2, 1), (1, 0, 2), (1, 2, 0), (2, 0, 1), (2, 1, 0)]:
        assert np.array_equal(bits(np.transpose(T, (0, *(a + 1 for a in axes)))), bits(T)), axes
    # With the central term: exactly symmetric in (m, q), where the products of coordinates
    # are rounded alike; across j to rounding, as d^3 (1/r) is.
    total = model.third_derivatives(THIRD_DERIVATIVE_POSITIONS, total=True)
    assert np.array_equal(bits(np.transpose(total, (0, 1, 3, 2))), bits(total))
    scale = np.abs(total).max(axis=(1, 2, 3))[:, None, None, None]
    np.testing.assert_allclose(np.transpose(total, (0, 2, 1, 3)) / scale, total / scale, rtol=0, atol=1e-14)


def test_empty_batches_and_any_memory_layout(model):
    empty = np.zeros((0, 3))
    shapes = [result.shape for result in evaluations(model, empty, 4)]
    assert shapes == [(0,), (0, 3), (0, 3, 3), (0,), (0, 3), (0, 3, 3), (0, 3), (0, 3, 3), (0, 3, 3, 3)]
    contiguous = evaluations(model, POSITIONS[:12], 1)
    strided = np.zeros((12, 6))
    strided[:, ::2] = POSITIONS[:12]
    for layout in (np.asfortranarray(POSITIONS[:12]), strided[:, ::2]):
        for expected, actual in zip(contiguous, evaluations(model, layout, 1)):
            assert np.array_equal(bits(actual), bits(expected))


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda m: m.acceleration(np.zeros((4, 2))), r"positions must be a \(k, 3\) array, not of shape \(4, 2\)"),
        (lambda m: m.potential(np.ones(3)), r"positions must be a \(k, 3\) array, not of shape \(3,\)"),
        (
            lambda m: m.third_derivatives(np.ones((4, 2))),
            r"positions must be a \(k, 3\) array, not of shape \(4, 2\)",
        ),
        (lambda m: m.third_derivatives(np.ones((4, 3)), -1), "threads must be 0"),
        (
            lambda m: m.adjoint(np.ones((4, 3)), np.ones((5, 3))),
            r"multipliers of shape \(5, 3\) for positions of shape \(4, 3\)",
        ),
        (lambda m: m.acceleration(np.ones((4, 3)), -1), "threads must be 0"),
        (lambda m: m.acceleration(np.ones((4, 3)), -(10**30)), "threads must be 0"),
        (lambda m: m.adjoint(np.ones((9, 3)), NAN_AT_ROW_7), "^multipliers at row 7 are not finite"),
        (lambda m: m.adjoint(np.ones((9, 3)), INFINITY_AT_ROW_5), "^multipliers at row 5 are not finite"),
    ],
    ids=[
        "two columns",
        "one position",
        "third derivatives of two columns",
        "third derivatives, negative threads",
        "multiplier rows",
        "negative threads",
        "very negative threads",
        "NaN multiplier",
        "infinite multiplier",
    ],
)
def test_shapes_it_cannot_take_are_refused(model, call, message):
    with pytest.raises(ValueError, match=message):
        call(model)


NAN_AT_ROW_7 = np.ones((9, 3))
NAN_AT_ROW_7[7, 2] = np.nan
INFINITY_AT_ROW_5 = np.ones((9, 3))
INFINITY_AT_ROW_5[[5, 8], 0] = -np.inf

COEFFICIENTS = random_coefficients(4, seed=1)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda m: m.acceleration(POSITIONS + 1e-9j), r"^positions must be real numbers, not complex \(dtype complex128\)"),
        (
            lambda m: m.potential(POSITIONS.astype(np.complex64)),
            r"^positions must be real numbers, not complex \(dtype complex64\)",
        ),
        (lambda m: m.jacobian([[1.5, 0, 1j]]), r"^positions must be real numbers, not complex \(dtype complex128\)"),
        (lambda m: m.adjoint(POSITIONS, MULTIPLIERS * 1j), r"^multipliers must be real numbers, not complex"),
        (lambda m: _kernel.Harmonics(COEFFICIENTS[0] + 0j, COEFFICIENTS[1], 4, 4), r"^C must be real numbers, not complex"),
        (lambda m: m.acceleration(POSITIONS, 2.5), r"^threads must be an integer \(0 for every usable CPU\), not float$"),
        (lambda m: m.acceleration(POSITIONS, "4"), r"^threads must be an integer \(0 for every usable CPU\), not str$"),
    ],
    ids=["complex128", "complex64", "complex in a list", "complex multipliers", "complex C", "threads=2.5", "threads='4'"],
)
def test_inputs_of_the_wrong_kind_are_type_errors_that_say_so(model, call, message):
    with pytest.raises(TypeError, match=message):
        call(model)


def test_threads_take_any_integer(model):
    expected = model.acceleration(POSITIONS)
    for threads in (np.int64(3), True, 10**30):
        assert np.array_equal(bits(model.acceleration(POSITIONS, threads)), bits(expected))


def test_invalid_models_keep_the_kernels_message():
    with pytest.raises(ValueError, match="^Invalid spherical-harmonic coefficients or degree/order$"):
        _kernel.Harmonics(np.zeros((3, 3)), np.zeros((3, 3)), 2, 3)


def run_child(script, timeout=120, **popen):
    """A fresh interpreter (the installed package) running `script`."""
    environment = child_environment()
    return subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(script)],
        env=environment,
        text=True,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        **popen,
    )


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_model_pickles_by_value_in_every_protocol(model, protocol):
    copy = pickle.loads(pickle.dumps(model, protocol=protocol))
    assert (copy.degree, copy.order) == (20, 15)
    for expected, actual in zip(evaluations(model, POSITIONS, 1), evaluations(copy, POSITIONS, 1)):
        assert np.array_equal(bits(actual), bits(expected))


UNINITIALISED = r"""
import pickle, sys
import numpy as np
from kestrine_harmonics import _kernel

C = np.zeros((5, 5))
made_bare = [
    ("the 40-byte pickle", lambda: pickle.loads(b"\x80\x02ckestrine_harmonics._kernel\nHarmonics\n)\x81.")),
    ("__new__", lambda: _kernel.Harmonics.__new__(_kernel.Harmonics)),
]
def failed_setstate():
    bare = _kernel.Harmonics.__new__(_kernel.Harmonics)
    try:
        bare.__setstate__((C, C, 2, 7))
    except ValueError:
        return bare
made_bare.append(("a failed __setstate__", failed_setstate))
x, lam = np.ones((4, 3)), np.ones((4, 3))
methods = {
    "degree": lambda h: h.degree, "order": lambda h: h.order, "potential": lambda h: h.potential(x),
    "acceleration": lambda h: h.acceleration(x, 4), "jacobian": lambda h: h.jacobian(x),
    "potential_acceleration_jacobian": lambda h: h.potential_acceleration_jacobian(x),
    "adjoint": lambda h: h.adjoint(x, lam), "third_derivatives": lambda h: h.third_derivatives(x),
    "pickle": lambda h: pickle.dumps(h),
    "unbound on another type": lambda h: _kernel.Harmonics.potential(object(), x),
    "PointGravity": lambda h: _kernel.PointGravity(h, True, 1.0, 1.0, 1.0, 1.0).fast_methods()[0](x[0]),
    "grid": lambda h: _kernel.grid(h, "potential", [0.0], [1.0], 1.0, [1.0], [0.0], threads=2),
    "grid_order_sums": lambda h: _kernel.grid_order_sums(h, "potential", [0.0], [1.0], 1.0),
}
try:
    from kestrine_harmonics import _jax_ffi
    methods["_jax_ffi.register"] = lambda h: _jax_ffi.register(h)
except ImportError:
    pass
for how, make in made_bare:
    bare = make()
    for name, method in methods.items():
        sys.stderr.write(f"{how}: {name}\n"); sys.stderr.flush()
        try:
            method(bare)
            print(f"{how}: {name}: no error")
        except TypeError as error:
            if "never initialised" not in str(error) and "expected a Harmonics" not in str(error):
                print(f"{how}: {name}: {error}")
print("done")
"""


def test_an_object_never_initialised_refuses_every_method_and_every_consumer():
    child = run_child(UNINITIALISED)
    out, err = child.communicate(timeout=120)
    assert child.returncode == 0 and out == "done\n", (out, err[-2000:])


INTERRUPTED = r"""
import signal
import numpy as np
from kestrine_harmonics import _kernel

# Python's own handler, whatever this child inherited (a parent that runs a dask cluster
# may leave SIGINT ignored, and an ignored SIGINT is inherited).
signal.signal(signal.SIGINT, signal.default_int_handler)

rng = np.random.default_rng(1)
degree = {degree}
C, S = rng.uniform(-1e-6, 1e-6, (2, degree + 1, degree + 1))
model = _kernel.Harmonics(C, S, degree, degree)
positions = np.tile([[1.1, 0.3, -0.2]], (400_000, 1))
def circles(count):
    angles = np.linspace(-1.5, 1.5, count)
    return np.sin(angles), np.cos(angles)
print("evaluating", flush=True)
try:
    {call}
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""

# Minutes of work each (a millisecond a latitude at degree 1000, 3 to 4 at 2000), whose
# outputs are written only as far as the evaluation gets.
LONG_CALLS = {
    "rows on 1 thread": (200, "model.jacobian(positions, 1)"),
    "rows on 4 threads": (200, "model.jacobian(positions, 4)"),
    "grid on 1 thread": (1000, "_kernel.grid(model, 'potential', *circles(200_000), 1.1, [1.0] * 100, [0.0] * 100)"),
    "grid on 2 threads": (
        1000,
        "_kernel.grid(model, 'potential', *circles(400_000), 1.1, [1.0] * 100, [0.0] * 100, threads=2)",
    ),
    "grid order sums on 1 thread": (2000, "_kernel.grid_order_sums(model, 'potential', *circles(40_000), 1.1)"),
}


@pytest.mark.parametrize("call", list(LONG_CALLS))
def test_ctrl_c_stops_a_long_evaluation(call):
    """SIGINT half a second into an evaluation of minutes (rows, or the latitudes of a grid)
    ends it by KeyboardInterrupt; unpolled, the signal would wait for the end of the call
    (the child is then killed)."""
    degree, expression = LONG_CALLS[call]
    child = run_child(INTERRUPTED.format(degree=degree, call=expression))
    assert child.stdout.readline() == "evaluating\n", child.stderr.read()
    time.sleep(0.5)
    child.send_signal(signal.SIGINT)
    try:
        out, err = child.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail("the evaluation went on for 30 s after SIGINT")
    assert out == "interrupted\n", err[-2000:]


def test_the_interpreter_runs_other_threads_during_an_evaluation():
    """The evaluation releases the interpreter lock: a Python loop of the calling process
    goes on while another thread is inside the kernel. Held, the loop would stand still for
    the whole evaluation; released, no pause comes near that length."""
    C, S = random_coefficients(70, seed=4)
    big = _kernel.Harmonics(C, S, 70, 70)
    positions = random_positions(8000, seed=8)
    span = {}

    def evaluate():
        span["start"] = time.perf_counter()
        big.jacobian(positions)
        span["end"] = time.perf_counter()

    worker = threading.Thread(target=evaluate)
    worker.start()
    ticks = []
    while worker.is_alive():
        ticks.append(time.perf_counter())
    worker.join()
    during = [t for t in ticks if span["start"] <= t <= span["end"]]
    longest_pause = max(np.diff([span["start"], *during, span["end"]]))
    assert longest_pause < 0.25 * (span["end"] - span["start"])


def test_the_stub_names_every_public_function_class_and_method():
    import ast
    from pathlib import Path

    import kestrine_harmonics
    from kestrine_harmonics import _kernel

    stub = ast.parse((Path(kestrine_harmonics.__file__).parent / "_kernel.pyi").read_text())

    def public(names):
        return {name for name in names if not name.startswith("_")}

    def stub_names(body):
        names = set()
        for node in body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                names.add(node.name)
            elif isinstance(node, ast.AnnAssign):
                names.add(node.target.id)
        return public(names)

    module_names = {name for name in public(vars(_kernel)) if name not in {"np"}}
    assert stub_names(stub.body) == module_names
    for node in stub.body:
        if isinstance(node, ast.ClassDef):
            compiled = getattr(_kernel, node.name)
            own = public(name for name in vars(compiled) if name not in vars(object))
            assert stub_names(node.body) == own, node.name
