"""SI-unit helpers against a hand calculation of the J2 acceleration.

The helpers are run on two field-unit functions: a pure-numpy J2-only stand-in with
the toolkit function's methods, so that the unit conversions are checked without
the compiled module, and the real toolkit function of a J2-only field when
``kestrine_harmonics_native`` is importable.
"""

import numpy as np
import pytest

from kestrine_harmonics import SIAcceleration
from support import (
    C20,
    GM,
    MULTIPLIER,
    POSITIONS,
    RADIUS,
    TOOLKIT_ABSENT,
    TOOLKIT_PYTHON,
    J2OnlyFunction,
    hand_j2_acceleration,
    hand_j2_adjoint_hessian,
    hand_j2_jacobian,
    j2_field,
)


def native_j2_acceleration():
    if not TOOLKIT_PYTHON:
        pytest.skip(TOOLKIT_ABSENT)
    return j2_field().si_acceleration(2, 0)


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
        np.testing.assert_allclose(j2_acceleration.jacobian(position), expected, rtol=1e-12, atol=1e-12 * abs(expected).max())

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
