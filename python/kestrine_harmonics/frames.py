"""A body-fixed field's results in another frame, such as an inertial one.

A rotation A (a (3, 3) array, or (k, 3, 3) for k epochs) turns body-fixed components into
the frame's: v = A v_b. For a position r in the frame the field is evaluated at the
body-fixed A^T r, and its results come back as

    U = U_b(A^T r),   a = A a_b(A^T r),   J = A J_b(A^T r) A^T,
    g = A g_b(A^T r, A^T l),   H = A H_b(A^T r, A^T l) A^T,

l being the multipliers in the frame. ``gravity`` is anything with the evaluation methods
of :class:`GravityField` or :class:`HarmonicGravity`, and keyword ``options`` go through to
them (``degree``, ``order``, ``total``, ``units``, ``threads``, as the object takes them).
A (3, 3) rotation serves every position; a (k, 3, 3) one pairs rotation i with position i
(or turns one (3,) position to k epochs).
"""

import numpy as np


class UniformRotation:
    """A body turning about its z axis, which is the frame's z axis, at a constant rate.

    ``rate`` in rad/s (positive counter-clockwise seen from +z), ``angle_at_epoch`` the
    angle in rad from the frame's x axis to the body's at time ``epoch`` (s). Times may
    be arrays, giving (k, 3, 3) rotations.
    """

    def __init__(self, rate, angle_at_epoch=0.0, epoch=0.0):
        self.rate = float(rate)
        self.angle_at_epoch = float(angle_at_epoch)
        self.epoch = float(epoch)

    def __repr__(self):
        return f"UniformRotation(rate={self.rate!r}, angle_at_epoch={self.angle_at_epoch!r}, epoch={self.epoch!r})"

    def angle(self, time):
        """theta(t) = angle_at_epoch + rate (t - epoch)."""
        return self.angle_at_epoch + self.rate * (np.asarray(time, dtype=float) - self.epoch)

    def matrix(self, time):
        """A(t) = R_z(theta(t)), body-fixed to frame: (3, 3), or (k, 3, 3) for k times."""
        return rotation_about_z(self.angle(time))


def rotation_about_z(angle):
    """[[cos, -sin, 0], [sin, cos, 0], [0, 0, 1]] for each angle (rad)."""
    angle = np.asarray(angle, dtype=float)
    cosine, sine = np.cos(angle), np.sin(angle)
    matrix = np.zeros(angle.shape + (3, 3))
    matrix[..., 0, 0], matrix[..., 0, 1] = cosine, -sine
    matrix[..., 1, 0], matrix[..., 1, 1] = sine, cosine
    matrix[..., 2, 2] = 1.0
    return matrix


def potential(gravity, rotation, positions, **options):
    """U_b(A^T r): the potential does not turn."""
    A, r = _paired(rotation, positions)
    return gravity.potential(_to_body(A, r), **options)


def acceleration(gravity, rotation, positions, **options):
    """A a_b(A^T r) in the frame."""
    A, r = _paired(rotation, positions)
    return _from_body(A, gravity.acceleration(_to_body(A, r), **options))


def jacobian(gravity, rotation, positions, **options):
    """A J_b(A^T r) A^T, da/dr in the frame."""
    A, r = _paired(rotation, positions)
    return _turned(A, gravity.jacobian(_to_body(A, r), **options))


def adjoint_gradient(gravity, rotation, positions, multipliers, **options):
    """A g_b(A^T r, A^T l) = J^T l in the frame, l the multipliers in the frame."""
    A, r = _paired(rotation, positions)
    lam = _multipliers(A, r, multipliers)
    return _from_body(A, gravity.adjoint_gradient(_to_body(A, r), _to_body(A, lam), **options))


def adjoint_hessian(gravity, rotation, positions, multipliers, **options):
    """A H_b(A^T r, A^T l) A^T = d^2 (l . a)/dr^2 in the frame."""
    A, r = _paired(rotation, positions)
    lam = _multipliers(A, r, multipliers)
    return _turned(A, gravity.adjoint_hessian(_to_body(A, r), _to_body(A, lam), **options))


def _paired(rotation, positions):
    A = np.asarray(rotation, dtype=float)
    r = np.asarray(positions, dtype=float)
    if A.shape != (3, 3) and (A.ndim != 3 or A.shape[1:] != (3, 3)):
        raise ValueError(f"a rotation must have shape (3, 3) or (k, 3, 3), not {A.shape}")
    if r.shape != (3,) and (r.ndim != 2 or r.shape[1] != 3):
        raise ValueError(f"positions must have shape (3,) or (k, 3), not {r.shape}")
    if A.ndim == 3 and r.ndim == 2 and len(A) != len(r):
        raise ValueError(
            f"rotations of shape {A.shape} do not pair with positions of shape {r.shape}:"
            " one rotation per position, or one (3, 3) rotation for all"
        )
    return A, r


def _multipliers(A, r, multipliers):
    lam = np.asarray(multipliers, dtype=float)
    if lam.shape != r.shape:
        raise ValueError(f"multipliers of shape {lam.shape} do not match positions of shape {r.shape}")
    return lam


def _to_body(A, v):
    return np.einsum("...ji,...j->...i", A, v)


def _from_body(A, v):
    return np.einsum("...ij,...j->...i", A, v)


def _turned(A, M):
    return np.einsum("...ij,...jk,...lk->...il", A, M, A)
