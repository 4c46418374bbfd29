"""Geodesy's quantities on a grid of geodetic latitudes and longitudes at one height above a
reference ellipsoid.

Latitudes here are geodetic (the angle of the ellipsoid's normal with the equatorial plane),
as in :mod:`kestrine_harmonics.geodesy`; the grid's ``"potential"`` and ``"acceleration"``
quantities take geocentric latitudes on a sphere instead (:mod:`kestrine_harmonics.grid`).

A row of geodetic latitude phi at height h is a circle of constant radius r and geocentric
latitude psi: with (p, z) its point on the prime meridian (:func:`geodesy.to_cartesian`),
r = hypot(p, z), sin psi = z / r and cos psi = p / r. So the grid engine evaluates the
disturbing potential T = V - V_normal (:func:`geodesy.disturbing_field`: the field's
coefficients less the normal zonals, plus the degree-0 term (GM_field - GM_ellipsoid) / r)
and its gradient delta = grad T on those circles, each at its own radius, and the normal
field U, gamma = grad U (gravitational and centrifugal, :meth:`Ellipsoid.normal_field`) is
evaluated once per row, in closed form (its radial and north components are those of every
longitude of the row). From them, at every
point P of the grid, with e_N, e_E, e_U the north-east-up frame of P
(:func:`geodesy.neu_frame`) and g = gamma + delta the gravity vector:

- ``disturbing_potential``: T, m^2/s^2;
- ``gravity_potential``: W = U + T = V + omega^2 (x^2 + y^2) / 2, m^2/s^2 (the Earth turning
  at the ellipsoid's omega);
- ``geoid_height``: N = T / gamma0 on the ellipsoid (height 0), m (Bruns; GeographicLib's
  definition);
- ``height_anomaly``: zeta, m, with U(Q) = W(P) at the point Q of P's normal at height
  h - zeta (Molodensky's), by Newton's iteration;
- ``gravity_disturbance``: ``|g|`` - ``|gamma|`` at P, m/s^2 (formed as
  (2 gamma . delta + delta . delta) / (``|g|`` + ``|gamma|``), which keeps its digits);
- ``gravity_anomaly``: the spherical anomaly -dT/dr - 2 T / r (``kind="spherical"``,
  GeographicLib's ``SphericalAnomaly``), or the free-air anomaly ``|g(P)|`` - ``|gamma(Q)|``
  (``kind="free_air"``), Q at the normal height h - zeta, m/s^2;
- ``deflection``: (xi, eta), the direction of g against that of gamma at P, north and east,
  radians, shape (nlat, nlon, 2);
- ``gradient_neu``: the gravity-gradient tensor of W in the north-east-up frame, 1/s^2,
  shape (nlat, nlon, 3, 3), by the point-wise path at the grid's points (the grid engine
  sums no second derivatives).

Each is the quantity of the point-wise function of the same name of
:mod:`kestrine_harmonics.geodesy.quantities` (and of the :class:`GravityField` method),
whose docstrings say more; ``units`` and ``tide_system`` are theirs.

The grid engine has its own accuracy (:mod:`kestrine_harmonics.grid`): T agrees with the
point-wise :class:`~kestrine_harmonics.geodesy.DisturbingField` at the same positions to
1e-13 of its largest value, and the quantities from delta agree with those made from the
point-wise numbers to 1e-13 of the largest ``|delta|`` plus some units in the last place of
``|g|`` (3e-14 m/s^2, 3e-9 mGal: the point-wise methods cancel ``|g|`` to 1e-3, and the grid
forms its vectors in the geocentric radial, north and east directions), poles included (the
tests show it).
"""

from __future__ import annotations

import math
from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import ArrayLike, NDArray

from .geodesy import disturbing_field, ellipsoid_named, quantities, to_cartesian
from .geodesy.coordinates import sincosd
from .grid import _angles, circles, spherical_circles
from .units import geodetic_factor

if TYPE_CHECKING:
    from .field import GravityField
    from .geodesy import Ellipsoid

# Each quantity's SI unit and the kind of its other units (units.GEODETIC_UNITS; None: SI
# only).
UNITS = {
    "disturbing_potential": ("m^2/s^2", None),
    "gravity_potential": ("m^2/s^2", None),
    "geoid_height": ("m", None),
    "height_anomaly": ("m", None),
    "gravity_disturbance": ("m/s^2", "acceleration"),
    "gravity_anomaly": ("m/s^2", "acceleration"),
    "deflection": ("rad", "angle"),
    "gradient_neu": ("1/s^2", "gradient"),
}
QUANTITIES = tuple(UNITS)
ANOMALY_KINDS = quantities.ANOMALY_KINDS
BLOCK_POINTS = 1 << 21


def geodetic_grid(
    field: GravityField,
    latitudes: ArrayLike,
    longitudes: ArrayLike,
    quantity: str,
    height: float = 0.0,
    ellipsoid: Ellipsoid | str = "WGS84",
    kind: str = "spherical",
    units: str = "si",
    tide_system: str | None = None,
    threads: int = 1,
) -> NDArray[np.float64]:
    """A geodesy quantity of ``field`` at every geodetic latitude and longitude at ``height``.

    Parameters
    ----------
    field : GravityField
        The field V.
    latitudes : array_like, shape (nlat,)
        Geodetic latitudes, degrees, within [-90, 90].
    longitudes : array_like, shape (nlon,)
        Longitudes, degrees, east positive (taken modulo 360 degrees).
    quantity : str
        One of :data:`QUANTITIES` (defined in the module's docstring).
    height : float
        Height above the ellipsoid along its normal, m (default 0; ``geoid_height`` is on
        the ellipsoid and takes 0 only).
    ellipsoid : Ellipsoid or str
        The reference ellipsoid (default WGS84), or its name.
    kind : {"spherical", "free_air"}
        The gravity anomaly's definition (``gravity_anomaly`` only).
    units : str
        "si" (the default), or "mGal" for the disturbance and the anomaly, "arcsec" for the
        deflection, "Eotvos" for gradient_neu (:func:`kestrine_harmonics.units.geodetic_factor`).
    tide_system : str, optional
        ``"tide_free"``, ``"zero_tide"`` or ``"mean_tide"`` to convert the field's C20 to
        first (default: the field's own).
    threads : int
        Threads over latitudes; 0 for every CPU the process may run on.

    Returns
    -------
    numpy.ndarray
        Shape (nlat, nlon), (nlat, nlon, 2) for ``deflection`` and (nlat, nlon, 3, 3) for
        ``gradient_neu``; element [i, j] at ``latitudes[i]``, ``longitudes[j]``.
    """
    if quantity not in UNITS:
        raise ValueError(f"quantity must be one of {', '.join(map(repr, QUANTITIES))}, not {quantity!r}")
    factor = unit_factor(quantity, units)
    if kind not in ANOMALY_KINDS:
        raise ValueError(f"kind must be one of {', '.join(map(repr, ANOMALY_KINDS))}, not {kind!r}")
    ellipsoid = ellipsoid_named(ellipsoid)
    latitudes = _angles(latitudes, "latitudes", 90.0)
    lon = np.fmod(_angles(longitudes, "longitudes", None), 360.0)
    height = _height(height, quantity, latitudes, ellipsoid)
    if quantity == "gradient_neu":
        lat, lon = np.meshgrid(latitudes, lon, indexing="ij")
        return field.gradient_neu(lat, lon, height, ellipsoid, units=units, tide_system=tide_system, threads=threads)
    field = quantities._in_tide_system(field, tide_system)
    disturbing = disturbing_field(field, ellipsoid)
    # Rows in blocks of at most BLOCK_POINTS points, so that the intermediate grids (some
    # of three components) stay within a few hundred MB at any size.
    rows_per_block = max(1, BLOCK_POINTS // max(len(lon), 1))
    blocks = [
        _block(disturbing, quantity, latitudes[start : start + rows_per_block], lon, height, ellipsoid, kind, threads)
        for start in range(0, len(latitudes), rows_per_block)
    ]
    shape = (0, len(lon)) + ((2,) if quantity == "deflection" else ())
    return factor * (np.concatenate(blocks) if blocks else np.zeros(shape))


def _block(disturbing, quantity, latitudes, lon, height, ellipsoid, kind, threads):
    """The quantity in SI units on the rows of ``latitudes``."""
    rows = Rows(latitudes, lon, height, ellipsoid)
    potential = lambda: rows.disturbing_potential(disturbing, threads)  # what T needs
    if quantity == "disturbing_potential":
        return potential()
    if quantity == "gravity_potential":
        return rows.normal_potential[:, None] + potential()
    if quantity == "geoid_height":
        return potential() / rows.normal_gravity[:, None]
    if quantity == "height_anomaly":
        return rows.height_anomaly(potential())
    # In the geocentric radial, north and east directions of each point: gamma has no east
    # component and the same radial and north ones along a row.
    delta_r, delta_n, delta_e = rows.disturbing_gradient(disturbing, threads)
    gamma_r, gamma_n = rows.gamma_r[:, None], rows.gamma_n[:, None]
    magnitude = np.hypot(gamma_r, gamma_n)
    change = 2.0 * (gamma_r * delta_r + gamma_n * delta_n) + (delta_r * delta_r + delta_n * delta_n + delta_e * delta_e)
    gravity = np.sqrt(magnitude * magnitude + change)
    if quantity == "gravity_disturbance":
        return change / (gravity + magnitude)
    if quantity == "gravity_anomaly":
        if kind == "spherical":
            return -delta_r - 2.0 * potential() / rows.radius[:, None]
        return gravity - rows.normal_gravity_below(rows.height_anomaly(potential()))
    # g and gamma in the north-east-up frame of the ellipsoid's normal, turned from the
    # geocentric one by alpha = phi - psi about the east axis.
    cos_alpha, sin_alpha = rows.cos_alpha[:, None], rows.sin_alpha[:, None]
    g_r, g_n = gamma_r + delta_r, gamma_n + delta_n
    g = np.stack(np.broadcast_arrays(cos_alpha * g_n - sin_alpha * g_r, delta_e, cos_alpha * g_r + sin_alpha * g_n), axis=-1)
    zero = np.zeros_like(gamma_r)
    gamma = np.stack(
        np.broadcast_arrays(cos_alpha * gamma_n - sin_alpha * gamma_r, zero, cos_alpha * gamma_r + sin_alpha * gamma_n), axis=-1
    )
    return np.stack(quantities.deflection_angles(g, gamma), axis=-1)


def unit_factor(quantity, units):
    """The factor from ``quantity``'s SI unit to ``units``."""
    kind = UNITS[quantity][1]
    if kind is None:
        if units != "si":
            raise ValueError(f"units of {quantity} must be 'si', not {units!r}")
        return 1.0
    return geodetic_factor(kind, units)


def _height(height, quantity, latitudes, ellipsoid):
    """The height as a float, checked (finite, above the ellipsoid's centre at every
    latitude; 0 for the geoid height)."""
    if np.ndim(height) != 0 or np.iscomplexobj(height):
        raise TypeError(f"height must be one real number of metres, not {height!r}")
    height = float(height)
    if quantity == "geoid_height" and height != 0.0:
        raise ValueError(f"height is {height!r} m: the geoid height is taken on the ellipsoid, at height 0")
    if not math.isfinite(height):
        raise ValueError(f"height is {height!r}: height must be finite")
    from .geodesy.coordinates import geodetic_arrays

    geodetic_arrays(latitudes, height=np.full(latitudes.shape, height), ellipsoid=ellipsoid)
    return height


class Rows:
    """The grid's rows as circles: each latitude's point on the prime meridian, its radius
    and geocentric latitude, and the normal field there in the geocentric radial and north
    directions."""

    def __init__(self, latitudes, longitudes, height, ellipsoid):
        self.longitudes = longitudes
        self.ellipsoid = ellipsoid
        self.meridian = to_cartesian(latitudes, 0.0, height, ellipsoid)  # (nlat, 3), y = 0
        p, z = self.meridian[:, 0], self.meridian[:, 2]
        self.radius = np.hypot(p, z)
        with np.errstate(invalid="ignore"):
            self.sin_psi, self.cos_psi = z / self.radius, p / self.radius
        self.height = height
        self.latitudes = latitudes
        self.normal_potential, self._normal_gradient = ellipsoid.normal_field(self.meridian)
        gamma_p, gamma_z = self._normal_gradient[:, 0], self._normal_gradient[:, 2]
        self.gamma_r = self.cos_psi * gamma_p + self.sin_psi * gamma_z
        self.gamma_n = self.cos_psi * gamma_z - self.sin_psi * gamma_p
        sin_phi, cos_phi = sincosd(latitudes)
        self.cos_alpha = cos_phi * self.cos_psi + sin_phi * self.sin_psi
        self.sin_alpha = sin_phi * self.cos_psi - cos_phi * self.sin_psi
        # |gamma|: Somigliana's formula on the ellipsoid (Ellipsoid.normal_gravity), else the
        # magnitude of the closed form's gradient.
        self.normal_gravity = np.linalg.norm(self._normal_gradient, axis=-1)
        if height == 0.0:
            self.normal_gravity = np.asarray(ellipsoid.normal_gravity(latitudes), dtype=float).reshape(latitudes.shape)

    def height_anomaly(self, T):
        """zeta at the grid's points from W = U + T (:func:`quantities.telluroid_height_anomaly`)."""
        W = self.normal_potential[:, None] + T
        latitude = np.broadcast_to(self.latitudes[:, None], W.shape)
        return quantities.telluroid_height_anomaly(W, latitude, np.full(W.shape, self.height), self.ellipsoid)

    def normal_gravity_below(self, zeta):
        """``|gamma|`` at the normal heights h - zeta of the grid's points, m/s^2."""
        points = to_cartesian(self.latitudes[:, None], 0.0, self.height - zeta, self.ellipsoid)
        return np.linalg.norm(self.ellipsoid.normal_field(points)[1], axis=-1)

    def disturbing_potential(self, disturbing, threads):
        """T on the grid, m^2/s^2."""
        harmonic = disturbing.harmonic
        T = self._circles(harmonic, "potential", threads) * (harmonic.gm / harmonic.radius)
        return T + (disturbing.central_gm / self.radius)[:, None]

    def disturbing_gradient(self, disturbing, threads):
        """grad T on the grid in the geocentric radial, north and east directions, m/s^2,
        each (nlat, nlon)."""
        harmonic = disturbing.harmonic
        scale = harmonic.gm / harmonic.radius**2
        rho = self.radius / harmonic.radius
        radial, north, east = spherical_circles(
            harmonic, self.sin_psi, self.cos_psi, rho, self.longitudes, harmonic.max_degree, threads
        )
        central = -(disturbing.central_gm / self.radius**2)[:, None]
        return scale * radial + central, scale * north, scale * east

    def _circles(self, harmonic, quantity, threads):
        degree = harmonic.max_degree
        rho = self.radius / harmonic.radius
        return circles(harmonic, quantity, self.sin_psi, self.cos_psi, rho, self.longitudes, degree, degree, False, threads)


def field_grid(field, latitudes, longitudes, radius, quantity, degree, order, total, threads, geodetic, as_dataset):
    """:meth:`GravityField.grid`: the geocentric grid of :func:`kestrine_harmonics.grid.grid`
    for ``"acceleration"`` and ``"potential"``, else :func:`geodetic_grid` with the keywords
    of ``geodetic`` (height, ellipsoid, kind, units, tide_system); as an ``xarray.Dataset`` with
    ``as_dataset`` (:func:`kestrine_harmonics.grid_dataset.to_dataset`)."""
    from .grid import QUANTITIES as GEOCENTRIC
    from .grid import grid

    if quantity not in GEOCENTRIC + QUANTITIES:
        raise ValueError(f"quantity must be one of {', '.join(map(repr, GEOCENTRIC + QUANTITIES))}, not {quantity!r}")
    if quantity in GEOCENTRIC:
        given = [name for name, value in geodetic.items() if value is not None]
        if given:
            raise TypeError(f"{given[0]}= is a keyword of the geodetic quantities, not of {quantity!r} (a radius)")
        if radius is None:
            raise TypeError(f"the {quantity!r} grid takes a radius, m: the sphere it is on")
        values = grid(field, latitudes, longitudes, radius, quantity, degree, order, total, threads)
        units, where = UNIT_OF_GEOCENTRIC[quantity], {"radius_m": float(radius), "latitude": "geocentric"}
    else:
        for name, value, default in (("radius", radius, None), ("degree", degree, None), ("order", order, None)):
            if value is not default:
                raise TypeError(
                    f"{name}= is a keyword of the geocentric 'acceleration' and 'potential' grids, not of {quantity!r}"
                )
        if total is not True:
            raise TypeError(f"total= is a keyword of the geocentric 'acceleration' and 'potential' grids, not of {quantity!r}")
        geodetic = {name: GEODETIC_DEFAULTS[name] if value is None else value for name, value in geodetic.items()}
        values = geodetic_grid(field, latitudes, longitudes, quantity, threads=threads, **geodetic)
        units = UNITS[quantity][0] if geodetic["units"] == "si" else geodetic["units"]
        ellipsoid = ellipsoid_named(geodetic["ellipsoid"])
        where = {"height_m": float(geodetic["height"]), "latitude": "geodetic", "ellipsoid": ellipsoid.name}
        if quantity == "gravity_anomaly":
            where["kind"] = geodetic["kind"]
    if not as_dataset:
        return values
    from .grid_dataset import to_dataset

    if geodetic["tide_system"] is not None:
        where["tide_system"] = geodetic["tide_system"]
    return to_dataset(values, latitudes, longitudes, quantity, units, field=field, **where)


GEODETIC_DEFAULTS = {"height": 0.0, "ellipsoid": "WGS84", "kind": "spherical", "units": "si", "tide_system": None}
UNIT_OF_GEOCENTRIC = {"potential": "m^2/s^2", "acceleration": "m/s^2"}
