"""One body-fixed position per call, for loops that cannot batch (an integrator's steps).

:func:`point_gravity` checks a field, its truncation and its units once and returns a
:class:`PointGravity`, whose calls (compiled functions, reached without a Python layer) only
read three numbers, evaluate and write:

- ``potential(position)`` -> U (a float);
- ``acceleration(position, out=None)`` -> a, a new (3,) array or written into ``out``
  (a writable contiguous float64 (3,) array, returned);
- ``acceleration_jacobian(position)`` -> (a, J), J[j, k] = d a_j / d r_k, from one
  evaluation.

``position`` is a (3,) array (or anything numpy turns into one). Every number equals
:class:`HarmonicGravity`'s for the same position bit for bit: the same division by the
reference radius, the same compiled evaluation, the same scale. What a call does not do
is what HarmonicGravity does per call besides: the warnings (the kilometre warning comes
once, when the evaluator is made, and a position inside a tenth of the reference radius
is not warned about) and the conversion of other shapes.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from . import checks
from .evaluation import Evaluation, point_evaluator

if TYPE_CHECKING:
    from .field import GravityField


def point_gravity(
    field: GravityField, degree: int | None = None, order: int | None = None, total: bool = True, units: str = "si"
) -> PointGravity:
    """The prepared one-position evaluator of ``field``.

    Parameters
    ----------
    field : GravityField
        The field; its coefficients are checked here, once.
    degree, order : int, optional
        The truncation: ``degree`` defaults to the field's maximum, ``order`` to ``degree``.
    total : bool
        GM/r plus the harmonic terms (the default), or the harmonic terms alone.
    units : {"si", "field"}
        Positions in metres and results in m^2/s^2, m/s^2 and 1/s^2 ("si"), or positions
        in reference radii and results with GM = 1 and R = 1 ("field").

    Returns
    -------
    PointGravity
        The evaluator.
    """
    settings = Evaluation.checked(field, degree, order, total, units)
    native = point_evaluator(field, settings)
    if settings.si:
        checks.warn_of_kilometres(field.gm, field.radius)
    return PointGravity(native)


class PointGravity:
    """A prepared one-position evaluator (made by :func:`point_gravity`).

    Its ``potential``, ``acceleration`` and ``acceleration_jacobian`` (described in the
    module) are the compiled functions themselves, bound to ``native``, the compiled
    evaluator, which :class:`kestrine_harmonics.propagation.OrbitDynamics` builds on.
    """

    __slots__ = ("native", "potential", "acceleration", "acceleration_jacobian")

    def __init__(self, native: Any) -> None:
        self.native = native
        self.potential, self.acceleration, self.acceleration_jacobian = native.fast_methods()

    def __reduce__(self):
        raise TypeError("a PointGravity is made for one process: make it again with point_gravity")
