"""Level ellipsoids and their normal gravity field, in closed form.

A level ellipsoid of semi-major axis a, flattening f, gravitational parameter GM, turning
at omega rad/s, is a level surface of its normal potential U = V + Phi (gravitational plus
centrifugal, Phi = omega^2 (x^2 + y^2) / 2). Outside it, in the ellipsoidal-harmonic
coordinates (u, beta) of linear eccentricity E = sqrt(a^2 - b^2), where
x^2 + y^2 = (u^2 + E^2) cos^2 beta and z = u sin beta (Heiskanen and Moritz 1967, 2-61),

    V = GM / E atan(E / u) + omega^2 a^2 / 2  q(E / u) / q(E / b)  (sin^2 beta - 1/3),

    q(x) = ((1 + 3 / x^2) atan x - 3 / x) / 2.

The normal gravity vector is the gradient of U, formed here exactly by the chain rule in
Cartesian coordinates; on the ellipsoid its magnitude is Somigliana's formula. The
functions q and its derivative lose digits for small x in their closed forms, so both are
summed as power series for x below 1/2 (outside the Earth's ellipsoid x = E / u stays
below e' = 0.082).

Constants: the Geodetic Reference System 1980 (Moritz 2000, The Geodesist's Handbook) and
the World Geodetic System 1984 (NIMA TR8350.2, 3rd edition, 2000). GRS80 is defined by
a, GM, J2 and omega (its flattening follows); WGS84 by a, 1/f, GM and omega.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from functools import cached_property
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

__all__ = ["Ellipsoid", "GRS80", "WGS84", "ellipsoid_named"]

# The power series in y = x^2 of q(x) / x^3 and q'(x) / x^2 (q' = -(u^2 + E^2) / E dq/du),
# from the series of atan:
#     q(x)  = sum_{k>=2} (-1)^k 2 (k - 1) / (4 k^2 - 1) x^(2k - 1),
#     q'(x) = sum_{j>=1} (-1)^(j-1) 6 / ((2j + 1) (2j + 3)) x^(2j).
# 48 terms reach 0.25^48 = 2e-29 at the series' limit y = 1/4.
_SERIES_TERMS = 48
_Q_SERIES = np.array([(-1.0) ** k * 2.0 * (k - 1) / (4.0 * k * k - 1.0) for k in range(2, 2 + _SERIES_TERMS)])
_Q_PRIME_SERIES = np.array([(-1.0) ** (j - 1) * 6.0 / ((2.0 * j + 1.0) * (2.0 * j + 3.0)) for j in range(1, 1 + _SERIES_TERMS)])
# Below this x the series are summed, above it the closed forms (which lose about
# -log10(x^3) digits: 1 at x = 1/2).
_SERIES_BELOW = 0.5


def _power_series(coefficients, y):
    """sum_i coefficients[i] y^i by Horner's rule, for an array y."""
    total = np.zeros_like(y)
    for coefficient in coefficients[::-1]:
        total = total * y + coefficient
    return total


def _q_over_cube(x):
    """q(x) / x^3, for x > 0 (an array)."""
    x = np.asarray(x, dtype=float)
    with np.errstate(divide="ignore", invalid="ignore"):
        closed = 0.5 * ((1.0 + 3.0 / (x * x)) * np.arctan(x) - 3.0 / x) / x**3
    return np.where(x < _SERIES_BELOW, _power_series(_Q_SERIES, x * x), closed)


def _q_prime_over_square(x):
    """q'(x) / x^2 = (3 (1 + 1 / x^2) (1 - atan(x) / x) - 1) / x^2, for x > 0 (an array)."""
    x = np.asarray(x, dtype=float)
    with np.errstate(divide="ignore", invalid="ignore"):
        closed = (3.0 * (1.0 + 1.0 / (x * x)) * (1.0 - np.arctan(x) / x) - 1.0) / (x * x)
    return np.where(x < _SERIES_BELOW, _power_series(_Q_PRIME_SERIES, x * x), closed)


def _check_finite(what, value, lowest, lowest_allowed, highest=math.inf):
    """``value`` as a float, refusing one that is not finite or lies outside its range."""
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise TypeError(f"{what} must be a real number, not {type(value).__name__} {value!r}") from None
    inside = (number >= lowest if lowest_allowed else number > lowest) and number < highest
    if not (math.isfinite(number) and inside):
        bound = f"{'at least' if lowest_allowed else 'above'} {lowest:g}"
        if highest < math.inf:
            bound += f" and below {highest:g}"
        raise ValueError(f"{what} must be finite and {bound}, not {value!r}")
    return number


@dataclass(frozen=True)
class Ellipsoid:
    """A level ellipsoid: the reference surface and its normal gravity field.

    The ellipsoid is oblate (0 < f < 1) and turns about its minor axis, the z axis, at
    ``omega``. Its surface is a level surface of the normal potential U, the sum of the
    gravitational potential of the normal field and the centrifugal potential
    omega^2 (x^2 + y^2) / 2 (see :mod:`kestrine_harmonics.geodesy.ellipsoid`).

    Parameters
    ----------
    a : float
        The semi-major axis (equatorial radius), m, positive.
    f : float
        The flattening (a - b) / a, in (0, 1).
    gm : float
        The gravitational parameter GM of the Earth with its atmosphere, m^3/s^2, positive.
    omega : float
        The angular velocity, rad/s, zero or positive.
    name : str, optional
        The ellipsoid's name (not compared: two ellipsoids of the same constants are equal).

    Raises
    ------
    ValueError
        For a constant that is not finite or lies outside its range.
    """

    a: float
    f: float
    gm: float
    omega: float
    name: str = field(default="unnamed", compare=False)

    def __post_init__(self):
        object.__setattr__(self, "a", _check_finite("a", self.a, 0.0, False))
        object.__setattr__(self, "f", _check_finite("f", self.f, 0.0, False, 1.0))
        object.__setattr__(self, "gm", _check_finite("gm", self.gm, 0.0, False))
        object.__setattr__(self, "omega", _check_finite("omega", self.omega, 0.0, True))
        if not isinstance(self.name, str):
            raise TypeError(f"name must be a str, not {type(self.name).__name__}")

    def __repr__(self):
        constants = f"a={self.a!r} m, f=1/{1.0 / self.f!r}, GM={self.gm!r} m^3/s^2, omega={self.omega!r} rad/s"
        return f"Ellipsoid({self.name!r}, {constants})"

    @classmethod
    def from_j2(cls, a: float, j2: float, gm: float, omega: float, name: str = "unnamed") -> Ellipsoid:
        """The level ellipsoid of a given dynamical form factor J2 (as GRS80 is defined).

        The flattening solves e^2 = 3 J2 + 4/15 m' e^3 / (2 q(e')) (Moritz 2000, the GRS80
        definition), m' = omega^2 a^3 / GM, e' = e / sqrt(1 - e^2), by fixed-point
        iteration to convergence.

        Parameters
        ----------
        a : float
            The semi-major axis, m.
        j2 : float
            The unnormalised J2 = -C20, positive.
        gm : float
            GM, m^3/s^2.
        omega : float
            The angular velocity, rad/s.
        name : str, optional
            The ellipsoid's name.

        Returns
        -------
        Ellipsoid
        """
        a = _check_finite("a", a, 0.0, False)
        j2 = _check_finite("j2", j2, 0.0, False, 1.0 / 3.0)
        gm = _check_finite("gm", gm, 0.0, False)
        omega = _check_finite("omega", omega, 0.0, True)
        m_prime = omega * omega * a**3 / gm
        e2 = 3.0 * j2
        for _ in range(100):
            e = math.sqrt(e2)
            second = e / math.sqrt(1.0 - e2)
            # 4/15 m' e^3 / (2 q0), q0 = e'^3 Q(e'^2), and e^3 / e'^3 = (1 - e^2)^(3/2).
            following = 3.0 * j2 + 2.0 / 15.0 * m_prime * (1.0 - e2) ** 1.5 / float(_q_over_cube(second))
            if following == e2:
                break
            e2 = following
        flattening = e2 / (1.0 + math.sqrt(1.0 - e2))
        return cls(a, flattening, gm, omega, name)

    # Geometry.

    @cached_property
    def b(self) -> float:
        """The semi-minor axis b = a (1 - f), m."""
        return self.a * (1.0 - self.f)

    @cached_property
    def e2(self) -> float:
        """The first eccentricity squared e^2 = f (2 - f)."""
        return self.f * (2.0 - self.f)

    @cached_property
    def second_eccentricity(self) -> float:
        """The second eccentricity e' = E / b."""
        return self.linear_eccentricity / self.b

    @cached_property
    def linear_eccentricity(self) -> float:
        """The linear eccentricity E = sqrt(a^2 - b^2) = a e, m."""
        return self.a * math.sqrt(self.e2)

    # The normal field's defining numbers (Heiskanen and Moritz 1967, section 2-8).

    @cached_property
    def m(self) -> float:
        """m = omega^2 a^2 b / GM."""
        return self.omega**2 * self.a**2 * self.b / self.gm

    @cached_property
    def _q0_over_cube(self):
        """q(e') / e'^3."""
        return float(_q_over_cube(self.second_eccentricity))

    @cached_property
    def _q0_prime_over_square(self):
        """q'(e') / e'^2."""
        return float(_q_prime_over_square(self.second_eccentricity))

    @cached_property
    def j2(self) -> float:
        """The dynamical form factor J2 = e^2 / 3 (1 - 2 m e' / (15 q0)) = -C20 (unnormalised)."""
        # e^2 e' / q0 = (1 - e^2) / Q(e'^2), with q0 = e'^3 Q(e'^2) and e^2 / e'^2 = 1 - e^2.
        return self.e2 / 3.0 - 2.0 * self.m * (1.0 - self.e2) / (45.0 * self._q0_over_cube)

    @cached_property
    def gamma_e(self) -> float:
        """Normal gravity at the equator, GM / (a b) (1 - m - m e' q0' / (6 q0)), m/s^2."""
        ratio = self._q0_prime_over_square / self._q0_over_cube  # e' q0' / q0
        return self.gm / (self.a * self.b) * (1.0 - self.m - self.m * ratio / 6.0)

    @cached_property
    def gamma_p(self) -> float:
        """Normal gravity at the poles, GM / a^2 (1 + m e' q0' / (3 q0)), m/s^2."""
        ratio = self._q0_prime_over_square / self._q0_over_cube
        return self.gm / self.a**2 * (1.0 + self.m * ratio / 3.0)

    @cached_property
    def u0(self) -> float:
        """The normal potential on the ellipsoid, U0 = GM / E atan(e') + omega^2 a^2 / 3, m^2/s^2."""
        x = self.second_eccentricity
        return self.gm / self.b * math.atan(x) / x + self.omega**2 * self.a**2 / 3.0

    def zonal_j(self, degree: int) -> float:
        """The normal field's unnormalised zonal coefficient J_n = -C_n0 (zero for odd n).

        For n = 2k (Heiskanen and Moritz 1967, 2-92), with GM and a as the normalising
        constants,

            J_2k = (-1)^(k+1) 3 e^(2k) / ((2k + 1) (2k + 3)) (1 - k + 5 k J2 / e^2).

        Parameters
        ----------
        degree : int
            n, zero or positive.

        Returns
        -------
        float
        """
        if degree < 0:
            raise ValueError(f"degree {degree} is negative")
        if degree % 2:
            return 0.0
        k = degree // 2
        if k == 0:
            return -1.0
        return (-1.0) ** (k + 1) * 3.0 * self.e2**k / ((2 * k + 1) * (2 * k + 3)) * (1.0 - k + 5.0 * k * self.j2 / self.e2)

    def normal_coefficients(self, max_degree: int, gm: float | None = None, radius: float | None = None) -> NDArray[np.float64]:
        """The normal field's fully normalised zonal coefficients C_n0, n = 0..``max_degree``.

        Cbar_n0 = -J_n / sqrt(2n + 1) (Cbar_00 = 1), rescaled to the normalising constants
        ``gm`` and ``radius`` of a field: Cbar_n0 GM_e / GM (a / R)^n, so that
        GM / r sum (R / r)^n Cbar_n0 P_n(sin phi) is the normal gravitational potential V.

        Parameters
        ----------
        max_degree : int
            The highest degree, zero or positive.
        gm : float, optional
            The GM to normalise with, m^3/s^2 (default: the ellipsoid's).
        radius : float, optional
            The reference radius to normalise with, m (default: a).

        Returns
        -------
        numpy.ndarray
            (max_degree + 1,) coefficients; the odd degrees are zero.
        """
        gm = self.gm if gm is None else gm
        radius = self.a if radius is None else radius
        ratio = self.a / radius
        return np.array([-self.zonal_j(n) / math.sqrt(2 * n + 1) * (self.gm / gm) * ratio**n for n in range(max_degree + 1)])

    # The normal field at points.

    def normal_field(self, positions: ArrayLike, centrifugal: bool = True) -> tuple[Any, NDArray[np.float64]]:
        """The normal potential and its gradient at Earth-fixed Cartesian positions.

        In closed form, from the ellipsoidal-harmonic expression of the module's docstring:
        the normal field on and outside the ellipsoid, and its analytic continuation inside
        it (as free-air reductions use it) down to the focal disc, the points of the
        equatorial plane within E of the centre.

        Parameters
        ----------
        positions : array_like
            (..., 3) Earth-fixed Cartesian positions, m, off the focal disc.
        centrifugal : bool, optional
            Whether the centrifugal potential is included (U, the default) or not (V).

        Returns
        -------
        tuple of numpy.ndarray
            (U, m^2/s^2, of shape (...,); its gradient, the normal gravity vector gamma,
            m/s^2, of shape (..., 3), in the same Cartesian frame).
        """
        positions = np.asarray(positions, dtype=float)
        x, y, z = positions[..., 0], positions[..., 1], positions[..., 2]
        E = self.linear_eccentricity
        E2 = E * E
        p2 = x * x + y * y
        z2 = z * z
        d = p2 + z2 - E2
        root = np.sqrt(d * d + 4.0 * E2 * z2)
        with np.errstate(divide="ignore", invalid="ignore"):
            t = np.where(d >= 0.0, 0.5 * (d + root), 2.0 * E2 * z2 / (root - d))  # u^2
        u = np.sqrt(t)
        ratio = E / u
        s = np.where(z2 == 0.0, 0.0, z2 / t)  # sin^2 beta
        rotation = 0.5 * self.omega**2 * self.a**2
        # q(E / u) / q0 and E q'(E / u) / q0, q0 = q(e').
        e_prime = self.second_eccentricity
        q_ratio = (ratio / e_prime) ** 3 * _q_over_cube(ratio) / self._q0_over_cube
        q_prime_ratio = E * ratio**2 * _q_prime_over_square(ratio) / (e_prime**3 * self._q0_over_cube)
        potential = self.gm / u * np.arctan(ratio) / ratio + rotation * q_ratio * (s - 1.0 / 3.0)
        # The gradients of t = u^2 (from p^2 / (t + E^2) + z^2 / t = 1) and of s = z^2 / t.
        t_e = t + E2
        denominator = p2 / (t_e * t_e) + z2 / (t * t)
        grad_t = np.stack((2.0 * x / t_e, 2.0 * y / t_e, 2.0 * z / t), axis=-1) / denominator[..., None]
        grad_s = -(z2 / (t * t))[..., None] * grad_t
        grad_s[..., 2] += 2.0 * z / t
        dv_du = -self.gm / t_e - rotation * q_prime_ratio / t_e * (s - 1.0 / 3.0)
        dv_ds = rotation * q_ratio
        gradient = (dv_du / (2.0 * u))[..., None] * grad_t + dv_ds[..., None] * grad_s
        if centrifugal:
            potential = potential + 0.5 * self.omega**2 * p2
            gradient[..., 0] += self.omega**2 * x
            gradient[..., 1] += self.omega**2 * y
        return potential, gradient

    def normal_potential(self, latitude: ArrayLike, height: ArrayLike = 0.0) -> Any:
        """The normal potential U = V + centrifugal at geodetic latitude and height.

        Parameters
        ----------
        latitude : array_like
            Geodetic latitude, degrees, within [-90, 90].
        height : array_like, optional
            Height above the ellipsoid, m. Below the surface the closed form continues the
            field outside analytically (as free-air reductions do), down to the focal disc
            of radius E about the centre.

        Returns
        -------
        float or numpy.ndarray
            U, m^2/s^2, of the broadcast shape of the arguments.
        """
        return _scalar_or_array(self.normal_field(self._meridian_points(latitude, height))[0])

    def normal_gravity(self, latitude: ArrayLike, height: ArrayLike = 0.0) -> Any:
        """The magnitude of the normal gravity vector, gamma = ``|grad U|``, in m/s^2.

        On the ellipsoid (``height`` 0) Somigliana's closed formula,

            gamma = (a gamma_e cos^2 phi + b gamma_p sin^2 phi) / sqrt(a^2 cos^2 phi + b^2 sin^2 phi);

        above it the magnitude of the gradient of the closed-form normal potential
        (:meth:`normal_field`), which gives Somigliana's numbers on the surface to a few
        units in the last place.

        Parameters
        ----------
        latitude : array_like
            Geodetic latitude phi, degrees, within [-90, 90].
        height : array_like, optional
            Height above the ellipsoid, m. Below the surface the closed form continues the
            field outside analytically (as free-air reductions do), down to the focal disc
            of radius E about the centre.

        Returns
        -------
        float or numpy.ndarray
            gamma, m/s^2, of the broadcast shape of the arguments.
        """
        from .coordinates import geodetic_arrays, sincosd

        latitude, height = geodetic_arrays(latitude=latitude, height=height, ellipsoid=self)
        sin, cos = sincosd(latitude)
        a_cos2, b_sin2 = self.a * cos * cos, self.b * sin * sin
        surface = (a_cos2 * self.gamma_e + b_sin2 * self.gamma_p) / np.sqrt(self.a * a_cos2 + self.b * b_sin2)
        above = np.linalg.norm(self.normal_field(self._meridian_points(latitude, height))[1], axis=-1)
        return _scalar_or_array(np.where(height == 0.0, surface, above))

    def _meridian_points(self, latitude, height):
        """Cartesian points of the prime meridian at ``latitude`` and ``height`` (the normal
        field does not depend on longitude)."""
        from .coordinates import to_cartesian

        return to_cartesian(latitude, 0.0, height, self)


def _scalar_or_array(values):
    """A float for a 0-d result, else the array."""
    return float(values) if np.ndim(values) == 0 else values


# GRS80: a, GM, J2 and omega define it (Moritz 2000).
GRS80 = Ellipsoid.from_j2(6378137.0, 108263.0e-8, 3986005.0e8, 7292115.0e-11, name="GRS80")
# WGS84: a, 1/f, GM (with the atmosphere) and omega (NIMA TR8350.2, table 3.1).
WGS84 = Ellipsoid(6378137.0, 1.0 / 298.257223563, 3.986004418e14, 7.292115e-5, name="WGS84")
_NAMED = {"GRS80": GRS80, "WGS84": WGS84}


def ellipsoid_named(ellipsoid: Ellipsoid | str) -> Ellipsoid:
    """The ellipsoid given: an :class:`Ellipsoid`, or the name of a defined one.

    Parameters
    ----------
    ellipsoid : Ellipsoid or str
        An ellipsoid, or ``"WGS84"`` or ``"GRS80"`` (any case).

    Returns
    -------
    Ellipsoid

    Raises
    ------
    ValueError
        For a name that is not one of them; TypeError for anything else.
    """
    if isinstance(ellipsoid, Ellipsoid):
        return ellipsoid
    if isinstance(ellipsoid, str):
        found = _NAMED.get(ellipsoid.upper())
        if found is None:
            raise ValueError(f"unknown ellipsoid {ellipsoid!r}: the named ones are {', '.join(_NAMED)}")
        return found
    raise TypeError(f"ellipsoid must be an Ellipsoid or the name of one, not {type(ellipsoid).__name__}")
