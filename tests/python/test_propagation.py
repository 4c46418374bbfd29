"""One position per call and the solve_ivp right-hand sides: the batch path's numbers bit for
bit, the rotation's arithmetic as the frame's, the exact Jacobian where the implicit methods
ask for it, a transition matrix that is the flow's derivative, and the Earth's orientation
as ERFA gives it. SciPy and pyerfa are optional (requirements-optional.txt); the tests that
need them skip, saying why, without them."""

import math

import numpy as np
import pytest

from kestrine_harmonics import UniformRotation, bundled_egm96, frames
from kestrine_harmonics.point import point_gravity
from kestrine_harmonics.propagation import (
    EarthOrientation,
    OrbitDynamics,
    split_transition_matrix,
    with_transition_matrix,
)
from support import bits, documented_example, run_python

pytest.importorskip("kestrine_harmonics._kernel")

EARTH_RATE = 7.292115e-5  # rad/s
POSITIONS = np.array(
    [
        [7.0e6, 1.0e6, 2.0e6],
        [4.1e6, -3.3e6, 4.5e6],
        [0.0, 0.0, 6.5e6],  # on the axis
        [-3.0e7, 2.0e7, -1.0e7],
        [6.4e6, 1e-300, -0.0],
    ]
)
# A low orbit at 51.6 degrees: (r, v) in m and m/s.
STATE = np.array([6.778e6, 0.0, 0.0, 0.0, 7668.6 * math.cos(0.9006), 7668.6 * math.sin(0.9006)])
SETTINGS = [
    dict(degree=12, order=12, total=True, units="si"),
    dict(degree=12, order=12, total=False, units="si"),
    dict(degree=7, order=3, total=True, units="field"),
]


@pytest.fixture(scope="module")
def field():
    return bundled_egm96()


def assert_close(actual, expected, rel):
    """Equal to `rel` of the largest element (components that nearly cancel carry the
    rounding of the largest one)."""
    expected = np.asarray(expected)
    np.testing.assert_allclose(actual, expected, rtol=0, atol=rel * np.abs(expected).max())


def in_units(position, units, field):
    return position if units == "si" else position / field.radius


@pytest.mark.parametrize("settings", SETTINGS, ids=lambda s: "-".join(map(str, s.values())))
def test_point_gravity_is_the_batch_path_bit_for_bit(field, settings):
    point = point_gravity(field, **settings)
    gravity = field.gravity(settings["degree"], settings["order"], settings["total"])
    units = settings["units"]
    out = np.full(3, np.nan)
    for position in POSITIONS:
        r = in_units(position, units, field)
        a = gravity.acceleration(r, units)
        np.testing.assert_array_equal(bits(point.acceleration(r)), bits(a))
        assert point.acceleration(list(r), out=out) is out
        np.testing.assert_array_equal(bits(out), bits(a))
        out[:] = np.nan
        assert point.acceleration(r, out) is out  # out by position too
        np.testing.assert_array_equal(bits(out), bits(a))
        assert bits(point.potential(r)) == bits(gravity.potential(r, units))
        _, a2, J = gravity.potential_acceleration_jacobian(r, units)
        a_pair, J_pair = point.acceleration_jacobian(r)
        np.testing.assert_array_equal(bits(a_pair), bits(a2))
        np.testing.assert_array_equal(bits(J_pair), bits(J))


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda p: p.acceleration(np.zeros(3)), ValueError, "Non-finite or zero harmonic radius"),
        (lambda p: p.acceleration([1e7, np.inf, 0.0]), ValueError, "Non-finite or zero harmonic radius"),
        (lambda p: p.acceleration(np.ones(4)), ValueError, r"the position must be a \(3,\) array"),
        (lambda p: p.acceleration_jacobian(np.ones((1, 3))), ValueError, r"must be a \(3,\) array"),
        (lambda p: p.acceleration(np.ones(3) * 7e6, out=np.empty(3, np.float32)), TypeError, "float64"),
        (lambda p: p.acceleration(np.ones(3) * 7e6, out=np.empty(4)), ValueError, r"contiguous \(3,\)"),
        (lambda p: p.acceleration(np.ones(3) * 7e6, out=np.empty(6)[::2]), ValueError, "contiguous"),
        (lambda p: p.acceleration(np.ones(3) * 7e6, np.empty(3), 1), TypeError, r"takes \(position, out=None\)"),
        (lambda p: p.acceleration(np.ones(3) * 7e6, into=np.empty(3)), TypeError, r"out=None"),
        (lambda p: p.potential(), TypeError, r"takes one argument, \(position\)"),
        (lambda p: p.acceleration_jacobian(np.ones(3), out=np.empty(3)), TypeError, "takes one argument"),
        (lambda p: p.potential([1j, 0, 0]), TypeError, "not complex"),
    ],
)
def test_point_gravity_refuses_what_it_cannot_evaluate(field, call, error, message):
    with pytest.raises(error, match=message):
        call(point_gravity(field))


def test_point_gravity_refused_output_is_left_untouched(field):
    out = np.full(3, 5.0)
    with pytest.raises(ValueError):
        point_gravity(field).acceleration(np.zeros(3), out=out)
    np.testing.assert_array_equal(out, 5.0)


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda f: point_gravity(f, degree=13), ValueError, "above the field's maximum degree 12"),
        (lambda f: point_gravity(f, units="km"), ValueError, "units must be one of"),
        (lambda f: OrbitDynamics(f, np.eye(3)), TypeError, "rotation must be a UniformRotation"),
        (lambda f: OrbitDynamics(f, UniformRotation(1.0), degree=1), ValueError, "below 2"),
        (lambda f: with_transition_matrix(np.ones(7)), ValueError, r"shape \(6,\)"),
        (lambda f: with_transition_matrix(np.ones(6), np.eye(3)), ValueError, r"shape \(6, 6\)"),
        (lambda f: split_transition_matrix(np.ones(36)), ValueError, r"\(42,\) or \(42, k\)"),
    ],
)
def test_settings_are_checked_before_the_compiled_code_is_reached(field, make, error, message):
    with pytest.raises(error, match=message):
        make(field)


# The rotation and its products as the compiled right-hand side forms them (each sum left to
# right, theta as UniformRotation forms it, libm's cos and sin), so that bits can be compared.
def uniform_matrix(rotation, t):
    theta = rotation.angle_at_epoch + rotation.rate * (t - rotation.epoch)
    c, s = math.cos(theta), math.sin(theta)
    return [[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]]


def left_to_right(*terms):
    total = terms[0]
    for term in terms[1:]:
        total = total + term
    return total


def to_body(A, v):
    return [left_to_right(*(A[j][i] * v[j] for j in range(3))) for i in range(3)]


def from_body(A, b):
    return [left_to_right(*(A[i][j] * b[j] for j in range(3))) for i in range(3)]


def product(P, Q):
    return [[left_to_right(*(P[i][k] * Q[k][j] for k in range(3))) for j in range(3)] for i in range(3)]


def turned(A, J):
    AJ = product(A, J.tolist())
    return [[left_to_right(*(AJ[i][j] * A[k][j] for j in range(3))) for k in range(3)] for i in range(3)]


ROTATIONS = [UniformRotation(EARTH_RATE, 0.7, 120.0), UniformRotation(-1e-3, -2.0, 0.0)]


@pytest.mark.parametrize("units", ["si", "field"])
@pytest.mark.parametrize("rotation", ROTATIONS, ids=repr)
@pytest.mark.parametrize("t", [0.0, 120.0, 5432.1, -1e6])
def test_right_hand_side_is_the_rotated_acceleration(field, rotation, t, units):
    dynamics = OrbitDynamics(field, rotation, units=units)
    point = point_gravity(field, units=units)
    for position in in_units(POSITIONS[:4], units, field):
        y = np.concatenate([position, [7.0e3, -1.0e3, 3.0e2]])
        A = uniform_matrix(rotation, t)
        a_body, J_body = point.acceleration_jacobian(np.array(to_body(A, position)))
        expected = np.concatenate([y[3:], from_body(A, point.acceleration(np.array(to_body(A, position))))])
        f = dynamics.fun(t, y)
        np.testing.assert_array_equal(bits(f), bits(expected))
        # ... which is the frame's acceleration of the package, to rounding.
        gravity = field.gravity()
        assert_close(f[3:], frames.acceleration(gravity, rotation.matrix(t), position, units=units), 1e-15)

        G = turned(A, J_body)
        F = dynamics.jac(t, y)
        np.testing.assert_array_equal(F[:3], np.hstack([np.zeros((3, 3)), np.eye(3)]))
        np.testing.assert_array_equal(F[3:, 3:], np.zeros((3, 3)))
        np.testing.assert_array_equal(bits(F[3:, :3]), bits(G))
        assert_close(F[3:, :3], frames.jacobian(gravity, rotation.matrix(t), position, units=units), 1e-15)

        Phi = np.random.default_rng(1).normal(size=(6, 6))
        d = dynamics.variational(t, with_transition_matrix(y, Phi))
        state_rate, Phi_rate = split_transition_matrix(d)
        np.testing.assert_array_equal(bits(state_rate[:3]), bits(y[3:]))
        np.testing.assert_array_equal(bits(state_rate[3:]), bits(from_body(A, a_body)))
        G_Phi = [[left_to_right(*(G[i][k] * Phi[k, j] for k in range(3))) for j in range(6)] for i in range(3)]
        expected_Phi_rate = np.vstack([Phi[3:], G_Phi])
        np.testing.assert_array_equal(bits(Phi_rate), bits(expected_Phi_rate))


@pytest.mark.parametrize("call", ["fun", "jac"])
@pytest.mark.parametrize(
    "y, error, message",
    [
        (np.ones(5), ValueError, r"\(6,\)"),
        (np.ones((2, 3)), ValueError, r"\(6,\)"),
        (np.ones(6, complex), TypeError, "not complex"),
        ("abc", ValueError, "could not convert"),
    ],
)
def test_right_hand_side_refuses_a_wrong_state(field, call, y, error, message):
    dynamics = OrbitDynamics(field, ROTATIONS[0])
    with pytest.raises(error, match=message):
        getattr(dynamics, call)(0.0, y)


@pytest.mark.parametrize("arguments, message", [((0.0,), "takes two arguments"), (("noon", STATE), "must be real number")])
def test_right_hand_side_is_called_as_solve_ivp_calls_it(field, arguments, message):
    dynamics = OrbitDynamics(field, ROTATIONS[0])
    for call in (dynamics.fun, dynamics.jac, dynamics.variational):
        with pytest.raises(TypeError, match=message):
            call(*arguments)
    np.testing.assert_array_equal(dynamics.fun(np.float64(3.0), STATE), dynamics.fun(3, list(STATE)))


@pytest.mark.parametrize("t", [math.nan, math.inf, -math.inf])
def test_right_hand_side_refuses_a_time_that_is_not_finite(field, t):
    dynamics = OrbitDynamics(field, ROTATIONS[0])
    for call, y in ((dynamics.fun, STATE), (dynamics.jac, STATE), (dynamics.variational, with_transition_matrix(STATE))):
        with pytest.raises(ValueError, match=f"the time t is {t!r}: it must be a finite number"):
            call(t, y)


@pytest.mark.parametrize(
    "rotation, parameter",
    [
        (UniformRotation(math.nan), "rate is nan"),
        (UniformRotation(-math.inf), "rate is -inf"),
        (UniformRotation(EARTH_RATE, math.nan), "angle_at_epoch is nan"),
        (UniformRotation(EARTH_RATE, 0.0, math.inf), "epoch is inf"),
    ],
)
def test_a_rotation_that_is_not_finite_is_refused_when_the_dynamics_are_made(field, rotation, parameter):
    with pytest.raises(ValueError, match=f"the rotation's {parameter}: it must be a finite number"):
        OrbitDynamics(field, rotation)


def test_variational_refuses_a_bare_state(field):
    with pytest.raises(ValueError, match=r"\(42,\)"):
        OrbitDynamics(field, ROTATIONS[0]).variational(0.0, STATE)


class GivenRotation:
    """A rotation the compiled right-hand side does not know: called from Python."""

    def __init__(self, rotation):
        self.inner = rotation

    def matrix(self, t):
        return self.inner.matrix(t)


def test_any_rotation_with_a_matrix_gives_the_same_equations(field):
    compiled = OrbitDynamics(field, ROTATIONS[0])
    general = OrbitDynamics(field, GivenRotation(ROTATIONS[0]))
    y42 = with_transition_matrix(STATE, np.random.default_rng(2).normal(size=(6, 6)))
    for t in (0.0, 3000.0):
        assert_close(general.fun(t, STATE)[3:], compiled.fun(t, STATE)[3:], 1e-15)
        np.testing.assert_array_equal(general.fun(t, STATE)[:3], STATE[3:])
        assert_close(general.jac(t, STATE), compiled.jac(t, STATE), 1e-15)
        assert_close(general.variational(t, y42)[6:], compiled.variational(t, y42)[6:], 1e-15)
    with pytest.raises(ValueError, match=r"\(42,\)"):
        general.variational(0.0, STATE)


def propagate(dynamics, y0, duration, **options):
    integrate = pytest.importorskip("scipy.integrate", reason="scipy, optional, is not installed")
    options = {"method": "DOP853", "rtol": 1e-12, "atol": 1e-9, **options}
    solution = integrate.solve_ivp(dynamics, (0.0, duration), y0, **options)
    assert solution.success, solution.message
    return solution


def test_transition_matrix_is_the_derivative_of_the_flow(field):
    """Phi from the variational equations against central differences of the flow, and
    symplectic (Phi^T Omega Phi = Omega: the equations are Hamiltonian in the inertial frame)."""
    dynamics = OrbitDynamics(field, ROTATIONS[0])
    duration = 1500.0  # about a quarter of the orbit
    y, Phi = split_transition_matrix(propagate(dynamics.variational, with_transition_matrix(STATE), duration).y[:, -1])
    np.testing.assert_allclose(y, propagate(dynamics.fun, STATE, duration).y[:, -1], rtol=1e-10, atol=1e-4)

    steps = np.array([10.0] * 3 + [1e-2] * 3)
    differences = np.empty((6, 6))
    for k in range(6):
        dy = np.zeros(6)
        dy[k] = steps[k]
        ahead = propagate(dynamics.fun, STATE + dy, duration).y[:, -1]
        behind = propagate(dynamics.fun, STATE - dy, duration).y[:, -1]
        differences[:, k] = (ahead - behind) / (2 * steps[k])
    np.testing.assert_allclose(Phi, differences, rtol=1e-5, atol=1e-6 * np.abs(Phi).max())

    Omega = np.block([[np.zeros((3, 3)), np.eye(3)], [-np.eye(3), np.zeros((3, 3))]])
    np.testing.assert_allclose(Phi.T @ Omega @ Phi, Omega, atol=1e-8 * np.abs(Phi).max() ** 2)


@pytest.mark.parametrize("method", ["Radau", "BDF", "LSODA"])
def test_implicit_methods_take_the_exact_jacobian(field, method):
    dynamics = OrbitDynamics(field, ROTATIONS[0])
    duration = 600.0
    reference = propagate(dynamics.fun, STATE, duration).y[:, -1]
    solution = propagate(dynamics.fun, STATE, duration, method=method, jac=dynamics.jac, rtol=1e-10, atol=1e-6)
    # LSODA asks for the Jacobian only once it switches to its stiff method.
    assert solution.njev > 0 or method == "LSODA"
    np.testing.assert_allclose(solution.y[:, -1], reference, rtol=1e-6, atol=1.0)


@pytest.fixture(scope="module")
def erfa():
    return pytest.importorskip("erfa", reason="pyerfa, optional, is not installed")


EPOCH = (2461028.5, 0.25)  # 2026-12-18 06:00 UTC
EOP = dict(dut1=0.0912, xp=0.1234, yp=0.3456)  # s, arcsec, arcsec


@pytest.mark.parametrize("eop", [{}, EOP], ids=["without EOP", "with EOP"])
def test_earth_orientation_is_erfas_celestial_to_terrestrial_matrix(erfa, eop):
    orientation = EarthOrientation(*EPOCH, **eop)
    times = np.array([0.0, 3600.0, 86400.0 * 3.5])
    matrices = orientation.matrix(times)
    tt = erfa.taitt(*erfa.utctai(*EPOCH))
    ut1 = erfa.utcut1(*EPOCH, eop.get("dut1", 0.0))
    for t, A in zip(times, matrices):
        days = t / 86400.0
        expected = erfa.c2t06a(
            tt[0], tt[1] + days, ut1[0], ut1[1] + days, eop.get("xp", 0.0) * erfa.DAS2R, eop.get("yp", 0.0) * erfa.DAS2R
        )
        np.testing.assert_array_equal(A, expected.T)
        np.testing.assert_allclose(A @ A.T, np.eye(3), atol=1e-15)
        assert np.linalg.det(A) == pytest.approx(1.0, abs=1e-15)
        np.testing.assert_array_equal(orientation.matrix(t), A)


def test_earth_orientation_parameters_move_the_frame_as_much_as_they_should(erfa):
    bare, measured = EarthOrientation(*EPOCH).matrix(0.0), EarthOrientation(*EPOCH, **EOP).matrix(0.0)
    angle = math.acos((np.trace(bare.T @ measured) - 1) / 2)
    # dut1 turns the Earth by 1.0027 * 2 pi * dut1 / 86400, the pole moves by |(xp, yp)|.
    expected = math.hypot(EARTH_RATE * EOP["dut1"], math.hypot(EOP["xp"], EOP["yp"]) * math.pi / 648000)
    assert angle == pytest.approx(expected, rel=0.05)


def test_held_earth_orientation_is_compiled_and_stays_close(erfa, field):
    held, exact = EarthOrientation(*EPOCH, **EOP, hold=True), EarthOrientation(*EPOCH, **EOP)
    np.testing.assert_allclose(held.matrix(0.0), exact.matrix(0.0), atol=1e-15)
    # A day of precession and nutation: a fraction of an arcsecond.
    drift = held.matrix(86400.0).T @ exact.matrix(86400.0)
    assert 1e-8 < math.acos((np.trace(drift) - 1) / 2) < 2e-6

    compiled, general = OrbitDynamics(field, held), OrbitDynamics(field, exact)
    assert compiled.fun.__self__.__class__.__name__ == "OrbitRightHandSide"
    for t in (0.0, 7200.0):
        np.testing.assert_allclose(compiled._native.matrix(t), held.matrix(t), atol=2e-16)
        # Held and exact differ by the drift of the frame: about 1e-9 of the acceleration.
        assert_close(general.fun(t, STATE)[3:], compiled.fun(t, STATE)[3:], 1e-8)
        assert_close(general.fun(t, STATE)[3:], frames.acceleration(field, exact.matrix(t), STATE[:3]), 1e-15)


def test_the_guides_example_runs(tmp_path):
    """The orbits guide's example as written, in a fresh interpreter, without warnings."""
    pytest.importorskip("scipy.integrate", reason="scipy, optional, is not installed")
    pytest.importorskip("erfa", reason="pyerfa, optional, is not installed")
    example = documented_example("guides/orbits.md", "## One orbit, implicit methods and the transition matrix")
    completed = run_python("-W", "error", "-c", example, folder=tmp_path)
    assert completed.returncode == 0, completed.stderr
    assert "after one orbit" in completed.stdout and "dr(T)/dx(0)" in completed.stdout
