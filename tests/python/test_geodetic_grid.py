"""GravityField.grid's geodesy quantities at geodetic latitudes and a height above an
ellipsoid, against the field's point-wise methods of the same names at the same points
(geodesy.quantities), poles included; their units and tide systems, Datasets written to
NetCDF and read back, and the argument checks."""

import math

import numpy as np
import pytest

from kestrine_harmonics import bundled_egm2008, geodetic_grid
from kestrine_harmonics.geodesy import GRS80

pytest.importorskip("kestrine_harmonics._kernel")

AGREEMENT = 1e-13
LATITUDES = np.array([90.0, 89.3, 71.0, 45.0, 33.3, 0.0, -12.5, -60.0, -89.9, -90.0])
LONGITUDES = 360.0 * np.arange(24) / 24  # regular: the FFT over orders
IRREGULAR = np.array([-180.0, -33.0, 0.0, 0.5, 91.0, 179.9])  # the recurrence


@pytest.fixture(scope="module")
def field():
    return bundled_egm2008()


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
    (LONGITUDES, -500.0, "WGS84"),  # below the ellipsoid, as at the Dead Sea
    (IRREGULAR, 400e3, "WGS84"),
]
# Beyond the grid's accuracy, the roundings of the point-wise numbers: the disturbance and
# the free-air anomaly cancel |g| (10 m/s^2) to 1e-3 (and the grid's positions, formed from r
# and psi, are rounded otherwise than to_cartesian's), the deflection takes the difference
# of two angles near 0 and pi / 2, W is 6e7 m^2/s^2 (and zeta is W over |gamma|).
ULPS_OF_GRAVITY = 16 * np.spacing(10.0)
ULPS_OF_ANGLES = 4 * np.spacing(1.0)
ULPS_OF_W = 8 * np.spacing(6.3e7)


@pytest.mark.parametrize("longitudes, height, ellipsoid", CASES)
def test_quantities_agree_with_the_pointwise_methods(field, longitudes, height, ellipsoid):
    lat, lon = np.meshgrid(LATITUDES, longitudes, indexing="ij")
    at = dict(height=height, ellipsoid=ellipsoid)
    grid = lambda quantity, **keywords: field.grid(LATITUDES, longitudes, quantity=quantity, **at, **keywords)
    T = field.disturbing_potential(lat, lon, **at)
    assert_agrees(grid("disturbing_potential"), T)
    # W held to the grid's accuracy in T, the part that varies, and the rounding of W.
    W = field.gravity_potential(lat, lon, **at)
    assert_agrees(grid("gravity_potential"), W, scale=np.max(np.abs(T)), rounding=ULPS_OF_W)
    delta = np.max(np.linalg.norm(field.gravity_disturbance_vector(lat, lon, **at), axis=-1))
    for quantity, keywords in [
        ("gravity_disturbance", {}),
        ("gravity_anomaly", {}),
        ("gravity_anomaly", {"kind": "free_air"}),
    ]:
        pointwise = getattr(field, quantity)(lat, lon, **at, **keywords)
        assert_agrees(grid(quantity, **keywords), pointwise, scale=delta, rounding=ULPS_OF_GRAVITY)
    xi, eta = field.deflection(lat, lon, **at)
    deflection = grid("deflection")
    assert deflection.shape == lat.shape + (2,)
    assert_agrees(deflection, np.stack([xi, eta], axis=-1), scale=delta / 9.7, rounding=ULPS_OF_ANGLES)
    zeta = field.height_anomaly(lat, lon, **at)
    assert_agrees(grid("height_anomaly"), zeta, scale=np.max(np.abs(T)) / 9.7, rounding=ULPS_OF_W / 9.7)
    if height == 0.0:
        assert_agrees(grid("geoid_height"), field.geoid_height(lat, lon, ellipsoid=ellipsoid))


def test_gradient_neu_is_the_pointwise_tensor(field):
    latitudes, longitudes = np.array([90.0, 10.0, -45.0]), np.array([0.0, 123.0])
    tensor = field.grid(latitudes, longitudes, quantity="gradient_neu", height=250e3, units="Eotvos")
    lat, lon = np.meshgrid(latitudes, longitudes, indexing="ij")
    assert tensor.shape == lat.shape + (3, 3)
    np.testing.assert_array_equal(tensor, field.gradient_neu(lat, lon, 250e3, units="Eotvos"))


@pytest.mark.parametrize("tide_system", ["mean_tide", "zero_tide"])
def test_tide_systems_are_those_of_the_pointwise_methods(field, tide_system):
    lat, lon = np.meshgrid(LATITUDES, LONGITUDES, indexing="ij")
    grid = field.grid(LATITUDES, LONGITUDES, quantity="geoid_height", tide_system=tide_system)
    assert_agrees(grid, field.geoid_height(lat, lon, tide_system=tide_system))
    # The permanent tide moves the geoid by decimetres between the poles and the equator.
    own = field.grid(LATITUDES, LONGITUDES, quantity="geoid_height")
    assert np.ptp(grid - own) > 0.05


@pytest.mark.parametrize(
    "quantity, units, factor",
    [
        ("gravity_disturbance", "mGal", 1e5),
        ("gravity_anomaly", "mGal", 1e5),
        ("deflection", "arcsec", 180.0 * 3600.0 / math.pi),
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
        (dict(quantity="potential", radius=6.4e6, tide_system="mean_tide"), TypeError, "tide_system= is a keyword"),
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
            "units of acceleration must be one of 'si', 'mGal'",
        ),
        (
            dict(quantity="geoid_height", units="mm"),
            ValueError,
            "units of geoid_height must be 'si'",
        ),
        (dict(quantity="geoid_height", latitudes=[0.0, 91.0]), ValueError, r"latitudes\[1\] is 91.0"),
        (dict(quantity="deflection", longitudes=[np.nan]), ValueError, r"longitudes\[0\] is nan"),
    ],
)
def test_wrong_arguments_are_named(field, arguments, error, message):
    call = dict(latitudes=[0.0, 45.0], longitudes=[0.0, 90.0]) | arguments
    with pytest.raises(error, match=message):
        field.grid(**call)


@pytest.mark.parametrize("quantity", ["geoid_height", "gravity_disturbance", "deflection", "height_anomaly"])
def test_rows_in_blocks_give_the_whole_grid(field, monkeypatch, quantity):
    whole = field.grid(LATITUDES, LONGITUDES, quantity=quantity)
    monkeypatch.setattr(geodetic_grid, "BLOCK_POINTS", 3 * len(LONGITUDES) + 1)  # 3 rows a block
    blocks = field.grid(LATITUDES, LONGITUDES, quantity=quantity)
    assert_agrees(blocks, whole, rounding=ULPS_OF_W / 9.7 if quantity == "height_anomaly" else 0.0)
    assert field.grid([], LONGITUDES, quantity=quantity).shape == (0,) + whole.shape[1:]
