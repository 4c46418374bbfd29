"""The reference ellipsoids, their normal field, geodetic coordinates and the disturbing
potential (kestrine_harmonics.geodesy), against published constants, boule, closed forms
and central differences."""

import math

import numpy as np
import pytest

import kestrine_harmonics as kh
from kestrine_harmonics import geodesy
from kestrine_harmonics.geodesy import GRS80, WGS84, Ellipsoid

RNG_SEED = 20270104


def random_geodetic(count, seed=RNG_SEED):
    rng = np.random.default_rng(seed)
    latitude = np.degrees(np.arcsin(rng.uniform(-1.0, 1.0, count)))
    return latitude, rng.uniform(-180.0, 180.0, count)


# Published constants: (ellipsoid, attribute, value, relative tolerance). WGS84 from NIMA
# TR8350.2 (3rd edition) tables 3.3 and 3.4; GRS80 from Moritz, The Geodesist's Handbook.
PUBLISHED = [
    (WGS84, "b", 6356752.3142, 1e-11),
    (WGS84, "gamma_e", 9.7803253359, 1e-11),
    (WGS84, "gamma_p", 9.8321849378, 1e-11),
    (WGS84, "m", 0.00344978650684, 1e-11),
    (WGS84, "u0", 62636851.7146, 1e-12),
    (WGS84, "linear_eccentricity", 5.2185400842339e5, 1e-12),
    (GRS80, "b", 6356752.3141, 1e-11),
    (GRS80, "gamma_e", 9.7803267715, 1e-11),
    (GRS80, "gamma_p", 9.8321863685, 1e-11),
    (GRS80, "m", 0.00344978600308, 1e-11),
    (GRS80, "u0", 62636860.850, 1e-11),
    (GRS80, "j2", 108263e-8, 1e-15),
]


@pytest.mark.parametrize("ellipsoid, attribute, value, tolerance", PUBLISHED)
def test_derived_constants_are_the_published_ones(ellipsoid, attribute, value, tolerance):
    assert getattr(ellipsoid, attribute) == pytest.approx(value, rel=tolerance)


@pytest.mark.parametrize(
    "ellipsoid, degree, value",
    [
        (WGS84, 2, -0.484166774985e-3),  # fully normalised C20, TR8350.2 table 3.4
        (WGS84, 4, 0.790303733511e-6),
        (WGS84, 6, -0.168724961151e-8),
        (WGS84, 8, 0.346052468394e-11),
        (WGS84, 10, -0.265002225747e-14),
        (WGS84, 3, 0.0),
    ],
)
def test_normal_zonals_are_the_published_ones(ellipsoid, degree, value):
    coefficients = ellipsoid.normal_coefficients(degree)
    assert coefficients[degree] == pytest.approx(value, rel=1e-10, abs=0.0)
    assert coefficients[0] == 1.0


def test_grs80_flattening_follows_from_its_j2():
    assert 1.0 / GRS80.f == pytest.approx(298.257222101, rel=1e-12)
    again = Ellipsoid.from_j2(WGS84.a, WGS84.j2, WGS84.gm, WGS84.omega)
    assert again.f == pytest.approx(WGS84.f, rel=1e-14)


def test_normal_coefficients_rescale_to_a_field():
    gm, radius = 3.986004415e14, 6378136.3
    own = WGS84.normal_coefficients(8)
    rescaled = WGS84.normal_coefficients(8, gm, radius)
    degrees = np.arange(9)
    np.testing.assert_allclose(rescaled, own * WGS84.gm / gm * (WGS84.a / radius) ** degrees, rtol=1e-15)


@pytest.mark.parametrize("name", ["WGS84", "GRS80"])
@pytest.mark.parametrize("height", [0.0, 1.0e3, 4.0e5])
def test_normal_gravity_and_potential_agree_with_boule(name, height):
    boule = pytest.importorskip("boule")
    ours, theirs = getattr(geodesy, name), getattr(boule, name)
    latitude = np.linspace(-90.0, 90.0, 37)
    potential = theirs.normal_gravity_potential((None, latitude, height))
    np.testing.assert_allclose(ours.normal_potential(latitude, height), potential, rtol=1e-12)
    if height == 0.0:
        # Above the surface boule's normal_gravity is an approximation of |grad U|.
        gravity = theirs.normal_gravity((None, latitude, height), si_units=True)
        np.testing.assert_allclose(ours.normal_gravity(latitude, height), gravity, rtol=1e-12)


@pytest.mark.parametrize("ellipsoid", [WGS84, GRS80, Ellipsoid(3.3962e6, 1 / 169.8, 4.2828e13, 7.088218e-5, "Mars-like")])
def test_somigliana_is_the_gradient_of_the_potential_on_the_surface(ellipsoid):
    latitude = np.linspace(-90.0, 90.0, 181)
    points = geodesy.to_cartesian(latitude, 30.0, 0.0, ellipsoid)
    gradient = ellipsoid.normal_field(points)[1]
    np.testing.assert_allclose(np.linalg.norm(gradient, axis=-1), ellipsoid.normal_gravity(latitude), rtol=2e-15)
    # The surface is a level surface: U = U0 and gamma along the inward normal.
    np.testing.assert_allclose(ellipsoid.normal_potential(latitude), ellipsoid.u0, rtol=1e-15)
    up = geodesy.neu_frame(latitude, 30.0)[:, 2]
    np.testing.assert_allclose(np.einsum("ij,ij->i", gradient, up), -ellipsoid.normal_gravity(latitude), rtol=2e-15)


@pytest.mark.parametrize("height", [0.0, 1.0e4, 1.0e6, 3.0e7, 1.0e9])
def test_normal_gravity_is_the_gradient_of_the_normal_potential(height):
    latitude, longitude = random_geodetic(50)
    points = geodesy.to_cartesian(latitude, longitude, height)
    potential, gradient = WGS84.normal_field(points)
    step = 1e-5 * (WGS84.a + height)  # truncation and rounding both near 1e-10 of gamma
    for axis in range(3):
        shift = step * np.eye(3)[axis]
        difference = (WGS84.normal_field(points + shift)[0] - WGS84.normal_field(points - shift)[0]) / (2 * step)
        scale = np.linalg.norm(gradient, axis=-1)
        np.testing.assert_allclose(difference / scale, gradient[:, axis] / scale, rtol=0, atol=1e-9)
    np.testing.assert_allclose(WGS84.normal_gravity(latitude, height), np.linalg.norm(gradient, axis=-1), rtol=2e-15)


def test_normal_gravity_continues_below_the_surface_at_the_free_air_gradient():
    latitude = np.linspace(-90.0, 90.0, 37)
    depth = 100.0
    below, surface, above = (WGS84.normal_gravity(latitude, height) for height in (-depth, 0.0, depth))
    # The free-air gradient, about -0.3086 mGal/m, on both sides alike.
    gradient = (above - below) / (2 * depth)
    np.testing.assert_allclose(gradient, -3.086e-6, rtol=3e-3)
    # and the mean of the two sides above the surface by the curvature term, about
    # 3 gamma h^2 / r^2 (that of GM / r^2), without a step at the surface.
    radius = np.linalg.norm(geodesy.to_cartesian(latitude, 0.0, 0.0), axis=-1)
    np.testing.assert_allclose((above + below) / 2 - surface, 3 * surface * depth**2 / radius**2, rtol=0.02)


@pytest.mark.parametrize("height", [0.0, 2.0e3, 1.0e6, 1.0e8])
def test_normal_field_is_its_zonal_series(height):
    latitude, longitude = random_geodetic(40)
    points = geodesy.to_cartesian(latitude, longitude, height)
    radius = np.linalg.norm(points, axis=-1)
    sin_phi = points[:, 2] / radius
    coefficients = WGS84.normal_coefficients(30)
    series = np.zeros_like(radius)
    for degree in range(0, 31, 2):
        legendre = np.polynomial.legendre.Legendre.basis(degree)(sin_phi)
        series += (WGS84.a / radius) ** degree * coefficients[degree] * math.sqrt(2 * degree + 1) * legendre
    series *= WGS84.gm / radius
    np.testing.assert_allclose(WGS84.normal_field(points, centrifugal=False)[0], series, rtol=1e-15)
    centrifugal = 0.5 * WGS84.omega**2 * (points[:, 0] ** 2 + points[:, 1] ** 2)
    np.testing.assert_allclose(WGS84.normal_field(points)[0], series + centrifugal, rtol=1e-15)


# Cartesian positions of geodetic coordinates by their definition, on the axes.
AXES = [
    ((90.0, 0.0, 0.0), (0.0, 0.0, WGS84.b)),
    ((-90.0, 123.0, 10.0), (0.0, 0.0, -WGS84.b - 10.0)),
    ((0.0, 0.0, 0.0), (WGS84.a, 0.0, 0.0)),
    ((0.0, 90.0, 5.0), (0.0, WGS84.a + 5.0, 0.0)),
    ((0.0, -180.0, 0.0), (-WGS84.a, 0.0, 0.0)),
]


@pytest.mark.parametrize("geodetic, cartesian", AXES)
def test_to_cartesian_on_the_axes(geodetic, cartesian):
    position = geodesy.to_cartesian(*geodetic)
    np.testing.assert_allclose(position, cartesian, rtol=0, atol=1e-9)
    latitude, longitude, height = geodesy.from_cartesian(position)
    assert (latitude, height) == pytest.approx(geodetic[::2], abs=1e-9)
    if abs(geodetic[0]) < 90.0:
        assert math.remainder(longitude - geodetic[1], 360.0) == pytest.approx(0.0, abs=1e-12)


def test_to_cartesian_is_the_closed_form():
    latitude, longitude = random_geodetic(100)
    height = np.linspace(-1e5, 1e6, 100)
    phi, lam = np.radians(latitude), np.radians(longitude)
    n = WGS84.a / np.sqrt(1.0 - WGS84.e2 * np.sin(phi) ** 2)
    expected = np.stack(
        (
            (n + height) * np.cos(phi) * np.cos(lam),
            (n + height) * np.cos(phi) * np.sin(lam),
            (n * (1 - WGS84.e2) + height) * np.sin(phi),
        ),
        axis=-1,
    )
    np.testing.assert_allclose(geodesy.to_cartesian(latitude, longitude, height), expected, rtol=0, atol=1e-8)


@pytest.mark.parametrize("height", [-6.0e6, -1.0e5, -1.0, 0.0, 1.0e3, 4.0e5, 3.6e7, 1.0e8])
def test_coordinates_round_trip_within_a_micrometre(height):
    latitude, longitude = random_geodetic(5000)
    latitude[:4] = (90.0, -90.0, 0.0, 89.9999999)
    positions = geodesy.to_cartesian(latitude, longitude, height)
    back = geodesy.from_cartesian(positions)
    np.testing.assert_allclose(geodesy.to_cartesian(*back), positions, rtol=0, atol=1e-6)
    np.testing.assert_allclose(back[2], height, rtol=0, atol=1e-6)
    # Latitude and longitude to a micrometre on the surface point.
    radians_per_metre = 1.0 / WGS84.a
    np.testing.assert_allclose(np.radians(back[0] - latitude), 0.0, atol=1e-6 * radians_per_metre)
    east = np.radians(np.remainder(back[1] - longitude + 180.0, 360.0) - 180.0) * np.cos(np.radians(latitude))
    np.testing.assert_allclose(east[4:], 0.0, atol=1e-6 * radians_per_metre)


def test_coordinates_round_trip_near_the_centre():
    rng = np.random.default_rng(RNG_SEED)
    positions = rng.uniform(-2e5, 2e5, (3000, 3))
    positions[:500, 2] = 0.0  # on the equatorial disc, where the nearest point is not unique
    positions[500:700, :2] = 0.0  # on the polar axis
    positions[700] = 0.0
    back = geodesy.from_cartesian(positions)
    np.testing.assert_allclose(geodesy.to_cartesian(*back), positions, rtol=0, atol=1e-6)
    assert geodesy.from_cartesian([0.0, 0.0, 0.0]) == pytest.approx((90.0, 0.0, -WGS84.b), abs=1e-9)


def test_neu_frame_is_the_local_frame():
    latitude, longitude = random_geodetic(200)
    latitude[:2] = (90.0, -90.0)
    frame = geodesy.neu_frame(latitude, longitude)
    np.testing.assert_allclose(frame @ np.swapaxes(frame, -1, -2), np.broadcast_to(np.eye(3), frame.shape), atol=1e-15)
    # North, east, up is a left-handed frame.
    np.testing.assert_allclose(np.linalg.det(frame), -1.0, rtol=1e-15)
    # North and east are the directions of increasing latitude and longitude, up the normal.
    step, inside = 1e-3, np.abs(latitude) < 89.0
    for axis, shift in ((0, (step, 0.0)), (1, (0.0, step))):
        ahead = geodesy.to_cartesian(latitude[inside] + shift[0], longitude[inside] + shift[1], 0.0)
        behind = geodesy.to_cartesian(latitude[inside] - shift[0], longitude[inside] - shift[1], 0.0)
        direction = (ahead - behind) / np.linalg.norm(ahead - behind, axis=-1, keepdims=True)
        np.testing.assert_allclose(direction, frame[inside, axis], atol=1e-9)
    up = geodesy.to_cartesian(latitude, longitude, 1.0) - geodesy.to_cartesian(latitude, longitude, 0.0)
    np.testing.assert_allclose(up, frame[:, 2], atol=1e-9)


def test_arguments_broadcast():
    latitude = np.array([[10.0], [20.0]])
    longitude = np.array([0.0, 90.0, 180.0])
    positions = geodesy.to_cartesian(latitude, longitude, 100.0)
    assert positions.shape == (2, 3, 3)
    assert geodesy.neu_frame(latitude, longitude).shape == (2, 3, 3, 3)
    back = geodesy.from_cartesian(positions)
    assert all(values.shape == (2, 3) for values in back)
    assert WGS84.normal_gravity(latitude, np.array([0.0, 10.0])).shape == (2, 2)
    assert isinstance(WGS84.normal_gravity(45.0), float)


BAD_INPUT = [
    (lambda: geodesy.to_cartesian([0.0, 91.0], 0.0, 0.0), ValueError, r"latitude at row 1 is 91.0 degrees.*\[-90, 90\]"),
    (
        lambda: geodesy.to_cartesian([0.0, 1.0, np.nan], 0.0, 0.0),
        ValueError,
        r"latitude at row 2 is nan: every latitude must be finite",
    ),
    (lambda: geodesy.to_cartesian(0.0, [[0.0, np.inf]], 0.0), ValueError, r"longitude at row \(0, 1\) is inf"),
    (
        lambda: geodesy.to_cartesian([45.0, 0.0], 0.0, [0.0, -6.4e6]),
        ValueError,
        r"height at row 1 is -6400000.0 m, below the ellipsoid's centre",
    ),
    (
        lambda: geodesy.to_cartesian(0.0, 0.0, 0.0, "Clarke1866"),
        ValueError,
        r"unknown ellipsoid 'Clarke1866': the named ones are GRS80, WGS84",
    ),
    (lambda: geodesy.to_cartesian(0.0, 0.0, 0.0, 42), TypeError, r"ellipsoid must be an Ellipsoid"),
    (lambda: geodesy.to_cartesian(1j, 0.0, 0.0), TypeError, r"latitude must be real numbers"),
    (
        lambda: geodesy.from_cartesian([[1.0, 2.0, 3.0], [0.0, np.nan, 0.0]]),
        ValueError,
        r"position at row 1 is \[0.0, nan, 0.0\]",
    ),
    (lambda: geodesy.from_cartesian([1.0, 2.0]), ValueError, r"shape \(..., 3\)"),
    (
        lambda: WGS84.normal_gravity([0.0, 0.0], [0.0, -6.4e6]),
        ValueError,
        r"height at row 1 is -6400000.0 m, below the ellipsoid's centre",
    ),
    (lambda: Ellipsoid(6378137.0, 0.0, 3.986e14, 7e-5), ValueError, r"f must be finite and above 0 and below 1, not 0.0"),
    (lambda: Ellipsoid(-1.0, 0.003, 3.986e14, 7e-5), ValueError, r"a must be finite and above 0"),
    (lambda: Ellipsoid(6378137.0, 0.003, np.nan, 7e-5), ValueError, r"gm must be finite"),
    (lambda: Ellipsoid(6378137.0, 0.003, 3.986e14, -7e-5), ValueError, r"omega must be finite and at least 0"),
    (lambda: Ellipsoid(6378137.0, "flat", 3.986e14, 7e-5), TypeError, r"f must be a real number"),
]


@pytest.mark.parametrize("call, error, message", BAD_INPUT)
def test_bad_input_is_named(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_ellipsoids_compare_by_their_constants():
    assert geodesy.ellipsoid_named("wgs84") is WGS84
    assert Ellipsoid(WGS84.a, WGS84.f, WGS84.gm, WGS84.omega, "copy") == WGS84
    assert GRS80 != WGS84
    assert len({WGS84, Ellipsoid(WGS84.a, WGS84.f, WGS84.gm, WGS84.omega)}) == 1


@pytest.fixture(scope="module")
def egm2008():
    return kh.bundled_egm2008()


def test_disturbing_potential_is_the_field_less_the_normal_field(egm2008):
    latitude, longitude = random_geodetic(300)
    points = geodesy.to_cartesian(latitude, longitude, np.linspace(0.0, 1e6, 300))
    disturbing = geodesy.disturbing_field(egm2008, WGS84)
    difference = egm2008.potential(points) - WGS84.normal_field(points, centrifugal=False)[0]
    # The difference of two potentials near 6e7 m^2/s^2 holds their rounding, 1e-8 m^2/s^2.
    np.testing.assert_allclose(disturbing.potential(points), difference, rtol=0, atol=6e-8)
    gradient = egm2008.acceleration(points) - (WGS84.normal_field(points)[1] - WGS84.omega**2 * points * [1, 1, 0])
    np.testing.assert_allclose(disturbing.acceleration(points), gradient, rtol=0, atol=1e-14 * 10)
    assert disturbing.central_gm == egm2008.gm - WGS84.gm


def test_disturbing_potential_of_the_normal_field_itself_vanishes():
    for gm_shift in (0.0, 3.0e5):
        normal = WGS84.normal_coefficients(20, WGS84.gm + gm_shift, WGS84.a)
        C = np.zeros((21, 21))
        C[:, 0] = normal
        field = kh.GravityField.from_arrays(WGS84.gm + gm_shift, WGS84.a, C, np.zeros((21, 21)), name="normal")
        disturbing = geodesy.disturbing_field(field, "WGS84")
        latitude, longitude = random_geodetic(50)
        points = geodesy.to_cartesian(latitude, longitude, 1e3)
        radius = np.linalg.norm(points, axis=-1)
        # What is left is the degree-0 term alone.
        np.testing.assert_allclose(disturbing.potential(points), gm_shift / radius, rtol=0, atol=1e-12)
        np.testing.assert_allclose(
            disturbing.acceleration(points), -gm_shift * points / radius[:, None] ** 3, rtol=0, atol=1e-19
        )


def test_disturbing_field_derivatives_are_exact(egm2008):
    disturbing = geodesy.disturbing_field(egm2008)
    latitude, longitude = random_geodetic(40)
    points = geodesy.to_cartesian(latitude, longitude, 2e3)
    potential, gradient, jacobian = disturbing.potential_acceleration_jacobian(points)
    np.testing.assert_allclose(potential, disturbing.potential(points), rtol=1e-14)
    np.testing.assert_array_equal(gradient, disturbing.acceleration(points))
    np.testing.assert_array_equal(jacobian, disturbing.jacobian(points))
    np.testing.assert_allclose(jacobian, np.swapaxes(jacobian, -1, -2), rtol=0, atol=1e-22)
    step = 5.0
    for axis in range(3):
        shift = step * np.eye(3)[axis]
        potential_difference = (disturbing.potential(points + shift) - disturbing.potential(points - shift)) / (2 * step)
        np.testing.assert_allclose(potential_difference, gradient[:, axis], rtol=0, atol=2e-9)
        gradient_difference = (disturbing.acceleration(points + shift) - disturbing.acceleration(points - shift)) / (2 * step)
        np.testing.assert_allclose(gradient_difference, jacobian[:, :, axis], rtol=0, atol=2e-12)


def test_disturbing_field_is_built_once_per_field_and_ellipsoid(egm2008):
    first = geodesy.disturbing_field(egm2008, WGS84)
    assert geodesy.disturbing_field(egm2008, "wgs84") is first
    assert geodesy.disturbing_field(egm2008, GRS80) is not first
    assert first.harmonic.max_degree == egm2008.max_degree
    # Normal zonals above a low field's degree go on while they matter.
    low = kh.bundled_egm96()
    degree = geodesy.disturbing_field(low).harmonic.max_degree
    normal = WGS84.normal_coefficients(degree + 2, low.gm, low.radius)
    assert degree > low.max_degree
    assert abs(normal[degree]) >= geodesy.disturbing.NEGLIGIBLE_NORMAL_TERM > abs(normal[degree + 2])
