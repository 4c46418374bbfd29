"""A field's potential or acceleration on circles of latitude: every latitude crossed with
every longitude, on one sphere or at one radius per latitude.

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
# The cost model of the two ways of summing over orders at regular longitudes, in seconds on
# one core, fitted by ``python bench/grid/routes.py`` (least squares over grids from degree 8
# to 360 and from 8 to 1444 longitudes; it prints each grid's measured and modelled times):
#   recurrence in longitude (compiled):  RECURRENCE[q] nlat (order + 1) nlon
#   FFT over orders (numpy):             FFT_FIXED + nlat (FFT_ORDERS[q] (order + 1)
#                                          + FFT_LONGITUDES[q] nlon log2(2 nlon))
# with q the quantity (FFT_FIXED the larger of the two quantities' fits). The order sums,
# the same for both, are left out; the recurrence's latitudes share the threads, numpy's FFT
# runs on one. Regular longitudes take the FFT where the model says it is cheaper (from 64
# longitudes on at most degrees; on a Driscoll-Healy grid from degree 16 or 18 on), the
# recurrence elsewhere: over the measured grids it picks the faster route but at near ties.
RECURRENCE = {"potential": 8.1e-10, "acceleration": 1.4e-09}
FFT_FIXED = 1.5e-05
FFT_ORDERS = {"potential": 2e-08, "acceleration": 5.7e-08}
FFT_LONGITUDES = {"potential": 2.8e-10, "acceleration": 9.6e-10}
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
    rho = _sphere_radius(radius, field) / field.radius
    values = circles(field, quantity, sin_lat, cos_lat, rho, longitudes, degree, order, total, threads)
    return si_factor(quantity, field.gm, field.radius) * values


def circles(field, quantity, sin_lat, cos_lat, rho, longitudes, degree, order, total, threads):
    """The grid in field units on circles of latitude given by their sines and cosines and
    their radii ``rho`` (reference radii: one number, or one per latitude), checked by the
    caller; the longitudes in degrees, checked here. The route over orders is the cheaper
    one by the cost model (:func:`fourier_route`)."""
    lon, sin_lon, cos_lon, model, workers, fourier = _route(field, quantity, len(sin_lat), longitudes, degree, order, threads)
    from . import _kernel

    if fourier:
        sums = _kernel.grid_order_sums(model, quantity, sin_lat, cos_lat, rho, threads=workers)
        longitude_sums = _fourier_synthesis(sums, lon[0], len(lon))
        return _kernel.grid_assemble(quantity, sin_lat, cos_lat, rho, cos_lon, sin_lon, longitude_sums, total=total)
    return _kernel.grid(model, quantity, sin_lat, cos_lat, rho, cos_lon, sin_lon, total=total, threads=workers)


def spherical_circles(field, sin_lat, cos_lat, rho, longitudes, order, threads):
    """The harmonic acceleration (degrees 2 to the field's, orders to ``order``) of
    :func:`circles` in field units as its geocentric radial, north and east components, each
    (nlat, nlon): from the FFT route's sums over orders R, Phi, Lambda (the kernel's assemble: g_r = -R / r, g_phi = Phi / r,
    g_lambda = Lambda / r), or the recurrence route's Cartesian vectors projected."""
    degree = field.max_degree
    lon, sin_lon, cos_lon, model, workers, fourier = _route(
        field, "acceleration", len(sin_lat), longitudes, degree, order, threads
    )
    from . import _kernel

    inverse_r = (1.0 / np.broadcast_to(rho, np.shape(sin_lat)))[:, None]
    if fourier:
        sums = _kernel.grid_order_sums(model, "acceleration", sin_lat, cos_lat, rho, threads=workers)
        R, Phi, Lambda = np.moveaxis(_fourier_synthesis(sums, lon[0], len(lon)), 1, 0)
        return -R * inverse_r, Phi * inverse_r, Lambda * inverse_r
    a = _kernel.grid(model, "acceleration", sin_lat, cos_lat, rho, cos_lon, sin_lon, total=False, threads=workers)
    t, u = sin_lat[:, None], cos_lat[:, None]
    horizontal = cos_lon * a[..., 0] + sin_lon * a[..., 1]
    return u * horizontal + t * a[..., 2], u * a[..., 2] - t * horizontal, cos_lon * a[..., 1] - sin_lon * a[..., 0]


def _route(field, quantity, latitudes, longitudes, degree, order, threads):
    """The longitudes checked and reduced, their sines and cosines, the compiled model, the
    threads and whether the FFT over orders is taken."""
    # Reduced exactly (fmod) to (-360, 360), the angles evaluated and judged regular: the
    # digits of a huge longitude beyond its ulp are not there to take into radians.
    lon = np.fmod(_angles(longitudes, "longitudes", None), 360.0)
    sin_lon, cos_lon = _sin_cos_degrees(lon)
    workers = checks.threads_for(threads)
    model = compiled_model(field, degree, order)
    fourier = _regular(lon) and fourier_route(quantity, latitudes, order, len(lon), workers)
    return lon, sin_lon, cos_lon, model, workers, fourier


def fourier_route(quantity, latitudes, order, longitudes, threads):
    """Whether the FFT over orders is cheaper than the recurrence in longitude for this
    grid of regular longitudes, by the cost model above (``threads`` share the
    recurrence's latitudes)."""
    recurrence = RECURRENCE[quantity] * latitudes * (order + 1) * longitudes / threads
    fourier = FFT_FIXED + latitudes * (
        FFT_ORDERS[quantity] * (order + 1) + FFT_LONGITUDES[quantity] * longitudes * math.log2(2 * longitudes)
    )
    return fourier < recurrence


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
