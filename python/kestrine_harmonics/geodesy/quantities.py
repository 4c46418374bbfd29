"""What geodesists ask a gravity field for, at geodetic latitude, longitude and height.

Every function takes a :class:`~kestrine_harmonics.GravityField` and geodetic coordinates
(latitude and longitude in degrees, height above the ellipsoid in metres; they broadcast)
and gives SI results of their broadcast shape, unless ``units`` asks for mGal
(accelerations), Eotvos (gradients) or arc-seconds (angles). With P the point and
r its Earth-fixed position:

- the gravity potential W = V + Phi, Phi = omega^2 (x^2 + y^2) / 2 the centrifugal
  potential of the Earth turning at the ellipsoid's omega, and gravity g = grad W;
- the normal potential U and normal gravity gamma = grad U of the ellipsoid
  (:class:`~kestrine_harmonics.geodesy.Ellipsoid`);
- the disturbing potential T = W - U = V - V_normal (:func:`~kestrine_harmonics.geodesy.disturbing_field`: the kernel
  evaluates it with exact derivatives, and where the field's GM differs from the
  ellipsoid's it holds the degree-0 term (GM_field - GM_ellipsoid) / r);
- the gravity disturbance ``|g(P)|`` - ``|gamma(P)|`` and its vector g - gamma = grad T;
- the gravity anomaly: the spherical approximation -dT/dr - 2 T / r (Heiskanen and Moritz
  2-151c, GeographicLib's spherical anomaly), or the free-air anomaly ``|g(P)|`` - ``|gamma(Q)|``
  with Q at the normal height h - zeta along the normal (Molodensky's);
- the geoid height N = T / gamma0 on the ellipsoid (Bruns; GeographicLib's definition) and
  the height anomaly zeta, the height of P above the point Q of its normal where
  U(Q) = W(P) (Molodensky's);
- the deflection of the vertical (xi, eta): the direction of g against that of gamma at
  P, to the north and east;
- the gradient tensor of W, V or T in the local north-east-up frame, the exact Jacobian of
  the kernel rotated: N (J) N^T with N the frame of :func:`~kestrine_harmonics.geodesy.neu_frame`.

Every quantity is in the field's tide system (``field.tide_system``); ``tide_system``
converts the field's C20 first (:mod:`kestrine_harmonics.tides`), so that the permanent
tide's effect on T, and on the geoid, follows the system asked for.
"""

from __future__ import annotations

import functools
import inspect
from typing import TYPE_CHECKING, Any, Callable, TypeVar, cast

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ..evaluation import cached
from ..units import geodetic_factor
from .coordinates import geodetic_arrays, neu_frame, to_cartesian
from .disturbing import disturbing_field
from .ellipsoid import WGS84, Ellipsoid, ellipsoid_named

if TYPE_CHECKING:
    from ..field import GravityField

__all__ = [
    "ANOMALY_KINDS",
    "GRADIENT_POTENTIALS",
    "deflection",
    "disturbing_potential",
    "geoid_height",
    "gradient_neu",
    "gravity_anomaly",
    "gravity_disturbance",
    "gravity_disturbance_vector",
    "gravity_potential",
    "gravity_vector",
    "height_anomaly",
]

# The first parameter of every function, which the methods of a field leave out.
FIELD_PARAMETER = """    field : GravityField
        The field.
"""
ANOMALY_KINDS = ("spherical", "free_air")
GRADIENT_POTENTIALS = ("gravity", "gravitational", "disturbing")
FRAMES = ("neu", "cartesian")
# Newton's iteration of the height anomaly stops when a step moves it less than this (m)
# or a part in 1e15, or after the number of steps given (it converges in three or four).
HEIGHT_ANOMALY_STEP = 1e-9
HEIGHT_ANOMALY_STEPS = 10
_Quantity = TypeVar("_Quantity", bound=Callable[..., Any])


class _Points:
    """Geodetic points checked, with their Earth-fixed positions as (k, 3) rows."""

    def __init__(self, latitude, longitude, height, ellipsoid):
        self.ellipsoid = ellipsoid_named(ellipsoid)
        self.latitude, self.longitude, self.height = geodetic_arrays(latitude, longitude, height, self.ellipsoid)
        self.shape = self.latitude.shape
        self.rows = to_cartesian(self.latitude, self.longitude, self.height, self.ellipsoid).reshape(-1, 3)

    def shaped(self, values):
        """Per-row ``values`` (k, ...) in the points' shape (a float for one point)."""
        values = np.asarray(values).reshape(self.shape + np.shape(values)[1:])
        return float(values) if values.ndim == 0 else values

    @property
    def frame(self):
        """(k, 3, 3) north-east-up rotations."""
        return neu_frame(self.latitude, self.longitude).reshape(-1, 3, 3)

    def centrifugal_gradient(self):
        omega2 = self.ellipsoid.omega**2
        return omega2 * self.rows * np.array([1.0, 1.0, 0.0])


def _in_tide_system(field, tide_system):
    """``field`` in ``tide_system`` (None: its own), converted once per field."""
    if tide_system is None or tide_system == field.tide_system:
        return field
    return cached(field, ("tide system", tide_system), lambda: field.to_tide_system(tide_system))


def _in_frame(points, vectors, frame):
    """(k, 3) Earth-fixed vectors in the north-east-up frame or as they are."""
    if frame not in FRAMES:
        raise ValueError(f"frame must be one of {', '.join(map(repr, FRAMES))}, not {frame!r}")
    return np.einsum("kij,kj->ki", points.frame, vectors) if frame == "neu" else vectors


def _gravity_potential(field, points, tide_system, threads):
    """W = V + omega^2 (x^2 + y^2) / 2 at the points' rows."""
    potential = _in_tide_system(field, tide_system).gravity().potential(points.rows, threads=threads)
    rows = points.rows
    return potential + 0.5 * points.ellipsoid.omega**2 * (rows[:, 0] ** 2 + rows[:, 1] ** 2)


def _gravitational_gradient(field, points, tide_system, threads):
    """The field's grad V at the points' rows."""
    return _in_tide_system(field, tide_system).gravity().acceleration(points.rows, threads=threads)


def _disturbing(field, points, tide_system):
    """The disturbing field of ``field`` in ``tide_system`` against the points' ellipsoid."""
    return disturbing_field(_in_tide_system(field, tide_system), points.ellipsoid)


def gravity_potential(
    field: GravityField,
    latitude: ArrayLike,
    longitude: ArrayLike,
    height: ArrayLike = 0.0,
    ellipsoid: Ellipsoid | str = WGS84,
    tide_system: str | None = None,
    threads: int = 1,
) -> float | NDArray[np.float64]:
    """The gravity potential W = V + omega^2 (x^2 + y^2) / 2, in m^2/s^2.

    V is the field's gravitational potential (GM / r and its harmonic terms), the second
    term the centrifugal potential of the Earth turning at the ellipsoid's omega.

    Parameters
    ----------
    field : GravityField
        The field.
    latitude, longitude : array_like
        Geodetic latitude (within [-90, 90]) and longitude, degrees.
    height : array_like, optional
        Height above the ellipsoid, m.
    ellipsoid : Ellipsoid or str, optional
        The ellipsoid of the coordinates and of omega (default WGS84).
    tide_system : str, optional
        ``"tide_free"``, ``"zero_tide"`` or ``"mean_tide"`` to convert the field's C20 to
        first (default: the field's own).
    threads : int, optional
        Threads of the kernel (0: every usable CPU).

    Returns
    -------
    float or numpy.ndarray
        W, m^2/s^2, of the arguments' broadcast shape.
    """
    points = _Points(latitude, longitude, height, ellipsoid)
    return points.shaped(_gravity_potential(field, points, tide_system, threads))


def gravity_vector(
    field: GravityField,
    latitude: ArrayLike,
    longitude: ArrayLike,
    height: ArrayLike = 0.0,
    ellipsoid: Ellipsoid | str = WGS84,
    frame: str = "neu",
    units: str = "si",
    tide_system: str | None = None,
    threads: int = 1,
) -> NDArray[np.float64]:
    """Gravity g = grad W = grad V + omega^2 (x, y, 0), in m/s^2.

    Parameters
    ----------
    field : GravityField
        The field.
    latitude, longitude : array_like
        Geodetic latitude (within [-90, 90]) and longitude, degrees.
    height : array_like, optional
        Height above the ellipsoid, m.
    ellipsoid : Ellipsoid or str, optional
        The ellipsoid of the coordinates and of omega (default WGS84).
    frame : {"neu", "cartesian"}, optional
        Components north, east and up (the default; gravity points down, its up component
        is near -9.8 m/s^2), or Earth-fixed Cartesian x, y, z.
    units : {"si", "mGal"}, optional
        m/s^2 (the default) or mGal (1e-5 m/s^2).
    tide_system : str, optional
        The tide system to convert the field to first (default: the field's own).
    threads : int, optional
        Threads of the kernel.

    Returns
    -------
    numpy.ndarray
        (..., 3) g.
    """
    points = _Points(latitude, longitude, height, ellipsoid)
    gradient = _gravitational_gradient(field, points, tide_system, threads) + points.centrifugal_gradient()
    return points.shaped(_in_frame(points, gradient, frame) * geodetic_factor("acceleration", units))


def disturbing_potential(
    field: GravityField,
    latitude: ArrayLike,
    longitude: ArrayLike,
    height: ArrayLike = 0.0,
    ellipsoid: Ellipsoid | str = WGS84,
    tide_system: str | None = None,
    threads: int = 1,
) -> float | NDArray[np.float64]:
    """The disturbing potential T = W - U = V - V_normal, in m^2/s^2.

    One kernel evaluation of the field less the ellipsoid's normal zonals, plus the degree-0
    term (GM_field - GM_ellipsoid) / r (:func:`~kestrine_harmonics.geodesy.disturbing_field`).

    Parameters
    ----------
    field : GravityField
        The field.
    latitude, longitude : array_like
        Geodetic latitude (within [-90, 90]) and longitude, degrees.
    height : array_like, optional
        Height above the ellipsoid, m.
    ellipsoid : Ellipsoid or str, optional
        The reference ellipsoid (default WGS84).
    tide_system : str, optional
        The tide system to convert the field to first (default: the field's own).
    threads : int, optional
        Threads of the kernel.

    Returns
    -------
    float or numpy.ndarray
        T, m^2/s^2.
    """
    points = _Points(latitude, longitude, height, ellipsoid)
    return points.shaped(_disturbing(field, points, tide_system).potential(points.rows, threads=threads))


def gravity_disturbance(
    field: GravityField,
    latitude: ArrayLike,
    longitude: ArrayLike,
    height: ArrayLike = 0.0,
    ellipsoid: Ellipsoid | str = WGS84,
    units: str = "si",
    tide_system: str | None = None,
    threads: int = 1,
) -> float | NDArray[np.float64]:
    """The scalar gravity disturbance ``|g(P)|`` - ``|gamma(P)|``, in m/s^2.

    Gravity and normal gravity at the same point P: g = grad W of the field,
    gamma = grad U of the ellipsoid's closed-form normal field.

    Parameters
    ----------
    field : GravityField
        The field.
    latitude, longitude : array_like
        Geodetic latitude (within [-90, 90]) and longitude, degrees.
    height : array_like, optional
        Height above the ellipsoid, m.
    ellipsoid : Ellipsoid or str, optional
        The reference ellipsoid (default WGS84).
    units : {"si", "mGal"}, optional
        m/s^2 (the default) or mGal.
    tide_system : str, optional
        The tide system to convert the field to first (default: the field's own).
    threads : int, optional
        Threads of the kernel.

    Returns
    -------
    float or numpy.ndarray
        ``|g|`` - ``|gamma|``.
    """
    points = _Points(latitude, longitude, height, ellipsoid)
    gravity = np.linalg.norm(
        _gravitational_gradient(field, points, tide_system, threads) + points.centrifugal_gradient(), axis=-1
    )
    normal = np.linalg.norm(points.ellipsoid.normal_field(points.rows)[1], axis=-1)
    return points.shaped((gravity - normal) * geodetic_factor("acceleration", units))


def gravity_disturbance_vector(
    field: GravityField,
    latitude: ArrayLike,
    longitude: ArrayLike,
    height: ArrayLike = 0.0,
    ellipsoid: Ellipsoid | str = WGS84,
    frame: str = "neu",
    units: str = "si",
    tide_system: str | None = None,
    threads: int = 1,
) -> NDArray[np.float64]:
    """The gravity disturbance vector g - gamma = grad T, in m/s^2.

    Parameters
    ----------
    field : GravityField
        The field.
    latitude, longitude : array_like
        Geodetic latitude (within [-90, 90]) and longitude, degrees.
    height : array_like, optional
        Height above the ellipsoid, m.
    ellipsoid : Ellipsoid or str, optional
        The reference ellipsoid (default WGS84).
    frame : {"neu", "cartesian"}, optional
        North, east and up components (the default) or Earth-fixed Cartesian ones.
    units : {"si", "mGal"}, optional
        m/s^2 (the default) or mGal.
    tide_system : str, optional
        The tide system to convert the field to first (default: the field's own).
    threads : int, optional
        Threads of the kernel.

    Returns
    -------
    numpy.ndarray
        (..., 3) grad T.
    """
    points = _Points(latitude, longitude, height, ellipsoid)
    gradient = _disturbing(field, points, tide_system).acceleration(points.rows, threads=threads)
    return points.shaped(_in_frame(points, gradient, frame) * geodetic_factor("acceleration", units))


def gravity_anomaly(
    field: GravityField,
    latitude: ArrayLike,
    longitude: ArrayLike,
    height: ArrayLike = 0.0,
    ellipsoid: Ellipsoid | str = WGS84,
    kind: str = "spherical",
    units: str = "si",
    tide_system: str | None = None,
    threads: int = 1,
) -> float | NDArray[np.float64]:
    """The gravity anomaly, in m/s^2.

    ``kind="spherical"``: -dT/dr - 2 T / r at P, the radial derivative along the geocentric
    radius r (the spherical approximation of the fundamental equation of physical geodesy,
    Heiskanen and Moritz 2-151c; GeographicLib's ``SphericalAnomaly``).
    ``kind="free_air"``: ``|g(P)|`` - ``|gamma(Q)|``, Q on the normal of P at the normal height
    h - zeta (zeta the height anomaly of :func:`~kestrine_harmonics.geodesy.quantities.height_anomaly`): the classical free-air
    anomaly, gamma taken on the telluroid.

    Parameters
    ----------
    field : GravityField
        The field.
    latitude, longitude : array_like
        Geodetic latitude (within [-90, 90]) and longitude, degrees.
    height : array_like, optional
        Height above the ellipsoid, m.
    ellipsoid : Ellipsoid or str, optional
        The reference ellipsoid (default WGS84).
    kind : {"spherical", "free_air"}, optional
        The anomaly's definition.
    units : {"si", "mGal"}, optional
        m/s^2 (the default) or mGal.
    tide_system : str, optional
        The tide system to convert the field to first (default: the field's own).
    threads : int, optional
        Threads of the kernel.

    Returns
    -------
    float or numpy.ndarray
        The anomaly.
    """
    if kind not in ANOMALY_KINDS:
        raise ValueError(f"kind must be one of {', '.join(map(repr, ANOMALY_KINDS))}, not {kind!r}")
    points = _Points(latitude, longitude, height, ellipsoid)
    factor = geodetic_factor("acceleration", units)
    if kind == "spherical":
        disturbing = _disturbing(field, points, tide_system)
        potential = disturbing.potential(points.rows, threads=threads)
        gradient = disturbing.acceleration(points.rows, threads=threads)
        radius = np.linalg.norm(points.rows, axis=-1)
        radial = np.einsum("ki,ki->k", gradient, points.rows) / radius
        return points.shaped((-radial - 2.0 * potential / radius) * factor)
    gravity = np.linalg.norm(
        _gravitational_gradient(field, points, tide_system, threads) + points.centrifugal_gradient(), axis=-1
    )
    zeta = _height_anomaly(field, points, tide_system, threads)
    telluroid = to_cartesian(points.latitude.reshape(-1), 0.0, points.height.reshape(-1) - zeta, points.ellipsoid)
    normal = np.linalg.norm(points.ellipsoid.normal_field(telluroid)[1], axis=-1)
    return points.shaped((gravity - normal) * factor)


def geoid_height(
    field: GravityField,
    latitude: ArrayLike,
    longitude: ArrayLike,
    ellipsoid: Ellipsoid | str = WGS84,
    tide_system: str | None = None,
    threads: int = 1,
) -> float | NDArray[np.float64]:
    """The geoid height N = T / gamma0 on the ellipsoid, in metres (Bruns' formula).

    T the disturbing potential at the point of the ellipsoid, gamma0 Somigliana's normal
    gravity there: GeographicLib's ``GeoidHeight`` (without a model's own correction
    terms). With the degree-0 term of T (see :func:`~kestrine_harmonics.geodesy.disturbing_field`), N holds
    (GM_field - GM_ellipsoid) / (r gamma0). In the field's tide system unless
    ``tide_system`` converts it: the mean-tide geoid holds the permanent tide's potential,
    the zero-tide geoid its permanent deformation alone, the tide-free geoid neither.

    Parameters
    ----------
    field : GravityField
        The field.
    latitude, longitude : array_like
        Geodetic latitude (within [-90, 90]) and longitude, degrees.
    ellipsoid : Ellipsoid or str, optional
        The reference ellipsoid (default WGS84).
    tide_system : str, optional
        The tide system of the geoid (default: the field's own).
    threads : int, optional
        Threads of the kernel.

    Returns
    -------
    float or numpy.ndarray
        N, m.
    """
    points = _Points(latitude, longitude, 0.0, ellipsoid)
    potential = _disturbing(field, points, tide_system).potential(points.rows, threads=threads)
    return points.shaped(potential / points.ellipsoid.normal_gravity(points.latitude.reshape(-1)))


def height_anomaly(
    field: GravityField,
    latitude: ArrayLike,
    longitude: ArrayLike,
    height: ArrayLike = 0.0,
    ellipsoid: Ellipsoid | str = WGS84,
    tide_system: str | None = None,
    threads: int = 1,
) -> float | NDArray[np.float64]:
    """The height anomaly zeta, in metres: the height of P above the telluroid point Q.

    Q lies on the normal of P at the normal height h - zeta, where the normal potential
    equals the gravity potential of P: U(Q) = W(P) (Molodensky's definition). zeta solves
    it by Newton's iteration, zeta <- zeta + (W(P) - U(Q)) / ``|gamma(Q)|``, to 1e-9 m or a
    part in 1e15; Bruns' approximation T(P) / ``|gamma(Q)|`` differs from it by about
    zeta^2 (d gamma / dh) / (2 gamma), 1.6 mm for zeta = 100 m. On the ellipsoid zeta
    differs from the geoid height of :func:`~kestrine_harmonics.geodesy.quantities.geoid_height` as much.

    Parameters
    ----------
    field : GravityField
        The field.
    latitude, longitude : array_like
        Geodetic latitude (within [-90, 90]) and longitude, degrees.
    height : array_like, optional
        Height of P above the ellipsoid, m.
    ellipsoid : Ellipsoid or str, optional
        The reference ellipsoid (default WGS84).
    tide_system : str, optional
        The tide system to convert the field to first (default: the field's own).
    threads : int, optional
        Threads of the kernel.

    Returns
    -------
    float or numpy.ndarray
        zeta, m.
    """
    points = _Points(latitude, longitude, height, ellipsoid)
    return points.shaped(_height_anomaly(field, points, tide_system, threads))


def _height_anomaly(field, points, tide_system, threads):
    """zeta at the points' rows, solving U(phi, h - zeta) = W(P) by Newton's iteration."""
    gravity_potential = _gravity_potential(field, points, tide_system, threads)
    return telluroid_height_anomaly(gravity_potential, points.latitude.reshape(-1), points.height.reshape(-1), points.ellipsoid)


def telluroid_height_anomaly(
    gravity_potential: NDArray[np.float64], latitude: ArrayLike, height: ArrayLike, ellipsoid: Ellipsoid
) -> NDArray[np.float64]:
    """zeta such that U(latitude, height - zeta) = ``gravity_potential`` (arrays of one
    shape), by Newton's iteration (:func:`height_anomaly`)."""
    zeta = np.zeros_like(gravity_potential)
    for _ in range(HEIGHT_ANOMALY_STEPS):
        normal, normal_gradient = ellipsoid.normal_field(to_cartesian(latitude, 0.0, height - zeta, ellipsoid))
        step = (gravity_potential - normal) / np.linalg.norm(normal_gradient, axis=-1)
        zeta = zeta + step
        if np.all(np.abs(step) <= np.maximum(HEIGHT_ANOMALY_STEP, 1e-15 * np.abs(zeta))):
            break
    return zeta


def deflection(
    field: GravityField,
    latitude: ArrayLike,
    longitude: ArrayLike,
    height: ArrayLike = 0.0,
    ellipsoid: Ellipsoid | str = WGS84,
    units: str = "si",
    tide_system: str | None = None,
    threads: int = 1,
) -> tuple[Any, Any]:
    """The deflection of the vertical (xi, eta), north and east, in radians.

    The direction of gravity g against that of normal gravity gamma at the same point P,
    both seen in the north-east-up frame of the ellipsoid's normal at P
    (:func:`~kestrine_harmonics.geodesy.neu_frame`): with n = -g / ``|g|`` and
    nu = -gamma / ``|gamma|`` (nu has no east component),

        xi = atan2(n_N, n_U) - atan2(nu_N, nu_U),   eta = atan2(n_E, n_U).

    xi > 0 where the plumb line points north of the normal plumb line (on the ellipsoid,
    where nu is the normal, the astronomic latitude exceeds the geodetic one), eta > 0 east
    of it. Taken against gamma rather than the ellipsoid's normal, the deflection holds the
    disturbing field alone, not the curvature of the normal plumb line above the surface
    (0.17 arc-seconds per km of height at 45 degrees); to first order xi = -dT/dN / gamma
    and eta = -dT/dE / gamma.

    Parameters
    ----------
    field : GravityField
        The field.
    latitude, longitude : array_like
        Geodetic latitude (within [-90, 90]) and longitude, degrees.
    height : array_like, optional
        Height above the ellipsoid, m.
    ellipsoid : Ellipsoid or str, optional
        The reference ellipsoid (default WGS84).
    units : {"si", "arcsec"}, optional
        Radians (the default) or arc-seconds.
    tide_system : str, optional
        The tide system to convert the field to first (default: the field's own).
    threads : int, optional
        Threads of the kernel.

    Returns
    -------
    tuple
        (xi, eta), each of the arguments' broadcast shape.
    """
    points = _Points(latitude, longitude, height, ellipsoid)
    gradient = _gravitational_gradient(field, points, tide_system, threads) + points.centrifugal_gradient()
    normal = points.ellipsoid.normal_field(points.rows)[1]
    xi, eta = deflection_angles(_in_frame(points, gradient, "neu"), _in_frame(points, normal, "neu"))
    factor = geodetic_factor("angle", units)
    return points.shaped(xi * factor), points.shaped(eta * factor)


def deflection_angles(gravity: NDArray[np.float64], normal_gravity: NDArray[np.float64]) -> tuple[Any, Any]:
    """(xi, eta) of :func:`deflection`, radians, from g and gamma in north-east-up
    components (..., 3)."""
    north, east, up = np.moveaxis(-gravity, -1, 0)
    normal_north, _, normal_up = np.moveaxis(-normal_gravity, -1, 0)
    return np.arctan2(north, up) - np.arctan2(normal_north, normal_up), np.arctan2(east, up)


def gradient_neu(
    field: GravityField,
    latitude: ArrayLike,
    longitude: ArrayLike,
    height: ArrayLike = 0.0,
    ellipsoid: Ellipsoid | str = WGS84,
    potential: str = "gravity",
    units: str = "si",
    tide_system: str | None = None,
    threads: int = 1,
) -> NDArray[np.float64]:
    """The gravity-gradient tensor in the local north-east-up frame, in 1/s^2.

    The exact Jacobian of the gradient of W (``potential="gravity"``: the field's with the
    centrifugal term, whose Jacobian is diag(omega^2, omega^2, 0)), of V
    (``"gravitational"``) or of T (``"disturbing"``), rotated: G = N J N^T with N the rows
    north, east, up of :func:`~kestrine_harmonics.geodesy.neu_frame`. G[..., i, j] = d^2 W / dn_i dn_j: G[..., 2, 2]
    is the radial (up-up) component that gradiometry uses, G[..., :2, :2] the horizontal
    ones. Symmetric; the trace of the gravitational tensor vanishes (Laplace), that of W is
    2 omega^2.

    Parameters
    ----------
    field : GravityField
        The field.
    latitude, longitude : array_like
        Geodetic latitude (within [-90, 90]) and longitude, degrees.
    height : array_like, optional
        Height above the ellipsoid, m.
    ellipsoid : Ellipsoid or str, optional
        The reference ellipsoid, of the coordinates, omega and (for T) the normal field.
    potential : {"gravity", "gravitational", "disturbing"}, optional
        Whose second derivatives: W, V or T.
    units : {"si", "Eotvos"}, optional
        1/s^2 (the default) or Eotvos (1e-9 1/s^2).
    tide_system : str, optional
        The tide system to convert the field to first (default: the field's own).
    threads : int, optional
        Threads of the kernel.

    Returns
    -------
    numpy.ndarray
        (..., 3, 3) G.
    """
    if potential not in GRADIENT_POTENTIALS:
        raise ValueError(f"potential must be one of {', '.join(map(repr, GRADIENT_POTENTIALS))}, not {potential!r}")
    points = _Points(latitude, longitude, height, ellipsoid)
    if potential == "disturbing":
        jacobian = _disturbing(field, points, tide_system).jacobian(points.rows, threads=threads)
    else:
        jacobian = _in_tide_system(field, tide_system).gravity().jacobian(points.rows, threads=threads)
        if potential == "gravity":
            jacobian = jacobian + np.diag([1.0, 1.0, 0.0]) * points.ellipsoid.omega**2
    frame = points.frame
    rotated = frame @ jacobian @ np.swapaxes(frame, -1, -2)
    return points.shaped(rotated * geodetic_factor("gradient", units))


def field_method(function: _Quantity) -> _Quantity:
    """GravityField's method of the quantity ``function`` of this module: the function with
    the field as its first argument (``self`` in the method's signature), and its docstring
    less the field's parameter. Type checkers see the function's own type, whose first
    parameter (the field) a method binds."""

    @functools.wraps(function)
    def method(self: GravityField, *arguments: Any, **options: Any) -> Any:
        return function(self, *arguments, **options)

    signature = inspect.signature(function)
    field, *parameters = signature.parameters.values()
    method.__signature__ = signature.replace(parameters=[field.replace(name="self"), *parameters])  # type: ignore[attr-defined]
    method.__doc__ = (function.__doc__ or "").replace(FIELD_PARAMETER, "")
    method.__qualname__ = f"GravityField.{function.__name__}"
    return cast(_Quantity, method)
