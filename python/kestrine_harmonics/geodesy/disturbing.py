"""The disturbing potential T = V - V_normal of a field against a level ellipsoid, and its
exact derivatives, from one kernel evaluation.

The normal gravitational potential is a series of even zonal harmonics
(:meth:`Ellipsoid.normal_coefficients`); rescaled to the field's GM and reference radius,
they are subtracted from the field's C_n0 for n >= 2, and the kernel evaluates the
harmonic terms of the difference (``total=False``) with their exact derivatives. The degree-0
term is (GM_field - GM_ellipsoid) / r, the difference formed exactly (the two are within a
factor of two of each other), and added with its exact derivatives

    d(GM / r)/dr_i = -GM r_i / r^3,   d^2(GM / r)/dr_i dr_j = GM (3 r_i r_j - r^2 delta_ij) / r^5,

as GeographicLib's ``GravityModel`` includes it in its disturbing potential. So where the
field's GM differs from the ellipsoid's (EGM2008's 3.986004415e14 against WGS84's
3.986004418e14 m^3/s^2), T holds a term of -0.047 m^2/s^2 at the surface, -4.7 mm of geoid
height. Degree 1 is left out, as by every evaluation of a field (it vanishes in a frame
centred on the mass). Normal zonals above the field's degree are included up to the degree
at which they fall below 1e-20 of the central term (degree 20 for the Earth's ellipsoids).
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ..evaluation import cached
from .ellipsoid import Ellipsoid, ellipsoid_named

if TYPE_CHECKING:
    from ..field import GravityField

__all__ = ["DisturbingField", "disturbing_field"]

# Normal zonal terms below this fraction of the central term are left out above the
# field's own degree.
NEGLIGIBLE_NORMAL_TERM = 1.0e-20


@dataclass(frozen=True, eq=False)
class DisturbingField:
    """The disturbing potential T = V - V_normal of a field against an ellipsoid.

    Made by :func:`disturbing_field`. Its methods take Earth-fixed Cartesian positions,
    (3,) or (k, 3), m, as :meth:`GravityField.potential` does, and give SI results.

    Attributes
    ----------
    field : GravityField
        The field V.
    ellipsoid : Ellipsoid
        The ellipsoid of V_normal.
    harmonic : GravityField
        The field's coefficients with the normal zonals subtracted (degrees 2 and up are
        evaluated), with the field's GM and reference radius.
    central_gm : float
        GM_field - GM_ellipsoid, m^3/s^2, the coefficient of the degree-0 term 1/r.
    """

    field: GravityField
    ellipsoid: Ellipsoid
    harmonic: GravityField
    central_gm: float

    def potential(self, positions: ArrayLike, threads: int = 1) -> Any:
        """T, m^2/s^2: a float for one (3,) position, else (k,)."""
        positions = np.asarray(positions, dtype=float)
        harmonic = self.harmonic.gravity(total=False).potential(positions, threads=threads)
        return harmonic + self.central_gm / np.linalg.norm(positions, axis=-1)

    def acceleration(self, positions: ArrayLike, threads: int = 1) -> NDArray[np.float64]:
        """grad T, m/s^2, Earth-fixed Cartesian: (3,) or (k, 3)."""
        positions = np.asarray(positions, dtype=float)
        harmonic = self.harmonic.gravity(total=False).acceleration(positions, threads=threads)
        return harmonic + self._central_gradient(positions)

    def jacobian(self, positions: ArrayLike, threads: int = 1) -> NDArray[np.float64]:
        """The second derivatives d^2 T / dr_i dr_j, 1/s^2: (3, 3) or (k, 3, 3)."""
        positions = np.asarray(positions, dtype=float)
        harmonic = self.harmonic.gravity(total=False).jacobian(positions, threads=threads)
        return harmonic + self._central_jacobian(positions)

    def potential_acceleration_jacobian(
        self, positions: ArrayLike, threads: int = 1
    ) -> tuple[Any, NDArray[np.float64], NDArray[np.float64]]:
        """(T, grad T, its Jacobian) from one kernel evaluation per position."""
        positions = np.asarray(positions, dtype=float)
        gravity = self.harmonic.gravity(total=False)
        potential, gradient, jacobian = gravity.potential_acceleration_jacobian(positions, threads=threads)
        radius = np.linalg.norm(positions, axis=-1)
        return (
            potential + self.central_gm / radius,
            gradient + self._central_gradient(positions),
            jacobian + self._central_jacobian(positions),
        )

    def _central_gradient(self, positions):
        radius = np.linalg.norm(positions, axis=-1)
        return -(self.central_gm / radius**3)[..., None] * positions

    def _central_jacobian(self, positions):
        radius = np.linalg.norm(positions, axis=-1)[..., None, None]
        outer = positions[..., :, None] * positions[..., None, :]
        return self.central_gm * (3.0 * outer - radius**2 * np.eye(3)) / radius**5


def _normal_degree(field, ellipsoid):
    """The highest degree of the normal zonals subtracted: the field's, or higher, up to the
    last term above :data:`NEGLIGIBLE_NORMAL_TERM` of the central term."""
    degree = max(field.max_degree, 2)
    while True:
        following = ellipsoid.normal_coefficients(degree + 2, field.gm, field.radius)[-1]
        if abs(following) < NEGLIGIBLE_NORMAL_TERM:
            return degree
        degree += 2


def disturbing_field(field: GravityField, ellipsoid: Ellipsoid | str = "WGS84") -> DisturbingField:
    """The disturbing potential of ``field`` against ``ellipsoid``, built once per pair.

    T = V - V_normal (gravitational potentials: the centrifugal potential is the same in
    both and cancels). The field's C_n0 less the normal zonals rescaled to its GM and
    radius (see :mod:`kestrine_harmonics.geodesy.disturbing`) are evaluated by the kernel
    with exact first and second derivatives; the degree-0 term (GM_field - GM_ellipsoid) / r
    is added in closed form, with its derivatives. The result is held in the field's
    cache, so every caller shares its compiled model.

    Parameters
    ----------
    field : GravityField
        The field V (its tide system is kept: convert it first for another).
    ellipsoid : Ellipsoid or str, optional
        The reference ellipsoid (default WGS84), or its name.

    Returns
    -------
    DisturbingField
    """
    ellipsoid = ellipsoid_named(ellipsoid)

    def build():
        from ..field import GravityField

        degree = _normal_degree(field, ellipsoid)
        C = np.zeros((degree + 1, degree + 1))
        S = np.zeros((degree + 1, degree + 1))
        C[: field.max_degree + 1, : field.max_degree + 1] = field.C
        S[: field.max_degree + 1, : field.max_degree + 1] = field.S
        normal = ellipsoid.normal_coefficients(degree, field.gm, field.radius)
        C[2:, 0] -= normal[2:]
        harmonic = GravityField.from_arrays(
            field.gm,
            field.radius,
            C,
            S,
            name=f"{field.name} less the {ellipsoid.name} normal field",
            tide_system=field.tide_system,
        )
        return DisturbingField(field, ellipsoid, harmonic, field.gm - ellipsoid.gm)

    return cached(field, ("disturbing field", ellipsoid), build)
