"""The compiled kernel over numpy arrays, kestrine_harmonics._kernel: the toolkit function's
numbers bit for bit, whatever the grouping of rows into fours and threads, the worked
single-term examples, refusals by row, and the shapes it takes and gives."""

import math
import pickle

import numpy as np
import pytest

from support import TOOLKIT_ABSENT, TOOLKIT_PYTHON, bits, random_coefficients, random_positions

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
    ):
        with pytest.raises(ValueError, match=rf"^Non-finite or zero harmonic radius at row {refused[0]}$"):
            entry()


def test_empty_batches_and_any_memory_layout(model):
    empty = np.zeros((0, 3))
    shapes = [result.shape for result in evaluations(model, empty, 4)]
    assert shapes == [(0,), (0, 3), (0, 3, 3), (0,), (0, 3), (0, 3, 3), (0, 3), (0, 3, 3)]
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
            lambda m: m.adjoint(np.ones((4, 3)), np.ones((5, 3))),
            r"multipliers of shape \(5, 3\) for positions of shape \(4, 3\)",
        ),
        (lambda m: m.acceleration(np.ones((4, 3)), -1), "threads must be 0"),
    ],
    ids=["two columns", "one position", "multiplier rows", "negative threads"],
)
def test_shapes_it_cannot_take_are_refused(model, call, message):
    with pytest.raises(ValueError, match=message):
        call(model)


def test_invalid_models_keep_the_kernels_message():
    with pytest.raises(ValueError, match="^Invalid spherical-harmonic coefficients or degree/order$"):
        _kernel.Harmonics(np.zeros((3, 3)), np.zeros((3, 3)), 2, 3)


def test_model_pickles_by_value(model):
    copy = pickle.loads(pickle.dumps(model))
    assert (copy.degree, copy.order) == (20, 15)
    for expected, actual in zip(evaluations(model, POSITIONS, 1), evaluations(copy, POSITIONS, 1)):
        assert np.array_equal(bits(actual), bits(expected))


def test_the_interpreter_runs_other_threads_during_an_evaluation():
    """The evaluation releases the interpreter lock: a Python loop of the calling process
    goes on while another thread is inside the kernel. Held, the loop would stand still for
    the whole evaluation; released, no pause comes near that length."""
    import threading
    import time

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
