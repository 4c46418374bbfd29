"""The low-thrust transfer of examples/transfer_egm2008.py, in a small version (EGM2008 to
degree 20, 3000 s, 10 intervals of 4 RK4 steps of 75 s): IPOPT converges with the exact
Hessian, DOP853 through the numpy path carries the solved start to the target within the
RK4 error, and the limited-memory Hessian and CasADi's own SX expression of the field
(bench/casadi/sx_field.py, an independent implementation) reach the same optimum.

The miss bound: RK4's global error at 75 s steps on a 7000 km orbit is of order
R (n h)^4 ~ 7e6 m x 4e-5 per revolution; 29 m are measured, 100 m allowed. It is the
transcription's error, not the field's: halving the steps lowers it 16-fold."""

import numpy as np
import pytest

import kestrine_harmonics
from support import bits, load_script

pytest.importorskip("kestrine_harmonics._kernel")
casadi = pytest.importorskip("casadi", reason="casadi, the optional optimisation library, is not installed")
pytest.importorskip("scipy", reason="scipy, which checks the transfer by DOP853, is not installed")
from kestrine_harmonics import casadi_support  # noqa: E402  (needs casadi)

sx_field = load_script("bench/casadi/sx_field.py")
transfer_egm2008 = load_script("examples/transfer_egm2008.py")

DEGREE, NODES, SUBSTEPS, DURATION = 20, 10, 4, 3000.0
MISS_BOUND = 100.0  # m, the RK4 error at these steps (see above)


@pytest.fixture(scope="module")
def problem():
    field = kestrine_harmonics.bundled_egm2008(max_degree=DEGREE)
    transfer = transfer_egm2008.Transfer(field, NODES, SUBSTEPS, duration=DURATION)
    kernel = casadi_support.acceleration(field, units="field", columns=NODES)
    return field, transfer, kernel


@pytest.fixture(scope="module")
def exact(problem):
    _, transfer, kernel = problem
    return transfer_egm2008.solve(transfer, kernel, "exact")


def test_exact_hessian_converges_and_the_solution_reaches_the_target(problem, exact):
    field, transfer, _ = problem
    assert exact["success"], exact["status"]
    np.testing.assert_allclose(exact["states"][:, 0], transfer.start, rtol=0, atol=1e-10)
    position, velocity = transfer_egm2008.miss(transfer, DEGREE, exact["states"], exact["thrust"])
    assert position < MISS_BOUND
    assert velocity < 0.1  # m/s; 0.029 measured
    # Coasting (no thrust) misses by far more: the thrust does the transfer.
    coast = transfer_egm2008.miss(transfer, DEGREE, exact["states"], np.zeros_like(exact["thrust"]))[0]
    assert coast > 1e3 * MISS_BOUND


@pytest.mark.slow
def test_limited_memory_and_the_symbolic_field_reach_the_same_optimum(problem, exact):
    field, transfer, kernel = problem
    scale = np.abs(exact["thrust"]).max()
    limited = transfer_egm2008.solve(transfer, kernel, "limited-memory")
    assert limited["success"], limited["status"]
    np.testing.assert_allclose(limited["thrust"], exact["thrust"], rtol=0, atol=1e-6 * scale)
    symbolic = sx_field.acceleration_function(field, DEGREE).map(NODES)
    peer = transfer_egm2008.solve(transfer, symbolic, "exact")
    assert peer["success"], peer["status"]
    assert peer["iterations"] == exact["iterations"]
    np.testing.assert_allclose(peer["thrust"], exact["thrust"], rtol=0, atol=1e-8 * scale)


def test_the_solvers_field_is_the_numpy_paths_at_the_solution(problem, exact):
    field, _, kernel = problem
    rows = exact["states"][:3, :NODES].T
    r = casadi.MX.sym("r", 3, NODES)
    a = kernel(r)
    values, J = casadi.Function("aJ", [r], [a, casadi.jacobian(a, r)])(rows.T)
    np.testing.assert_array_equal(bits(values.full().T), bits(field.acceleration(rows, units="field")))
    blocks = J.full().reshape(NODES, 3, NODES, 3)[np.arange(NODES), :, np.arange(NODES), :]
    np.testing.assert_array_equal(bits(blocks), bits(field.jacobian(rows, units="field")))
