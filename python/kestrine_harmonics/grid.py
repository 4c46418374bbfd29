"""A field's potential or acceleration on circles of latitude: every latitude crossed with
every longitude, on one sphere.

The Legendre functions are formed once per latitude and the sums over degree once per
latitude and order (compiled, threads over latitudes); the sum over orders at each
longitude is a recurrence in cos and sin of m lambda, or, for many regular longitudes, a
fast Fourier transform over the orders. This is an evaluation of its own with its own
accuracy: it is not the point-wise kernel's bits, but agrees with the point-wise path
(:meth:`GravityField.potential` and :meth:`GravityField.acceleration` at the same
body-fixed positions) to 1e-13 relative to the largest value of the grid, for the total
and for the perturbing part alike (shown by the tests to degree 360, poles included). At
degree 2190, where both carry their small sectoral values scaled, the grid agrees with
GeographicLib's CircularEngine and with the point-wise path to 1e-12 instead.
"""

from __future__ import annotations

import math
from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import checks
from .evaluation import compiled_model
from .units import si_factor

if TYPE_CHECKING:
    from .field import GravityField

QUANTITIES = ("acceleration", "potential")
# The FFT over orders (numpy's, over the compiled order sums) replaces the compiled
# recurrence in longitude for regular longitudes from this order on: the two take about the
# same time near order 70 on a Driscoll-Healy grid, the FFT 2 to 3 times less at 360
# (bench/grid/compare.py).
FFT_ORDER = 100
# Longitudes within this many degrees of a regular spacing count as regular: a few units in
# the last place of 360.
REGULAR_TOLERANCE = 16 * math.ulp(360.0)


def grid(
    field: GravityField,
    latitudes: ArrayLike,
    longitudes: ArrayLike,
    radius: float,
    quantity: str = "acceleration",
    degree: int | None = None,
    order: int | None = None,
    total: bool = True,
    threads: int = 1,
) -> NDArray[np.float64]:
    """The potential or the acceleration of ``field`` at every latitude and longitude.

    Parameters
    ----------
    field : GravityField
        The field.
    latitudes : array_like, shape (nlat,)
        Geocentric latitudes in degrees, from -90 to 90; the poles are exact (the
        acceleration there is the limit along the meridian, the same vector for every
        longitude).
    longitudes : array_like, shape (nlon,)
        Longitudes in degrees, east positive, any finite values (taken modulo 360 degrees,
        exactly).
    radius : float
        The radius of the sphere in metres, positive and finite.
    quantity : {"acceleration", "potential"}
        What to evaluate.
    degree, order : int, optional
        The truncation, as for :meth:`GravityField.potential`: degree defaults to the
        field's maximum, order to the degree.
    total : bool
        With the central term GM/r (the default), or the harmonic terms of degree 2 and up
        alone (``False``).
    threads : int
        Threads over latitudes; 0 for every CPU the process may run on.

    Returns
    -------
    numpy.ndarray
        The potential in m^2/s^2, shape (nlat, nlon), or the acceleration +grad U in m/s^2
        in body-fixed Cartesian components, shape (nlat, nlon, 3); element [i, j] is at
        ``latitudes[i]``, ``longitudes[j]``. It agrees with the point-wise path at the same
        positions to 1e-13 relative to the largest value of the grid (not to the bit).
    """
    if quantity not in QUANTITIES:
        raise ValueError(f"quantity must be one of {', '.join(map(repr, QUANTITIES))}, not {quantity!r}")
    degree, order = checks.truncation(field.max_degree, degree, order)
    total = checks.flag(total, "total")
    sin_lat, cos_lat = _sin_cos_degrees(_angles(latitudes, "latitudes", 90.0))
    # Reduced exactly (fmod) to (-360, 360), the angles evaluated and judged regular: the
    # digits of a huge longitude beyond its ulp are not there to take into radians.
    lon = np.fmod(_angles(longitudes, "longitudes", None), 360.0)
    sin_lon, cos_lon = _sin_cos_degrees(lon)
    rho = _sphere_radius(radius, field) / field.radius
    workers = checks.threads_for(threads)
    model = compiled_model(field, degree, order)
    from . import _kernel

    if order >= FFT_ORDER and _regular(lon):
        sums = _kernel.grid_order_sums(model, quantity, sin_lat, cos_lat, rho, threads=workers)
        longitude_sums = _fourier_synthesis(sums, lon[0], len(lon))
        values = _kernel.grid_assemble(quantity, sin_lat, cos_lat, rho, cos_lon, sin_lon, longitude_sums, total=total)
    else:
        values = _kernel.grid(model, quantity, sin_lat, cos_lat, rho, cos_lon, sin_lon, total=total, threads=workers)
    return si_factor(quantity, field.gm, field.radius) * values


def _angles(values, what, bound):
    """A 1-D float array of finite angles in degrees, within +-bound when one is given."""
    angles = checks.real_array(values, what)
    if angles.ndim != 1:
        raise ValueError(f"{what} must be a one-dimensional array of degrees, not of shape {angles.shape}")
    bad = np.flatnonzero(~np.isfinite(angles) | ((np.abs(angles) > bound) if bound is not None else False))
    if len(bad):
        limits = f" from -{bound:g} to {bound:g} degrees" if bound is not None else " finite degrees"
        raise ValueError(f"{what}[{bad[0]}] is {float(angles[bad[0]])!r}: {what} must be{limits}")
    return angles


def _sin_cos_degrees(degrees):
    """sin and cos of angles in degrees, exact at multiples of 90 degrees (so that a pole
    has cosine 0, not 6e-17)."""
    radians = np.radians(degrees)
    sin, cos = np.sin(radians), np.cos(radians)
    quarters = degrees / 90.0
    exact = quarters == np.round(quarters)
    turn = np.mod(np.round(quarters[exact]), 4).astype(int)
    sin[exact] = np.array([0.0, 1.0, 0.0, -1.0])[turn]
    cos[exact] = np.array([1.0, 0.0, -1.0, 0.0])[turn]
    return sin, cos


def _sphere_radius(radius, field):
    """The radius as a float, checked, with the warnings of the point-wise path."""
    if np.ndim(radius) != 0 or np.iscomplexobj(radius):
        raise TypeError(f"radius must be one real number of metres, not {radius!r}")
    radius = float(radius)
    if not (math.isfinite(radius) and radius > 0.0):
        raise ValueError(f"radius must be positive and finite, not {radius!r}")
    checks.warn_of_kilometres(field.gm, field.radius)
    checks.inner_positions(checks.squared_radii(np.array([[radius / field.radius, 0.0, 0.0]])), field.radius)
    return radius


def _regular(longitudes):
    """Whether the longitudes are longitudes[0] + 360 j / nlon, j = 0 .. nlon - 1, as
    angles (modulo 360 degrees)."""
    count = len(longitudes)
    if count == 0:
        return False
    offsets = longitudes - (longitudes[0] + 360.0 / count * np.arange(count))
    return bool(np.all(np.abs(offsets - 360.0 * np.round(offsets / 360.0)) <= REGULAR_TOLERANCE))


def _fourier_synthesis(order_sums, first_longitude, count):
    """The sums over orders at ``count`` regular longitudes from ``first_longitude`` on:
    Re sum_m (c_m - i s_m) e^(i m lambda_j) for each (c, s) pair of the order sums, as one
    inverse real FFT per latitude and pair. Orders fold onto 0 .. count / 2 (order m and
    count - m take the same values at the longitudes, the second conjugated). Shape
    (latitudes, pairs, count)."""
    latitudes, orders, width = order_sums.shape
    pairs = np.moveaxis(order_sums.reshape(latitudes, orders, width // 2, 2), 1, -2)
    coefficients = pairs[..., 0] - 1j * pairs[..., 1]  # (latitudes, pairs, orders)
    m = np.arange(orders)
    if first_longitude != 0.0:
        sin, cos = _sin_cos_degrees(np.mod(m * first_longitude, 360.0))
        coefficients *= cos + 1j * sin
    # The inverse real FFT of Y gives Re(Y_0 + 2 sum_{0 < k < count/2} Y_k w^(k j)
    # + Y_{count/2} (-1)^j) / count: the orders inside are halved.
    k = m % count
    mirrored = k > count // 2
    k[mirrored] = count - k[mirrored]
    coefficients[..., mirrored] = coefficients[..., mirrored].conj()
    coefficients[..., (k > 0) & (2 * k != count)] *= 0.5
    spectrum = np.zeros((latitudes, width // 2, count // 2 + 1), dtype=complex)
    if orders <= count // 2 + 1 and not mirrored.any():
        spectrum[..., :orders] = coefficients
    else:
        np.add.at(spectrum, (slice(None), slice(None), k), coefficients)
    return count * np.fft.irfft(spectrum, n=count, axis=-1)
