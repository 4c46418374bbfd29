"""Field units and SI units, and the toolkit function in SI units.

A field's own units are GM = 1 and R = 1: positions in reference radii, the potential in
GM / R. With x = r / R the position in reference radii, u the potential in field units
and l the multipliers (passed through, so the adjoint results carry their units):

    U   = GM / R    u(x)                          m^2/s^2
    a   = GM / R^2  grad u(x)                     m/s^2
    J   = GM / R^3  d grad u / dx                 1/s^2,      J[..., j, k] = d a_j / d r_k
    g   = GM / R^3  J(x)^T l                      1/s^2 per unit of l
    H   = GM / R^4  d^2 (l . grad u) / dx^2       1/(m s^2) per unit of l

Each factor of R beyond GM / R comes from one derivative with respect to r = R x. These
factors (:data:`QUANTITIES`, :func:`si_factor`) serve both the numpy evaluation
(:class:`~kestrine_harmonics.HarmonicGravity`) and the toolkit function in SI units
(:class:`SIAcceleration`), so both give the same products.
"""

from typing import NamedTuple

import numpy as np

from . import checks
from ._docstrings import documented

UNITS = ("si", "field")
LANES = 4


class Quantity(NamedTuple):
    """What one evaluated quantity is.

    Attributes
    ----------
    radius_power : int
        p in the SI factor GM / R^p.
    axes : int
        The axes of one position's result: 0 (a number), 1 (a vector) or 2 (a matrix).
    adjoint : bool
        Whether it takes one multiplier vector per position.
    """

    radius_power: int
    axes: int
    adjoint: bool


QUANTITIES = {
    "potential": Quantity(1, 0, False),
    "acceleration": Quantity(2, 1, False),
    "jacobian": Quantity(3, 2, False),
    "adjoint_gradient": Quantity(3, 1, True),
    "adjoint_hessian": Quantity(4, 2, True),
}


def si_factor(quantity, gm, radius):
    """GM / R^p, which turns ``quantity`` in field units into SI units.

    Parameters
    ----------
    quantity : str
        A key of :data:`QUANTITIES`.
    gm : float
        The gravitational parameter, m^3/s^2.
    radius : float
        The reference radius, m.

    Returns
    -------
    float
    """
    return gm / radius ** QUANTITIES[quantity].radius_power


def checked_units(units):
    """Whether ``units`` asks for SI ("si") rather than field units ("field").

    Parameters
    ----------
    units : str
        "si" or "field".

    Returns
    -------
    bool

    Raises
    ------
    ValueError
        For anything else.
    """
    if units == "si":
        return True
    if units == "field":
        return False
    raise ValueError(f"units must be one of {', '.join(map(repr, UNITS))}, not {units!r}")


def in_radii(rows, radius):
    """(k, 3) positions in metres as positions in reference radii, warning for any that
    lies inside a tenth of the reference radius (a length in kilometres, most likely).

    Parameters
    ----------
    rows : numpy.ndarray
        (k, 3) positions, m.
    radius : float
        The reference radius, m.

    Returns
    -------
    numpy.ndarray
        (k, 3) positions in reference radii.
    """
    scaled = rows / radius
    checks.inner_positions(scaled, radius)
    return scaled


def _si_method(quantity, toolkit_method, summary, returns):
    """SIAcceleration's method for ``quantity``: the toolkit function's ``toolkit_method``
    at the position in reference radii, its result in SI units."""
    if QUANTITIES[quantity].adjoint:

        def method(self, position, multiplier):
            scaled = self._in_radii(position)
            return self._si(quantity, getattr(self.function, toolkit_method)(scaled, checks.vector(multiplier)))

        parameters = "{si_adjoint_evaluation}"
    else:

        def method(self, position):
            return self._si(quantity, getattr(self.function, toolkit_method)(self._in_radii(position)))

        parameters = "{si_position}"
    return documented(method, f"SIAcceleration.{quantity}", summary, parameters, f"numpy.ndarray\n    {returns}")


class SIAcceleration:
    """A toolkit function of a field, taking metres and giving m/s^2.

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

    def __init__(self, function, gm, radius, source=None):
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

    def accelerations(self, positions):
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
        scaled = in_radii(checks.position_rows(positions), self.radius)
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
        return in_radii(checks.vector(position).reshape(1, 3), self.radius)[0]

    def _si(self, quantity, values):
        return si_factor(quantity, self.gm, self.radius) * np.asarray(values)


def _from_field(field, degree, order):
    return field.si_acceleration(degree, order)
