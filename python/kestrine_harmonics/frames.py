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

from __future__ import annotations

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import checks
from ._docstrings import shared_parameters
from .evaluation import evaluation_function
from .units import QUANTITIES


class UniformRotation:
    """A body turning about its z axis, which is the frame's z axis, at a constant rate.

    ``rate`` in rad/s (positive counter-clockwise seen from +z), ``angle_at_epoch`` the
    angle in rad from the frame's x axis to the body's at time ``epoch`` (s). Times may
    be arrays, giving (k, 3, 3) rotations.
    """

    def __init__(self, rate: float, angle_at_epoch: float = 0.0, epoch: float = 0.0) -> None:
        self.rate = float(rate)
        self.angle_at_epoch = float(angle_at_epoch)
        self.epoch = float(epoch)

    def __repr__(self):
        return f"UniformRotation(rate={self.rate!r}, angle_at_epoch={self.angle_at_epoch!r}, epoch={self.epoch!r})"

    @shared_parameters
    def angle(self, time: ArrayLike) -> float | NDArray[np.float64]:
        """theta(t) = angle_at_epoch + rate (t - epoch).

        Parameters
        ----------
        {time}

        Returns
        -------
        float or numpy.ndarray
            Angles, rad.
        """
        return self.angle_at_epoch + self.rate * (np.asarray(time, dtype=float) - self.epoch)

    @shared_parameters
    def matrix(self, time: ArrayLike) -> NDArray[np.float64]:
        """A(t) = R_z(theta(t)), body-fixed to frame.

        Parameters
        ----------
        {time}

        Returns
        -------
        numpy.ndarray
            (3, 3), or (k, 3, 3) for k times.
        """
        return rotation_about_z(self.angle(time))


def rotation_about_z(angle: ArrayLike) -> NDArray[np.float64]:
    """[[cos, -sin, 0], [sin, cos, 0], [0, 0, 1]] for each angle.

    Parameters
    ----------
    angle : float or array_like
        Angles, rad.

    Returns
    -------
    numpy.ndarray
        Shape ``angle.shape + (3, 3)``.
    """
    angle = np.asarray(angle, dtype=float)
    cosine, sine = np.cos(angle), np.sin(angle)
    matrix = np.zeros(angle.shape + (3, 3))
    matrix[..., 0, 0], matrix[..., 0, 1] = cosine, -sine
    matrix[..., 1, 0], matrix[..., 1, 1] = sine, cosine
    matrix[..., 2, 2] = 1.0
    return matrix


def _frame_function(quantity, summary, returns):
    """The module's function for ``quantity``: the body-fixed one, turned into the frame."""
    arguments, parameters = ("gravity", "rotation", "positions", None), "{frame_evaluation}"
    if QUANTITIES[quantity].adjoint:
        arguments, parameters = ("gravity", "rotation", "positions", "multipliers"), "{frame_adjoint_evaluation}"

    def call(gravity, rotation, positions, multipliers, options):
        return _in_frame(quantity, gravity, rotation, positions, multipliers, options)

    return evaluation_function(quantity, arguments, call, summary, parameters, returns, keywords=True)


potential = _frame_function("potential", "U_b(A^T r): the potential does not turn.", "float or numpy.ndarray")
acceleration = _frame_function("acceleration", "A a_b(A^T r) in the frame.", "numpy.ndarray")
jacobian = _frame_function("jacobian", "A J_b(A^T r) A^T, da/dr in the frame.", "numpy.ndarray")
adjoint_gradient = _frame_function(
    "adjoint_gradient", "A g_b(A^T r, A^T l) = J^T l in the frame, l the multipliers in the frame.", "numpy.ndarray"
)
adjoint_hessian = _frame_function(
    "adjoint_hessian", "A H_b(A^T r, A^T l) A^T = d^2 (l . a)/dr^2 in the frame.", "numpy.ndarray"
)


def _in_frame(quantity, gravity, rotation, positions, multipliers, options):
    """Evaluate ``quantity`` at the body-fixed A^T r (and A^T l) and turn the result into
    the frame by the number of its axes: numbers stay, vectors turn as A v, matrices as
    A M A^T."""
    A, r = checks.rotations(rotation, positions)
    arguments = [_to_body(A, r)]
    if QUANTITIES[quantity].adjoint:
        arguments.append(_to_body(A, checks.paired_multipliers(multipliers, r)))
    values = getattr(gravity, quantity)(*arguments, **options)
    turn = {0: lambda _, value: value, 1: _from_body, 2: _turned}[QUANTITIES[quantity].axes]
    return turn(A, values)


def _to_body(A, v):
    return np.einsum("...ji,...j->...i", A, v)


def _from_body(A, v):
    return np.einsum("...ij,...j->...i", A, v)


def _turned(A, M):
    return np.einsum("...ij,...jk,...lk->...il", A, M, A)
