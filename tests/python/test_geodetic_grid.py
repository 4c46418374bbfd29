"""GravityField.grid's geodesy quantities at geodetic latitudes and a height above an
ellipsoid, against the same quantities formed from the point-wise path at the same
positions (the disturbing field's T and grad T, and the closed-form normal field), poles
included; the gravity vector so formed against the field's own acceleration plus the
centrifugal one; their units, Datasets written to NetCDF and read back, and the argument
checks."""

import math

import numpy as np
import pytest

from kestrine_harmonics import bundled_egm2008
from kestrine_harmonics.geodesy import GRS80, WGS84, disturbing_field, ellipsoid_named, neu_frame, to_cartesian

pytest.importorskip("kestrine_harmonics._kernel")

AGREEMENT = 1e-13
LATITUDES = np.array([90.0, 89.3, 71.0, 45.0, 33.3, 0.0, -12.5, -60.0, -89.9, -90.0])
LONGITUDES = 360.0 * np.arange(24) / 24  # regular: the FFT over orders
IRREGULAR = np.array([-180.0, -33.0, 0.0, 0.5, 91.0, 179.9])  # the recurrence


@pytest.fixture(scope="module")
def field():
    return bundled_egm2008()


def pointwise(field, latitudes, longitudes, height, ellipsoid):
    """T, g = gamma + grad T (gravity), U, gamma, the positions and the NEU frames at the
    grid's points, from the point-wise path."""
    ellipsoid = ellipsoid_named(ellipsoid)
    lat, lon = np.meshgrid(latitudes, longitudes, indexing="ij")
    x = to_cartesian(lat, lon, height, ellipsoid)
    flat = x.reshape(-1, 3)
    disturbing = disturbing_field(field, ellipsoid)
    T = disturbing.potential(flat)
    U, gamma = ellipsoid.normal_field(flat)
    g = gamma + disturbing.acceleration(flat)
    shape = lat.shape
    return T.reshape(shape), g.reshape(shape + (3,)), U.reshape(shape), gamma.reshape(shape + (3,)), x, neu_frame(lat, lon)


def assert_agrees(grid, reference, scale=None, rounding=0.0):
    """Within AGREEMENT of ``scale`` (the reference's largest value by default), plus the
    ``rounding`` of a reference formed by cancellation."""
    scale = np.max(np.abs(reference)) if scale is None else scale
    error = max(np.max(np.abs(grid - reference)) - rounding, 0.0) / scale
    assert error <= AGREEMENT, f"grid differs from the point-wise path by {error:.3g} of its scale"


CASES = [
    # longitudes, height (m), ellipsoid
    (LONGITUDES, 0.0, "WGS84"),
    (IRREGULAR, 0.0, GRS80),
    (LONGITUDES, 3000.0, "WGS84"),
    (IRREGULAR, 400e3, "WGS84"),
]


@pytest.mark.parametrize("longitudes, height, ellipsoid", CASES)
def test_quantities_agree_with_the_pointwise_path(field, longitudes, height, ellipsoid):
    T, g, U, gamma, x, frame = pointwise(field, LATITUDES, longitudes, height, ellipsoid)
    grid = lambda quantity, **keywords: field.grid(
        LATITUDES, longitudes, quantity=quantity, height=height, ellipsoid=ellipsoid, **keywords
    )
    assert_agrees(grid("disturbing_potential"), T)
    # W is 6e7 m^2/s^2: held to the grid's accuracy in T, the part that varies, and the
    # rounding of W itself.
    assert_agrees(grid("gravity_potential"), U + T, scale=np.max(np.abs(T)), rounding=2 * np.spacing(6.3e7))
    # The gravity vector of the normal field and T is the field's own plus the centrifugal.
    flat = x.reshape(-1, 3)
    own = field.acceleration(flat) + ellipsoid_named(ellipsoid).omega ** 2 * flat * np.array([1.0, 1.0, 0.0])
    assert np.max(np.abs(g.reshape(-1, 3) - own)) < 1e-14 * 9.8
    magnitude = np.linalg.norm(g, axis=-1)
    disturbance = magnitude - np.linalg.norm(gamma, axis=-1)
    delta_scale = np.max(np.linalg.norm(g - gamma, axis=-1))
    # Beyond the grid's accuracy, some units in the last place of |g| (10 m/s^2): the
    # reference |g| - |gamma| cancels them, and the grid's positions, rounded otherwise than
    # to_cartesian's, move the gradient of T by as much.
    ulps = 4 * np.spacing(10.0)
    assert_agrees(grid("gravity_disturbance"), disturbance, scale=delta_scale, rounding=ulps)
    r = np.linalg.norm(x, axis=-1)
    radial = np.sum(x * (g - gamma), axis=-1) / r
    assert_agrees(grid("gravity_anomaly"), -radial - 2.0 * T / r, scale=delta_scale, rounding=ulps)
    plumb = -np.einsum("...kc,...c->...k", frame[..., :2, :], g) / magnitude[..., None]
    assert_agrees(grid("deflection"), plumb, scale=delta_scale / np.max(magnitude), rounding=ulps / 9.7)
    if height == 0.0:
        N = T / ellipsoid_named(ellipsoid).normal_gravity(LATITUDES)[:, None]
        assert_agrees(grid("geoid_height"), N)


def test_free_air_anomaly_takes_gamma_at_the_normal_height(field):
    height = 2000.0
    T, g, _, gamma, _, _ = pointwise(field, LATITUDES, LONGITUDES, height, WGS84)
    zeta = T / np.linalg.norm(gamma, axis=-1)
    lat = np.broadcast_to(LATITUDES[:, None], T.shape)
    below = np.linalg.norm(WGS84.normal_field(to_cartesian(lat, 0.0, height - zeta))[1], axis=-1)
    grid = field.grid(LATITUDES, LONGITUDES, quantity="gravity_anomaly", height=height, kind="free_air")
    scale = np.max(np.abs(np.linalg.norm(g, axis=-1) - below))
    assert_agrees(grid, np.linalg.norm(g, axis=-1) - below, scale=scale, rounding=8 * np.spacing(10.0))
    # gamma at h - zeta, not at h: the free-air anomaly is below the disturbance by about
    # 0.3086 mGal per metre of height anomaly (gamma grows downwards).
    disturbance = field.grid(LATITUDES, LONGITUDES, quantity="gravity_disturbance", height=height)
    np.testing.assert_allclose(grid - disturbance, -3.086e-6 * zeta, rtol=5e-3, atol=0)


def test_gradient_neu_is_the_rotated_jacobian(field):
    latitudes, longitudes = np.array([90.0, 10.0, -45.0]), np.array([0.0, 123.0])
    tensor = field.grid(latitudes, longitudes, quantity="gradient_neu", height=250e3, units="Eotvos")
    lat, lon = np.meshgrid(latitudes, longitudes, indexing="ij")
    J = field.jacobian(to_cartesian(lat, lon, 250e3).reshape(-1, 3)).reshape(lat.shape + (3, 3))
    frame = neu_frame(lat, lon)
    np.testing.assert_allclose(tensor, 1e9 * frame @ J @ np.swapaxes(frame, -1, -2), rtol=1e-14, atol=1e-9)
    # Laplace: the trace of the gravitational gradient vanishes.
    assert np.max(np.abs(np.trace(tensor, axis1=-2, axis2=-1))) < 1e-6


@pytest.mark.parametrize(
    "quantity, units, factor",
    [
        ("gravity_disturbance", "mGal", 1e5),
        ("gravity_anomaly", "mGal", 1e5),
        ("geoid_height", "mm", 1e3),
        ("deflection", "arcsec", 180.0 * 3600.0 / math.pi),
        ("disturbing_potential", "m^2/s^2", 1.0),
        ("geoid_height", "si", 1.0),
    ],
)
def test_units_scale_the_si_grid(field, quantity, units, factor):
    si = field.grid(LATITUDES, IRREGULAR, quantity=quantity)
    np.testing.assert_array_equal(field.grid(LATITUDES, IRREGULAR, quantity=quantity, units=units), factor * si)


def test_equal_latitudes_at_one_height_take_one_radius(field):
    # Rows of one geodetic latitude are one circle: the same numbers in every such row.
    grid = field.grid([30.0, -30.0, 30.0], LONGITUDES, quantity="gravity_disturbance", height=100.0)
    np.testing.assert_array_equal(grid[0], grid[2])
    assert not np.array_equal(grid[0], grid[1])


@pytest.mark.parametrize("quantity", ["geoid_height", "deflection", "gradient_neu", "acceleration"])
def test_datasets_write_to_netcdf_and_read_back(field, tmp_path, quantity):
    xarray = pytest.importorskip("xarray", reason="xarray (the [xarray] extra) is not installed")
    pytest.importorskip("scipy", reason="scipy, the NetCDF engine of the [xarray] extra, is not installed")
    latitudes, longitudes = np.array([60.0, 0.0, -45.0]), np.array([0.0, 90.0, 180.0, 270.0])
    if quantity == "acceleration":
        values = field.grid(latitudes, longitudes, field.radius + 1e3, quantity)
        dataset = field.grid(latitudes, longitudes, field.radius + 1e3, quantity, as_dataset=True)
        units, kind = "m/s^2", "geocentric"
    else:
        values = field.grid(latitudes, longitudes, quantity=quantity)
        dataset = field.grid(latitudes, longitudes, quantity=quantity, as_dataset=True)
        units = {"geoid_height": "m", "deflection": "rad", "gradient_neu": "1/s^2"}[quantity]
        kind = "geodetic"
    path = tmp_path / f"{quantity}.nc"
    dataset.to_netcdf(path, engine="scipy")
    with xarray.open_dataset(path, engine="scipy") as read:
        np.testing.assert_array_equal(read[quantity].values, values)
        np.testing.assert_array_equal(read["latitude"].values, latitudes)
        np.testing.assert_array_equal(read["longitude"].values, longitudes)
        assert read[quantity].attrs["units"] == units
        assert read["latitude"].attrs["kind"] == kind
        assert read.attrs["field"] == field.name and read.attrs["tide_system"] == field.tide_system


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (dict(quantity="geoid"), ValueError, "quantity must be one of 'acceleration', 'potential', 'disturbing_potential'"),
        (dict(quantity="geoid_height", radius=6.4e6), TypeError, "radius= is a keyword of the geocentric"),
        (dict(quantity="geoid_height", degree=10), TypeError, "degree= is a keyword of the geocentric"),
        (dict(quantity="gravity_anomaly", total=False), TypeError, "total= is a keyword of the geocentric"),
        (dict(quantity="potential", radius=6.4e6, height=10.0), TypeError, "height= is a keyword of the geodetic"),
        (dict(quantity="acceleration", radius=6.4e6, units="mGal"), TypeError, "units= is a keyword of the geodetic"),
        (dict(quantity="potential"), TypeError, "the 'potential' grid takes a radius"),
        (dict(quantity="geoid_height", height=10.0), ValueError, "the geoid height is taken on the ellipsoid"),
        (dict(quantity="gravity_disturbance", height=np.nan), ValueError, "height must be finite"),
        (dict(quantity="gravity_disturbance", height=[0.0, 1.0]), TypeError, "height must be one real number"),
        (
            dict(quantity="gravity_disturbance", height=-7e6),
            ValueError,
            r"height at row 0 is -7000000.0 m, below the ellipsoid's centre",
        ),
        (dict(quantity="gravity_disturbance", ellipsoid="WGS72"), ValueError, "unknown ellipsoid 'WGS72'"),
        (dict(quantity="gravity_anomaly", kind="bouguer"), ValueError, "kind must be one of 'spherical', 'free_air'"),
        (
            dict(quantity="gravity_anomaly", units="Gal"),
            ValueError,
            "units of gravity_anomaly must be 'si' or one of 'm/s\\^2', 'mGal'",
        ),
        (dict(quantity="geoid_height", latitudes=[0.0, 91.0]), ValueError, r"latitudes\[1\] is 91.0"),
        (dict(quantity="deflection", longitudes=[np.nan]), ValueError, r"longitudes\[0\] is nan"),
    ],
)
def test_wrong_arguments_are_named(field, arguments, error, message):
    call = dict(latitudes=[0.0, 45.0], longitudes=[0.0, 90.0]) | arguments
    with pytest.raises(error, match=message):
        field.grid(**call)
