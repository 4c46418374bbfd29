"""SI-unit helpers against a hand calculation of the J2 acceleration.

The helpers are run on two field-unit functions: a pure-numpy J2-only stand-in with
the toolkit function's methods, so that the unit conversions are checked without
the compiled module, and the real toolkit function of a J2-only field when
``kestrine_harmonics_native`` is importable.
"""

import math

import numpy as np
import pytest

from conftest import TOOLKIT_ABSENT, TOOLKIT_PYTHON

from kestrine_harmonics import GravityField, SIAcceleration

GM = 3.986004415e14  # m^3/s^2
RADIUS = 6378136.3  # m
C20 = -0.484165371736e-03
J2 = -math.sqrt(5.0) * C20

POSITIONS = [  # metres
    (7.0e6, 0.0, 0.0),
    (0.0, 0.0, 6.8e6),
    (4.1e6, -3.3e6, 4.5e6),
    (-5.0e6, 2.0e6, -3.9e6),
]
MULTIPLIER = np.array([0.3, -1.7, 2.2])


class J2OnlyFunction:
    """The degree-2 zonal term alone, in field units (GM = 1, R = 1).

    U = mu (3 z^2 r^-5 - r^-3) with mu = sqrt(5) C20 / 2, so
    dU/dx_i     = mu (6 z delta_iz r^-5 + 3 x_i r^-5 - 15 z^2 x_i r^-7),
    d2U/dx_i dx_j = mu (6 delta_iz delta_jz r^-5 + 3 delta_ij r^-5
                        - 30 z (delta_iz x_j + delta_jz x_i) r^-7 - 15 z^2 delta_ij r^-7
                        - 15 x_i x_j r^-7 + 105 z^2 x_i x_j r^-9).
    The adjoint Hessian is the complex-step derivative of l^T J, exact to rounding.
    Like the toolkit function, it refuses a zero or non-finite radius.
    """

    def __init__(self, c20):
        self.mu = math.sqrt(5.0) * c20 / 2.0

    def compute(self, x):
        x, z, r = self._coordinates(x)
        unit_z = np.array([0.0, 0.0, 1.0])
        return self.mu * (6 * z * unit_z * r**-5 + 3 * x * r**-5 - 15 * z**2 * x * r**-7)

    def compute_lanes(self, lanes):
        assert lanes.shape == (4, 3), "the toolkit's four-lane form takes exactly four rows"
        return np.array([self.compute(lane) for lane in lanes])

    def jacobian(self, x):
        x, z, r = self._coordinates(x)
        unit_z = np.array([0.0, 0.0, 1.0])
        identity = np.eye(3)
        outer_xz = np.outer(unit_z, x) + np.outer(x, unit_z)
        return self.mu * (
            6 * np.outer(unit_z, unit_z) * r**-5
            + 3 * identity * r**-5
            - 30 * z * outer_xz * r**-7
            - 15 * z**2 * identity * r**-7
            - 15 * np.outer(x, x) * r**-7
            + 105 * z**2 * np.outer(x, x) * r**-9
        )

    def adjointgradient(self, x, multiplier):
        return multiplier @ self.jacobian(x)

    def adjointhessian(self, x, multiplier):
        step = 1e-30
        columns = [
            (multiplier @ self.jacobian(np.asarray(x, dtype=complex) + 1j * step * unit)).imag / step
            for unit in np.eye(3)
        ]
        return np.column_stack(columns)

    @staticmethod
    def _coordinates(x):
        x = np.asarray(x)
        r2 = np.sum(x * x)
        if r2 == 0 or not np.isfinite(r2):
            raise ValueError("Non-finite or zero harmonic radius")
        return x, x[2], np.sqrt(r2)


def hand_j2_acceleration(position):
    """The textbook J2 acceleration in m/s^2:
    a = -3/2 J2 GM R^2 / r^5 (x (1 - 5 z^2/r^2), y (1 - 5 z^2/r^2), z (3 - 5 z^2/r^2))."""
    x, y, z = position
    r = np.sqrt(x * x + y * y + z * z)
    k = -1.5 * J2 * GM * RADIUS**2 / r**5
    q = z * z / (r * r)
    return k * np.array([x * (1 - 5 * q), y * (1 - 5 * q), z * (3 - 5 * q)])


def hand_j2_jacobian(position):
    """Complex-step derivative of the hand formula, exact to rounding, in 1/s^2."""
    step = 1e-20
    position = np.asarray(position, dtype=complex)
    columns = [hand_j2_acceleration(position + 1j * step * unit).imag / step for unit in np.eye(3)]
    return np.column_stack(columns)


def hand_j2_adjoint_hessian(position, multiplier):
    """Central difference of l^T J along each axis, in 1/(m s^2)."""
    step = 1e-5 * np.linalg.norm(position)
    columns = [
        multiplier @ (hand_j2_jacobian(position + offset) - hand_j2_jacobian(position - offset)) / (2 * step)
        for offset in step * np.eye(3)
    ]
    return np.column_stack(columns)


def native_j2_acceleration():
    if not TOOLKIT_PYTHON:
        pytest.skip(TOOLKIT_ABSENT)
    C = np.zeros((3, 3))
    C[2, 0] = C20
    field = GravityField("J2 only", GM, RADIUS, 2, "unknown", C, np.zeros((3, 3)))
    return field.si_acceleration(2, 0)


@pytest.fixture(params=["numpy stand-in", "toolkit function"])
def j2_acceleration(request):
    if request.param == "numpy stand-in":
        return SIAcceleration(J2OnlyFunction(C20), GM, RADIUS)
    return native_j2_acceleration()


@pytest.mark.parametrize("position", POSITIONS)
class TestAgainstHandCalculation:
    def test_acceleration(self, j2_acceleration, position):
        np.testing.assert_allclose(
            j2_acceleration.acceleration(position), hand_j2_acceleration(position), rtol=1e-13, atol=1e-20
        )

    def test_jacobian(self, j2_acceleration, position):
        expected = hand_j2_jacobian(position)
        np.testing.assert_allclose(
            j2_acceleration.jacobian(position), expected, rtol=1e-12, atol=1e-12 * abs(expected).max()
        )

    def test_adjoint_gradient(self, j2_acceleration, position):
        expected = MULTIPLIER @ hand_j2_jacobian(position)
        gradient = j2_acceleration.adjoint_gradient(position, MULTIPLIER)
        np.testing.assert_allclose(gradient, expected, rtol=1e-12, atol=1e-12 * abs(expected).max())

    def test_adjoint_hessian(self, j2_acceleration, position):
        expected = hand_j2_adjoint_hessian(np.array(position), MULTIPLIER)
        hessian = j2_acceleration.adjoint_hessian(position, MULTIPLIER)
        np.testing.assert_allclose(hessian, expected, rtol=1e-7, atol=1e-7 * abs(expected).max())


@pytest.mark.parametrize("count", [0, 1, 3, 4, 5, 9])
def test_batch_of_any_size_matches_single_evaluations(j2_acceleration, count):
    positions = np.array([POSITIONS[i % len(POSITIONS)] for i in range(count)]).reshape(count, 3) * (
        1.0 + 0.01 * np.arange(count)[:, None]
    )
    batch = j2_acceleration.accelerations(positions)
    assert batch.shape == (count, 3)
    for position, acceleration in zip(positions, batch):
        np.testing.assert_array_equal(acceleration, j2_acceleration.acceleration(position))


@pytest.mark.parametrize(
    "call",
    [
        lambda helper: helper.acceleration([7.0e6, 0.0]),
        lambda helper: helper.jacobian(np.zeros((3, 1))),
        lambda helper: helper.adjoint_hessian(POSITIONS[0], [1.0, 2.0, 3.0, 4.0]),
        lambda helper: helper.accelerations(np.array(POSITIONS[0])),
        lambda helper: helper.accelerations(np.zeros((2, 4))),
    ],
    ids=["short position", "column position", "long multiplier", "single row batch", "four columns"],
)
def test_wrong_shapes_are_refused(call):
    with pytest.raises(ValueError, match="shape"):
        call(SIAcceleration(J2OnlyFunction(C20), GM, RADIUS))
