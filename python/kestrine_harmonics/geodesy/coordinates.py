"""Geodetic coordinates on an ellipsoid: to and from Earth-fixed Cartesian positions, and
the local north-east-up frame.

Geodetic latitude phi and longitude lambda are in degrees, the height h above the
ellipsoid in metres, along the ellipsoid's normal:

    x = (N + h) cos phi cos lambda,  y = (N + h) cos phi sin lambda,  z = (N (1 - e^2) + h) sin phi,

with N = a / sqrt(1 - e^2 sin^2 phi) the radius of curvature in the prime vertical. The
sines and cosines of angles in degrees are taken after reducing the angle to [-45, 45]
degrees exactly, so that the poles and the quadrants give exact zeros.

The way back is Vermeille's closed form (Vermeille 2011, J. Geodesy 85, 105-117), the
real root of a cubic taken in the branch that keeps its digits (inside the evolute near the
centre by the trigonometric solution, on the equatorial disc within a e^2 of the centre by
its own limit), as in Karney's GeographicLib: exact to a few nanometres at any height.
Arguments broadcast; results have the broadcast shape.
"""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from .. import checks
from .ellipsoid import WGS84, Ellipsoid, ellipsoid_named

__all__ = ["from_cartesian", "geodetic_arrays", "neu_frame", "sincosd", "to_cartesian"]

EQUATORIAL_PLANE_SLACK = 1.0 + 1.0e-12


def sincosd(degrees: ArrayLike) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """The sine and cosine of angles in degrees, exact at multiples of 90 degrees.

    Parameters
    ----------
    degrees : array_like
        Angles, degrees.

    Returns
    -------
    tuple of numpy.ndarray
        (sin, cos).
    """
    degrees = np.asarray(degrees, dtype=float)
    reduced = np.fmod(degrees, 360.0)
    quadrant = np.rint(reduced / 90.0)
    radians = np.radians(reduced - 90.0 * quadrant)
    s, c = np.sin(radians), np.cos(radians)
    quadrant = np.mod(np.nan_to_num(quadrant), 4.0)
    sin = np.select([quadrant == 0, quadrant == 1, quadrant == 2], [s, c, -s], -c)
    cos = np.select([quadrant == 0, quadrant == 1, quadrant == 2], [c, -s, -c], s)
    return sin, cos


def row_name(index: int, shape: tuple[int, ...]) -> str:
    """How a message names the element ``index`` (flat) of an array of ``shape``."""
    if len(shape) <= 1:
        return f"row {index}"
    return f"row {tuple(int(i) for i in np.unravel_index(index, shape))}"


def first_row(bad: ArrayLike) -> int | None:
    """The flat index of the first True of ``bad``, or None."""
    flat = np.flatnonzero(bad)
    return int(flat[0]) if len(flat) else None


def geodetic_arrays(
    latitude: ArrayLike,
    longitude: ArrayLike | None = None,
    height: ArrayLike | None = None,
    ellipsoid: Ellipsoid | str = WGS84,
) -> tuple[NDArray[np.float64], ...]:
    """Geodetic coordinates as float arrays of one broadcast shape, checked.

    Parameters
    ----------
    latitude : array_like
        Geodetic latitudes, degrees, within [-90, 90].
    longitude : array_like, optional
        Longitudes, degrees (any value).
    height : array_like, optional
        Heights above the ellipsoid, m, not below -N (1 - e^2), the depth at which the
        normal crosses the ellipsoid's equatorial plane: below it the point lies past the
        centre, on the other side of the equator, where other coordinates name it.
    ellipsoid : Ellipsoid or str, optional
        The ellipsoid, or its name.

    Returns
    -------
    tuple of numpy.ndarray
        The coordinates given (None left out), in the order of the parameters.

    Raises
    ------
    ValueError
        Naming the first row that is not finite or lies out of range.
    """
    ellipsoid = ellipsoid_named(ellipsoid)
    named = [
        (what, values)
        for what, values in (("latitude", latitude), ("longitude", longitude), ("height", height))
        if values is not None
    ]
    arrays = np.broadcast_arrays(*(checks.real_array(values, what) for what, values in named))
    shape = arrays[0].shape
    for (what, _), values in zip(named, arrays):
        row = first_row(~np.isfinite(values))
        if row is not None:
            raise ValueError(f"{what} at {row_name(row, shape)} is {float(values.flat[row])!r}: every {what} must be finite")
    coordinates = dict(zip((what for what, _ in named), arrays))
    latitude = coordinates["latitude"]
    row = first_row(np.abs(latitude) > 90.0)
    if row is not None:
        raise ValueError(
            f"latitude at {row_name(row, shape)} is {float(latitude.flat[row])!r} degrees:"
            " geodetic latitudes lie within [-90, 90] degrees"
        )
    if "height" in coordinates:
        sin, _ = sincosd(latitude)
        # Less a few units in the last place: what from_cartesian gives on the plane itself.
        lowest = -ellipsoid.a * (1.0 - ellipsoid.e2) / np.sqrt(1.0 - ellipsoid.e2 * sin * sin) * EQUATORIAL_PLANE_SLACK
        height = coordinates["height"]
        row = first_row(height < lowest)
        if row is not None:
            raise ValueError(
                f"height at {row_name(row, shape)} is {float(height.flat[row])!r} m, below the ellipsoid's centre:"
                f" at latitude {float(latitude.flat[row])!r} degrees the normal crosses the equatorial plane"
                f" at {float(lowest.flat[row]):.6f} m"
            )
    return tuple(np.array(values) for values in arrays)


def to_cartesian(
    latitude: ArrayLike, longitude: ArrayLike, height: ArrayLike = 0.0, ellipsoid: Ellipsoid | str = WGS84
) -> NDArray[np.float64]:
    """Earth-fixed Cartesian positions of geodetic coordinates.

    Parameters
    ----------
    latitude : array_like
        Geodetic latitude, degrees, within [-90, 90].
    longitude : array_like
        Longitude, degrees, east positive.
    height : array_like, optional
        Height above the ellipsoid along its normal, m (default 0).
    ellipsoid : Ellipsoid or str, optional
        The ellipsoid (default :data:`WGS84`), or its name.

    Returns
    -------
    numpy.ndarray
        (..., 3) positions (x, y, z), m, the leading shape that of the broadcast
        arguments.

    Raises
    ------
    ValueError
        For coordinates that are not finite, latitudes outside [-90, 90] and heights below
        the ellipsoid's centre (see :func:`geodetic_arrays`), naming the first such row.
    """
    ellipsoid = ellipsoid_named(ellipsoid)
    latitude, longitude, height = geodetic_arrays(latitude, longitude, height, ellipsoid)
    sin_phi, cos_phi = sincosd(latitude)
    sin_lambda, cos_lambda = sincosd(longitude)
    n = ellipsoid.a / np.sqrt(1.0 - ellipsoid.e2 * sin_phi * sin_phi)
    z = ((1.0 - ellipsoid.f) ** 2 * n + height) * sin_phi
    p = (n + height) * cos_phi
    return np.stack((p * cos_lambda, p * sin_lambda, z), axis=-1)


def from_cartesian(positions: ArrayLike, ellipsoid: Ellipsoid | str = WGS84) -> tuple[Any, Any, Any]:
    """Geodetic coordinates of Earth-fixed Cartesian positions, in closed form.

    Vermeille's solution (see the module's docstring): the point of the ellipsoid nearest
    the position and the height along the normal there, exact to a few nanometres from
    the centre's neighbourhood to far out. On the polar axis the longitude is 0; at the
    centre itself the latitude is 90 degrees and the height -b. Where two points of the
    ellipsoid are nearest (on the equatorial disc within a e^2 of the centre), the one
    north of the equator (south for z = -0.0).

    Parameters
    ----------
    positions : array_like
        (..., 3) Earth-fixed Cartesian positions, m, finite.
    ellipsoid : Ellipsoid or str, optional
        The ellipsoid (default :data:`WGS84`), or its name.

    Returns
    -------
    tuple
        (latitude in degrees, longitude in degrees within [-180, 180], height in m),
        each of the positions' leading shape (floats for one (3,) position).

    Raises
    ------
    ValueError
        For positions that are not (..., 3) or not finite, naming the first such row.
    """
    ellipsoid = ellipsoid_named(ellipsoid)
    positions = checks.real_array(positions, "positions")
    if positions.ndim == 0 or positions.shape[-1] != 3:
        raise ValueError(f"positions must have shape (..., 3), not {positions.shape}")
    bad = ~np.isfinite(positions).all(axis=-1)
    row = first_row(bad)
    if row is not None:
        raise ValueError(
            f"position at {row_name(row, bad.shape)} is {positions.reshape(-1, 3)[row].tolist()}: every position must be finite"
        )
    x, y, z = positions[..., 0], positions[..., 1], positions[..., 2]
    latitude, height = _latitude_and_height(np.hypot(x, y), z, ellipsoid)
    longitude = np.degrees(np.arctan2(y, x))
    if positions.ndim == 1:
        return float(latitude), float(longitude), float(height)
    return latitude, longitude, height


def _latitude_and_height(radius, z, ellipsoid):
    """Geodetic latitude (degrees) and height (m) of points at distance ``radius`` from the
    polar axis and ``z`` from the equatorial plane."""
    a, e2 = ellipsoid.a, ellipsoid.e2
    e2m = (1.0 - ellipsoid.f) ** 2
    e4 = e2 * e2
    p = (radius / a) ** 2
    q = e2m * (z / a) ** 2
    r = (p + q - e4) / 6.0
    on_disc = (e4 * q == 0.0) & (r <= 0.0)
    with np.errstate(divide="ignore", invalid="ignore"):
        s = e4 * p * q / 4.0
        r2 = r * r
        r3 = r * r2
        discriminant = s * (2.0 * r3 + s)
        # Outside the evolute: the real cube root, its sum formed without cancellation.
        t3 = s + r3
        t3 = t3 + np.copysign(np.sqrt(np.maximum(discriminant, 0.0)), t3)
        t = np.cbrt(t3)
        outside = r + t + np.where(t != 0.0, r2 / t, 0.0)
        # Inside it: the trigonometric form of the three real roots' largest.
        angle = np.arctan2(np.sqrt(np.maximum(-discriminant, 0.0)), -(s + r3))
        inside = r + 2.0 * r * np.cos(angle / 3.0)
        u = np.where(discriminant >= 0.0, outside, inside)
        v = np.sqrt(u * u + e4 * q)
        uv = np.where(u < 0.0, e4 * q / (v - u), u + v)
        w = np.maximum(0.0, e2 * (uv - q) / (2.0 * v))
        k = uv / (np.sqrt(uv + w * w) + w)
        k2 = k + e2
        latitude = np.degrees(np.arctan2(z / k, radius / k2))
        height = (1.0 - e2m / k) * np.hypot(k * radius / k2, z)
        # On the equatorial disc within a e^2 of the centre: the limit of the above.
        disc_z = np.sqrt(np.maximum(e4 - p, 0.0) / e2m)
        disc_x = np.sqrt(p)
        disc_latitude = np.copysign(np.degrees(np.arctan2(disc_z, disc_x)), z)
        disc_height = -a * e2m * np.hypot(disc_z, disc_x) / e2
    return np.where(on_disc, disc_latitude, latitude), np.where(on_disc, disc_height, height)


def neu_frame(latitude: ArrayLike, longitude: ArrayLike) -> NDArray[np.float64]:
    """The local north-east-up frame at geodetic coordinates, as rows of unit vectors.

    Row 0 points north (along the meridian, towards increasing latitude), row 1 east,
    row 2 up (along the ellipsoid's outward normal), each in Earth-fixed Cartesian
    components (a left-handed frame); so ``frame @ v`` turns an Earth-fixed vector v into its north, east and up
    components, and ``frame @ J @ frame.T`` a tensor. At the poles north is along the
    meridian of the longitude given.

    Parameters
    ----------
    latitude : array_like
        Geodetic latitude phi, degrees, within [-90, 90].
    longitude : array_like
        Longitude lambda, degrees.

    Returns
    -------
    numpy.ndarray
        (..., 3, 3) rotations: (-sin phi cos lambda, -sin phi sin lambda, cos phi),
        (-sin lambda, cos lambda, 0) and (cos phi cos lambda, cos phi sin lambda, sin phi).
    """
    latitude, longitude = geodetic_arrays(latitude, longitude)
    sin_phi, cos_phi = sincosd(latitude)
    sin_lambda, cos_lambda = sincosd(longitude)
    zero = np.zeros_like(sin_phi)
    north = np.stack((-sin_phi * cos_lambda, -sin_phi * sin_lambda, cos_phi), axis=-1)
    east = np.stack((-sin_lambda, cos_lambda, zero), axis=-1)
    up = np.stack((cos_phi * cos_lambda, cos_phi * sin_lambda, sin_phi), axis=-1)
    return np.stack((north, east, up), axis=-2)
