"""The geodetic quantities of a field (GravityField.geoid_height and the others, from
kestrine_harmonics.geodesy.quantities): their definitions, their derivatives against
central differences and the Cartesian Jacobian rotated by hand, units, tide systems and
bad input. GeographicLib's figures are in test_peer_geographiclib.py."""

import numpy as np
import pytest

import kestrine_harmonics as kh
from kestrine_harmonics import geodesy, tides
from kestrine_harmonics.geodesy import GRS80, WGS84


@pytest.fixture(scope="module")
def field():
    return kh.bundled_egm2008()


def geodetic(count=60, seed=7, height=(0.0, 2.0e5)):
    rng = np.random.default_rng(seed)
    latitude = np.degrees(np.arcsin(rng.uniform(-0.99, 0.99, count)))
    return latitude, rng.uniform(-180.0, 180.0, count), rng.uniform(*height, count)


def test_gravity_is_the_gradient_of_the_gravity_potential(field):
    latitude, longitude, height = geodetic()
    frame = geodesy.neu_frame(latitude, longitude)
    positions = geodesy.to_cartesian(latitude, longitude, height)
    gravity = field.gravity_vector(latitude, longitude, height)
    step = 20.0  # W near 6e7 m^2/s^2 rounds to 7e-9: 2e-10 m/s^2 over 40 m
    for axis in range(3):
        ahead = geodesy.from_cartesian(positions + step * frame[:, axis])
        behind = geodesy.from_cartesian(positions - step * frame[:, axis])
        difference = (field.gravity_potential(*ahead) - field.gravity_potential(*behind)) / (2 * step)
        np.testing.assert_allclose(difference, gravity[:, axis], rtol=0, atol=2e-9)
    cartesian = field.gravity_vector(latitude, longitude, height, frame="cartesian")
    np.testing.assert_allclose(np.einsum("kij,kj->ki", frame, cartesian), gravity, rtol=0, atol=1e-15)


def test_disturbance_vector_is_the_gradient_of_t(field):
    latitude, longitude, height = geodetic()
    frame = geodesy.neu_frame(latitude, longitude)
    positions = geodesy.to_cartesian(latitude, longitude, height)
    delta = field.gravity_disturbance_vector(latitude, longitude, height)
    step = 2.0
    for axis in range(3):
        ahead = geodesy.from_cartesian(positions + step * frame[:, axis])
        behind = geodesy.from_cartesian(positions - step * frame[:, axis])
        difference = (field.disturbing_potential(*ahead) - field.disturbing_potential(*behind)) / (2 * step)
        np.testing.assert_allclose(difference, delta[:, axis], rtol=0, atol=2e-10)
    # g - gamma at the same point.
    gamma = np.einsum("kij,kj->ki", frame, WGS84.normal_field(positions)[1])
    np.testing.assert_allclose(delta, field.gravity_vector(latitude, longitude, height) - gamma, rtol=0, atol=1e-14)


@pytest.mark.parametrize("potential", ["gravity", "gravitational", "disturbing"])
def test_gradient_neu_is_the_jacobian_rotated(field, potential):
    latitude, longitude, height = geodetic()
    frame = geodesy.neu_frame(latitude, longitude)
    positions = geodesy.to_cartesian(latitude, longitude, height)
    tensor = field.gradient_neu(latitude, longitude, height, potential=potential)
    if potential == "disturbing":
        jacobian = geodesy.disturbing_field(field).jacobian(positions)
    else:
        jacobian = field.jacobian(positions)
        if potential == "gravity":
            jacobian = jacobian + np.diag([WGS84.omega**2, WGS84.omega**2, 0.0])
    by_hand = np.einsum("kia,kab,kjb->kij", frame, jacobian, frame)
    np.testing.assert_allclose(tensor, by_hand, rtol=0, atol=1e-20)
    np.testing.assert_allclose(tensor, np.swapaxes(tensor, -1, -2), rtol=0, atol=1e-20)
    trace = np.trace(tensor, axis1=-2, axis2=-1)
    expected_trace = 2 * WGS84.omega**2 if potential == "gravity" else 0.0
    np.testing.assert_allclose(trace, expected_trace, rtol=0, atol=1e-18)


@pytest.mark.parametrize("potential, vector", [("gravity", "gravity_vector"), ("disturbing", "gravity_disturbance_vector")])
def test_gradient_neu_is_the_derivative_of_the_vector(field, potential, vector):
    latitude, longitude, height = geodetic(30)
    frame = geodesy.neu_frame(latitude, longitude)
    positions = geodesy.to_cartesian(latitude, longitude, height)
    tensor = field.gradient_neu(latitude, longitude, height, potential=potential, units="Eotvos")
    step = 2.0
    for axis in range(3):
        ahead = geodesy.from_cartesian(positions + step * frame[:, axis])
        behind = geodesy.from_cartesian(positions - step * frame[:, axis])
        # The vectors in Cartesian components, turned into the frame of the middle point.
        difference = getattr(field, vector)(*ahead, frame="cartesian") - getattr(field, vector)(*behind, frame="cartesian")
        derivative = np.einsum("kij,kj->ki", frame, difference) / (2 * step) * 1e9
        np.testing.assert_allclose(derivative, tensor[:, :, axis], rtol=0, atol=2e-3)


def test_scalar_disturbance_is_the_difference_of_magnitudes(field):
    latitude, longitude, height = geodetic()
    positions = geodesy.to_cartesian(latitude, longitude, height)
    gravity = np.linalg.norm(field.gravity_vector(latitude, longitude, height), axis=-1)
    normal = np.linalg.norm(WGS84.normal_field(positions)[1], axis=-1)
    np.testing.assert_allclose(field.gravity_disturbance(latitude, longitude, height), gravity - normal, rtol=0, atol=1e-14)
    # To first order, minus the disturbance's component along gamma (the up one).
    up = field.gravity_disturbance_vector(latitude, longitude, height, units="mGal")[:, 2]
    np.testing.assert_allclose(field.gravity_disturbance(latitude, longitude, height, units="mGal"), -up, rtol=0, atol=5e-3)


def test_height_anomaly_puts_the_telluroid_on_the_level_of_w(field):
    latitude, longitude, height = geodetic()
    zeta = field.height_anomaly(latitude, longitude, height)
    np.testing.assert_allclose(
        WGS84.normal_potential(latitude, height - zeta), field.gravity_potential(latitude, longitude, height), rtol=1e-15
    )
    # Bruns' approximation to a couple of millimetres.
    bruns = field.disturbing_potential(latitude, longitude, height) / WGS84.normal_gravity(latitude, height - zeta)
    np.testing.assert_allclose(zeta, bruns, rtol=0, atol=3e-3)
    np.testing.assert_allclose(
        field.height_anomaly(latitude, longitude), field.geoid_height(latitude, longitude), rtol=0, atol=3e-3
    )


def test_geoid_height_is_brunss_on_the_ellipsoid(field):
    latitude, longitude, _ = geodetic()
    latitude[:2] = (90.0, -90.0)
    potential = field.disturbing_potential(latitude, longitude, 0.0)
    np.testing.assert_allclose(field.geoid_height(latitude, longitude), potential / WGS84.normal_gravity(latitude), rtol=1e-15)
    # The geoid is near the level U0 of W: W(N) - U0 = T(N) - T(0) + U(N) - U0 + gamma0 N,
    # the terms of second order that Bruns leaves out, dT/dh N and d gamma/dh N^2 / 2.
    geoid = field.geoid_height(latitude, longitude)
    up = field.gravity_disturbance_vector(latitude, longitude, 0.0)[:, 2]
    second_order = np.abs(up * geoid) + 3.1e-6 * geoid**2 / 2
    assert np.all(np.abs(field.gravity_potential(latitude, longitude, geoid) - WGS84.u0) <= 1.2 * second_order + 1e-6)


def test_free_air_anomaly_is_near_the_spherical_one(field):
    latitude, longitude, height = geodetic(height=(0.0, 1e4))
    spherical = field.gravity_anomaly(latitude, longitude, height, units="mGal")
    free_air = field.gravity_anomaly(latitude, longitude, height, kind="free_air", units="mGal")
    # The two differ by the ellipsoidal terms the spherical one leaves out, of the order of
    # e^2 times 2 T / r (below 0.3 mGal here).
    assert np.max(np.abs(spherical)) > 10.0
    np.testing.assert_allclose(free_air, spherical, rtol=0, atol=0.3)


def test_deflection_is_minus_the_horizontal_disturbance_over_gamma(field):
    latitude, longitude, height = geodetic()
    xi, eta = field.deflection(latitude, longitude, height)
    delta = field.gravity_disturbance_vector(latitude, longitude, height)
    gamma = WGS84.normal_gravity(latitude, height)
    np.testing.assert_allclose(xi, -delta[:, 0] / gamma, rtol=0, atol=2e-8)
    np.testing.assert_allclose(eta, -delta[:, 1] / gamma, rtol=0, atol=2e-8)
    xi_arcsec, eta_arcsec = field.deflection(latitude, longitude, height, units="arcsec")
    np.testing.assert_allclose(xi_arcsec, np.degrees(xi) * 3600.0, rtol=1e-15)
    np.testing.assert_allclose(eta_arcsec, np.degrees(eta) * 3600.0, rtol=1e-15)


def test_the_normal_field_itself_has_no_disturbance():
    C = np.zeros((21, 21))
    C[:, 0] = GRS80.normal_coefficients(20)
    normal = kh.GravityField.from_arrays(GRS80.gm, GRS80.a, C, np.zeros((21, 21)), name="GRS80 normal")
    latitude, longitude, height = geodetic()
    np.testing.assert_allclose(normal.disturbing_potential(latitude, longitude, height, GRS80), 0.0, atol=2e-8)
    np.testing.assert_allclose(normal.gravity_disturbance(latitude, longitude, height, GRS80), 0.0, atol=1e-14)
    np.testing.assert_allclose(normal.geoid_height(latitude, longitude, GRS80), 0.0, atol=3e-9)
    xi, eta = normal.deflection(latitude, longitude, height, GRS80)
    np.testing.assert_allclose(xi, 0.0, atol=1e-15)
    np.testing.assert_allclose(eta, 0.0, atol=1e-15)
    np.testing.assert_allclose(
        normal.gravity_potential(latitude, longitude, height, GRS80), GRS80.normal_potential(latitude, height), rtol=1e-15
    )


@pytest.mark.parametrize(
    "method, unit, factor",
    [
        ("gravity_disturbance", "mGal", 1e5),
        ("gravity_anomaly", "mGal", 1e5),
        ("gravity_vector", "mGal", 1e5),
        ("gravity_disturbance_vector", "mGal", 1e5),
        ("gradient_neu", "Eotvos", 1e9),
    ],
)
def test_units(field, method, unit, factor):
    latitude, longitude, height = geodetic(5)
    si = getattr(field, method)(latitude, longitude, height)
    np.testing.assert_array_equal(getattr(field, method)(latitude, longitude, height, units=unit), si * factor)


def test_tide_systems_move_the_geoid_by_the_permanent_tide(field):
    latitude, longitude, _ = geodetic()
    own = field.geoid_height(latitude, longitude)
    mean = field.geoid_height(latitude, longitude, tide_system="mean_tide")
    assert field.tide_system == "tide_free"
    np.testing.assert_array_equal(field.geoid_height(latitude, longitude, tide_system="tide_free"), own)
    # The change of C20 from tide-free to mean-tide, as a degree-2 zonal potential over gamma0.
    positions = geodesy.to_cartesian(latitude, longitude, 0.0)
    radius = np.linalg.norm(positions, axis=-1)
    sin_psi = positions[:, 2] / radius
    change = tides.PERMANENT_DEFORMATION + tides.PERMANENT_POTENTIAL
    legendre = np.sqrt(5.0) * (1.5 * sin_psi**2 - 0.5)
    expected = field.gm / radius * (field.radius / radius) ** 2 * change * legendre / WGS84.normal_gravity(latitude)
    np.testing.assert_allclose(mean - own, expected, rtol=1e-9, atol=1e-12)
    # About +13 cm at the equator and -26 cm at the poles (Ekman's figures).
    assert 0.12 < field.geoid_height(0.0, 0.0, tide_system="mean_tide") - field.geoid_height(0.0, 0.0) < 0.14


def test_results_broadcast_and_one_point_gives_floats(field):
    latitude, longitude = np.array([[10.0], [20.0]]), np.array([0.0, 90.0, 180.0])
    assert field.geoid_height(latitude, longitude).shape == (2, 3)
    assert field.gravity_vector(latitude, longitude, 10.0).shape == (2, 3, 3)
    assert field.gradient_neu(latitude, longitude).shape == (2, 3, 3, 3)
    assert isinstance(field.geoid_height(45.0, 10.0), float)
    xi, eta = field.deflection(45.0, 10.0)
    assert isinstance(xi, float) and isinstance(eta, float)
    np.testing.assert_array_equal(
        field.disturbing_potential(latitude, longitude, 0.0, threads=2), field.disturbing_potential(latitude, longitude, 0.0)
    )


BAD_INPUT = [
    (lambda f: f.geoid_height([0.0, -90.5], 0.0), ValueError, r"latitude at row 1 is -90.5 degrees"),
    (lambda f: f.gravity_anomaly(0.0, [0.0, np.nan]), ValueError, r"longitude at row 1 is nan"),
    (
        lambda f: f.gravity_disturbance(0.0, 0.0, [0.0, 0.0, -7e6]),
        ValueError,
        r"height at row 2 is -7000000.0 m, below the ellipsoid's centre",
    ),
    (lambda f: f.deflection(0.0, 0.0, ellipsoid="Bessel"), ValueError, r"unknown ellipsoid 'Bessel'"),
    (
        lambda f: f.gravity_anomaly(0.0, 0.0, kind="bouguer"),
        ValueError,
        r"kind must be one of 'spherical', 'free_air', not 'bouguer'",
    ),
    (
        lambda f: f.gradient_neu(0.0, 0.0, potential="normal"),
        ValueError,
        r"potential must be one of 'gravity', 'gravitational', 'disturbing'",
    ),
    (lambda f: f.gravity_vector(0.0, 0.0, frame="enu"), ValueError, r"frame must be one of 'neu', 'cartesian', not 'enu'"),
    (
        lambda f: f.gravity_disturbance(0.0, 0.0, units="gal"),
        ValueError,
        r"units of acceleration must be one of 'si', 'mGal', not 'gal'",
    ),
    (lambda f: f.gradient_neu(0.0, 0.0, units="mGal"), ValueError, r"units of gradient must be one of 'si', 'Eotvos'"),
    (lambda f: f.deflection(0.0, 0.0, units="degrees"), ValueError, r"units of angle must be one of 'si', 'arcsec'"),
    (lambda f: f.geoid_height(0.0, 0.0, tide_system="mean"), ValueError, r"tide system 'mean' is not one of"),
]


@pytest.mark.parametrize("call, error, message", BAD_INPUT)
def test_bad_input_is_named(field, call, error, message):
    with pytest.raises(error, match=message):
        call(field)
