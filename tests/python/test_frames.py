"""Body-fixed results in another frame: a = A a_b(A^T r), J = A J_b A^T and the adjoint
pair, checked as derivatives of the frame's own potential U(A^T r); one rotation or one per
epoch; the uniformly rotating body."""

import math

import numpy as np
import pytest

from kestrine_harmonics import UniformRotation, bundled_egm96, frames
from kestrine_harmonics.frames import rotation_about_z

pytest.importorskip("kestrine_harmonics._kernel")

POSITION = np.array([4.1e6, -3.3e6, 4.5e6])  # m
MULTIPLIER = np.array([0.3, -1.7, 2.2])


def random_rotation(seed):
    q, r = np.linalg.qr(np.random.default_rng(seed).normal(size=(3, 3)))
    q = q * np.sign(np.diag(r))
    return q if np.linalg.det(q) > 0 else -q


@pytest.fixture(scope="module")
def gravity():
    return bundled_egm96().gravity(12, 12, total=False)


def test_rotation_about_z_turns_x_into_y():
    np.testing.assert_allclose(rotation_about_z(math.pi / 2) @ [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], atol=1e-16)
    assert rotation_about_z([0.1, 0.2, 0.3]).shape == (3, 3, 3)


def test_frame_results_are_the_derivatives_of_the_frame_potential(gravity):
    A = random_rotation(1)
    step = 50.0
    offsets = step * np.eye(3)

    def difference(function):
        return np.stack([(function(POSITION + e) - function(POSITION - e)) / (2 * step) for e in offsets], axis=-1)

    a = frames.acceleration(gravity, A, POSITION)
    np.testing.assert_allclose(difference(lambda r: frames.potential(gravity, A, r)), a, rtol=1e-7)
    J = frames.jacobian(gravity, A, POSITION)
    np.testing.assert_allclose(difference(lambda r: frames.acceleration(gravity, A, r)), J, atol=1e-7 * abs(J).max())
    g = frames.adjoint_gradient(gravity, A, POSITION, MULTIPLIER)
    np.testing.assert_allclose(g, J.T @ MULTIPLIER, rtol=1e-12, atol=1e-14 * abs(g).max())
    H = frames.adjoint_hessian(gravity, A, POSITION, MULTIPLIER)
    expected_H = difference(lambda r: frames.adjoint_gradient(gravity, A, r, MULTIPLIER))
    np.testing.assert_allclose(H, expected_H, atol=1e-6 * abs(H).max())
    # The frame's field is a different function of position from the body's.
    assert not np.allclose(a, gravity.acceleration(POSITION), rtol=1e-3)


def test_identity_changes_nothing(gravity):
    assert np.array_equal(frames.acceleration(gravity, np.eye(3), POSITION), gravity.acceleration(POSITION))
    assert np.array_equal(frames.jacobian(gravity, np.eye(3), POSITION), gravity.jacobian(POSITION))


def test_one_rotation_per_epoch_pairs_with_its_position(gravity):
    rotations = np.stack([random_rotation(seed) for seed in range(5)])
    positions = np.stack([POSITION * (1 + 0.05 * i) for i in range(5)])
    lam = np.stack([MULTIPLIER * (i + 1) for i in range(5)])
    batch = [
        frames.acceleration(gravity, rotations, positions),
        frames.jacobian(gravity, rotations, positions),
        frames.adjoint_hessian(gravity, rotations, positions, lam),
    ]
    for i in (0, 4):
        single = [
            frames.acceleration(gravity, rotations[i], positions[i]),
            frames.jacobian(gravity, rotations[i], positions[i]),
            frames.adjoint_hessian(gravity, rotations[i], positions[i], lam[i]),
        ]
        for one, many in zip(single, batch):
            np.testing.assert_allclose(many[i], one, rtol=1e-15, atol=1e-30)
    # one position seen at five epochs
    assert frames.acceleration(gravity, rotations, POSITION).shape == (5, 3)


def test_uniform_rotation_turns_at_its_rate_from_its_epoch():
    earth = UniformRotation(rate=7.292115e-5, angle_at_epoch=0.3, epoch=100.0)
    np.testing.assert_allclose(earth.matrix(100.0), rotation_about_z(0.3), rtol=1e-15)
    day = 2 * math.pi / earth.rate
    np.testing.assert_allclose(earth.matrix(100.0 + day), earth.matrix(100.0), atol=1e-14)
    assert earth.angle(100.0 + day / 4) == pytest.approx(0.3 + math.pi / 2, rel=1e-15)
    assert earth.matrix(np.array([0.0, 1.0, 2.0])).shape == (3, 3, 3)


def test_a_point_fixed_to_the_body_feels_the_body_fixed_field_turned(gravity):
    """Seen from the frame, a point that turns with the body meets the same field: its frame
    acceleration is the body-fixed one turned by A(t)."""
    earth = UniformRotation(rate=7.292115e-5, angle_at_epoch=1.0)
    for time in (0.0, 3600.0, 40000.0):
        A = earth.matrix(time)
        in_frame = frames.acceleration(gravity, A, A @ POSITION)
        np.testing.assert_allclose(in_frame, A @ gravity.acceleration(POSITION), rtol=1e-12)
