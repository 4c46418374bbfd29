"""The toolkit function of a field in SI units: :class:`SIAcceleration`.

:meth:`GravityField.acceleration_function` gives the toolkit function in field units
(positions in reference radii, results with GM = 1 and R = 1); :class:`SIAcceleration`
(from :meth:`GravityField.si_acceleration`) evaluates it and its derivatives for positions
in metres, with the factors of :mod:`kestrine_harmonics.units`.
"""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import checks
from .evaluation import evaluation_function
from .units import QUANTITIES, in_radii, si_factor

LANES = 4


def _si_method(quantity, toolkit_method, summary, returns):
    """SIAcceleration's method for ``quantity``: the toolkit function's ``toolkit_method``
    at the position in reference radii, its result in SI units."""
    if QUANTITIES[quantity].adjoint:
        arguments, parameters = ("self", "position", "multiplier"), "{si_adjoint_evaluation}"
    else:
        arguments, parameters = ("self", "position", None), "{si_position}"

    def evaluate(self, position, multiplier):
        scaled = [self._in_radii(position)]
        if multiplier is not None:
            scaled.append(checks.vector(multiplier))
        return self._si(quantity, getattr(self.function, toolkit_method)(*scaled))

    returns = f"numpy.ndarray\n    {returns}"
    return evaluation_function(f"SIAcceleration.{quantity}", arguments, evaluate, summary, parameters, returns)


class SIAcceleration:
    """A toolkit function of a field, taking metres and giving m/s^2.

    A Python wrapper of the toolkit function (:attr:`function`, the one the toolkit's solver
    takes), not a toolkit function itself: it has :meth:`acceleration` and the derivatives
    under the package's names, not the toolkit's ``compute``.

    Parameters
    ----------
    function : kestrine_harmonics_native function
        The field-unit function (for instance from ``GravityField.acceleration_function``).
    gm : float
        The gravitational parameter, m^3/s^2.
    radius : float
        The field's reference radius, m.
    source : tuple, optional
        The (field, degree, order) the function was made from. It lets the object
        pickle: the toolkit function itself cannot, so unpickling builds it again from
        the field.
    """

    def __init__(self, function: Any, gm: float, radius: float, source: tuple[Any, int, int] | None = None) -> None:
        self.function = function
        self.gm = gm
        self.radius = radius
        self.source = source

    def __reduce__(self):
        if self.source is None:
            raise TypeError(
                "an SIAcceleration made from a bare toolkit function cannot be pickled;"
                " make it with GravityField.si_acceleration, which can rebuild it"
            )
        return (_from_field, self.source)

    acceleration = _si_method("acceleration", "compute", "a(r) = GM / R^2 f(r / R).", "(3,) acceleration, m/s^2.")

    def accelerations(self, positions: ArrayLike) -> NDArray[np.float64]:
        """a(r) for each row of an array of positions, evaluated four at a time.

        Parameters
        ----------
        positions : array_like
            (k, 3) positions, m, k >= 0.

        Returns
        -------
        numpy.ndarray
            (k, 3) accelerations, m/s^2.
        """
        scaled, _ = in_radii(checks.position_rows(positions), self.radius)
        count = len(scaled)
        # The last block is padded with copies of the last position: padding with zeros
        # would be refused as a zero radius.
        padding = np.repeat(scaled[-1:], -count % LANES, axis=0)
        padded = np.concatenate([scaled, padding])
        results = np.empty_like(padded)
        for start in range(0, len(padded), LANES):
            results[start : start + LANES] = self.function.compute_lanes(padded[start : start + LANES])
        return self._si("acceleration", results[:count])

    jacobian = _si_method(
        "jacobian", "jacobian", "da/dr = GM / R^3 J(r / R), row = acceleration component.", "(3, 3) Jacobian, 1/s^2."
    )
    adjoint_gradient = _si_method(
        "adjoint_gradient", "adjointgradient", "l^T da/dr = GM / R^3 l^T J(r / R).", "(3,) gradient, 1/s^2 per unit of l."
    )
    adjoint_hessian = _si_method(
        "adjoint_hessian",
        "adjointhessian",
        "d^2 (l . a)/dr^2 = GM / R^4 H(r / R, l).",
        "(3, 3) Hessian, 1/(m s^2) per unit of l.",
    )

    def _in_radii(self, position):
        return in_radii(checks.vector(position).reshape(1, 3), self.radius)[0][0]

    def _si(self, quantity, values):
        return si_factor(quantity, self.gm, self.radius) * np.asarray(values)


def acceleration_function(C, S, degree, order):
    """The toolkit function of checked coefficients and truncation, in field units.

    The toolkit module is imported here, when a caller asks for a toolkit function, so
    that the package works without it (it exists for CPython 3.10 alone).
    """
    import kestrine_harmonics_native

    return kestrine_harmonics_native.acceleration_function(C, S, degree, order)


def _from_field(field, degree, order):
    return field.si_acceleration(degree, order)
