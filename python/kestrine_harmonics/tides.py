"""The permanent tide in C20: conversion between tide-free, zero-tide and mean-tide fields.

The degree-2 zonal tide-generating potential of the Sun and the Moon has a non-zero
mean, the permanent tide. A field's tide system says how much of it C20 holds (IERS
Conventions (2010), section 6.2.2):

- ``tide_free``: neither the permanent deformation of the Earth nor the permanent
  tide-generating potential;
- ``zero_tide``: the permanent deformation, A0 H0 k20 (equation 6.14), but not the
  potential itself;
- ``mean_tide``: both, the potential adding A0 H0,

with A0 = 4.4228e-8 m^-1, H0 = -0.31460 m and the Love number k20 = 0.30190 (the
Conventions' values, which belong to the Earth: the conversion applies to Earth fields).
So C20(zero) = C20(free) + A0 H0 k20 and C20(mean) = C20(zero) + A0 H0. A conversion
goes through the zero-tide system one step at a time, each step adding (or, going
back, subtracting) one of the two terms, each formed once in binary64 as A0 * H0 * k20
and A0 * H0.
"""

from __future__ import annotations

from dataclasses import replace
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from .field import GravityField

__all__ = ["TIDE_SYSTEMS", "to_tide_system"]

A0 = 4.4228e-8  # m^-1
H0 = -0.31460  # m
K20 = 0.30190
PERMANENT_DEFORMATION = A0 * H0 * K20  # zero_tide - tide_free
PERMANENT_POTENTIAL = A0 * H0  # mean_tide - zero_tide
TIDE_SYSTEMS = ("tide_free", "zero_tide", "mean_tide")
# The steps from one system to the next, in TIDE_SYSTEMS order.
_STEPS = (PERMANENT_DEFORMATION, PERMANENT_POTENTIAL)


def to_tide_system(field: GravityField, tide_system: str) -> GravityField:
    """``field`` with its C20 converted to ``tide_system``.

    Parameters
    ----------
    field : GravityField
        An Earth field whose ``tide_system`` is one of ``tide_free``, ``zero_tide`` and
        ``mean_tide`` (as the ICGEM header keyword ``tide_system`` gives it).
    tide_system : str
        ``"tide_free"``, ``"zero_tide"`` or ``"mean_tide"``.

    Returns
    -------
    GravityField
        The same field but for C20 and the ``tide_system`` (``field`` itself when it
        already is in that system).

    Raises
    ------
    ValueError
        If either system is not one of the three, for the field's with how to name it.
    """
    if tide_system not in TIDE_SYSTEMS:
        raise ValueError(f"tide system {tide_system!r} is not one of {', '.join(TIDE_SYSTEMS)}")
    if field.tide_system not in TIDE_SYSTEMS:
        raise ValueError(
            f"the tide system of field {field.name!r} is {field.tide_system!r}, not one of {', '.join(TIDE_SYSTEMS)}: "
            "if you know it, name it with dataclasses.replace(field, tide_system=...) (or the tide_system "
            "argument of GravityField.from_arrays) before converting"
        )
    if field.max_degree < 2:
        raise ValueError(f"field {field.name!r} has no degree 2 (max_degree {field.max_degree}) to convert")
    start, target = TIDE_SYSTEMS.index(field.tide_system), TIDE_SYSTEMS.index(tide_system)
    if start == target:
        return field
    C = field.C.copy()
    for step in range(start, target):
        C[2, 0] = C[2, 0] + _STEPS[step]
    for step in reversed(range(target, start)):
        C[2, 0] = C[2, 0] - _STEPS[step]
    return replace(field, C=C, tide_system=tide_system)
