"""Field units and SI units: the one table of the factors between them.

A field's own units are GM = 1 and R = 1: positions in reference radii, the potential in
GM / R. With x = r / R the position in reference radii, u the potential in field units
and l the multipliers (passed through, so the adjoint results carry their units):

    U   = GM / R    u(x)                          m^2/s^2
    a   = GM / R^2  grad u(x)                     m/s^2
    J   = GM / R^3  d grad u / dx                 1/s^2,      J[..., j, k] = d a_j / d r_k
    g   = GM / R^3  J(x)^T l                      1/s^2 per unit of l
    H   = GM / R^4  d^2 (l . grad u) / dx^2       1/(m s^2) per unit of l
    T   = GM / R^4  d^3 u / dx^3                  1/(m s^2),  T[..., j, m, q] = H(e_j)[m, q]

Each factor of R beyond GM / R comes from one derivative with respect to r = R x. These
factors (:data:`QUANTITIES`, :func:`si_factor`) serve every evaluation in SI units (the
numpy evaluation of :class:`~kestrine_harmonics.HarmonicGravity`, the one-position
evaluator, the grid, JAX, and the toolkit function in SI units,
:class:`~kestrine_harmonics.toolkit.SIAcceleration`), so all give the same products.
"""

import math
from typing import NamedTuple

from . import checks

UNITS = ("si", "field")


class Quantity(NamedTuple):
    """What one evaluated quantity is.

    Attributes
    ----------
    radius_power : int
        p in the SI factor GM / R^p.
    axes : int
        The axes of one position's result: 0 (a number), 1 (a vector), 2 (a matrix) or 3
        (the third derivatives).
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
    "third_derivatives": Quantity(4, 3, False),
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
    tuple
        (the (k, 3) positions in reference radii, their squared radii as
        :func:`checks.squared_radii` gives them).
    """
    scaled = rows / radius
    squared = checks.squared_radii(scaled)
    checks.inner_positions(squared, radius)
    return scaled, squared


# The units of the geodetic quantities (kestrine_harmonics.geodesy), each as the number of
# them in one SI unit: accelerations in mGal (1e-5 m/s^2), gradients in Eotvos
# (1e-9 1/s^2), angles in arc-seconds.
GEODETIC_UNITS = {
    "acceleration": {"si": 1.0, "mGal": 1.0e5},
    "gradient": {"si": 1.0, "Eotvos": 1.0e9},
    "angle": {"si": 1.0, "arcsec": 180.0 * 3600.0 / math.pi},
}


def geodetic_factor(kind, units):
    """The factor from SI to ``units`` for a geodetic quantity of ``kind``.

    Parameters
    ----------
    kind : str
        A key of :data:`GEODETIC_UNITS`.
    units : str
        "si" or the unit named there for ``kind``.

    Returns
    -------
    float

    Raises
    ------
    ValueError
        For a unit that ``kind`` has not.
    """
    factors = GEODETIC_UNITS[kind]
    if not isinstance(units, str) or units not in factors:
        raise ValueError(f"units of {kind} must be one of {', '.join(map(repr, factors))}, not {units!r}")
    return factors[units]


def __getattr__(name):
    # Code that imports SIAcceleration from here and pickles that name
    # kestrine_harmonics.units._from_field load: both are kestrine_harmonics.toolkit's.
    if name in ("SIAcceleration", "_from_field"):
        from . import toolkit

        return getattr(toolkit, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
