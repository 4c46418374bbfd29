"""kestrine_harmonics.geodesy beside GeographicLib's GravityModel and NormalGravity.

The bundled EGM2008 (degree 150) is written in GeographicLib's gravity-model format
(tests/peers/geographiclib_model.py), and tests/peers/geographiclib_gravity.cpp, compiled
here with g++ against Debian's libgeographiclib-dev, evaluates it at random geodetic points
and the poles.

GeographicLib leaves the degree-0 term (GM_model - GM_ellipsoid) / r out of its geoid
height and spherical anomaly (the NGA's convention, which carries it as a separate height
offset) and out of the T that Disturbance returns (its gradient keeps it); its geocentric
T(X, Y, Z) has it. This package keeps it everywhere, so those three are compared with the
term taken out of ours, in closed form.
"""

import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import kestrine_harmonics as kh
from kestrine_harmonics import geodesy
from kestrine_harmonics.geodesy import WGS84

PEERS = Path(__file__).resolve().parents[1] / "peers"
sys.path.insert(0, str(PEERS))
import geographiclib_model  # noqa: E402

MODEL_NAME = "egm2008_degree150"
COLUMNS = (
    "W g_east g_north g_up T_disturbance delta_east delta_north delta_up geoid_height spherical_anomaly"
    " xi_degrees eta_degrees U gamma_north gamma_up gamma0 x y z T"
).split()
MGAL = 1e-5


@pytest.fixture(scope="module")
def peer(tmp_path_factory):
    why = geographiclib_model.missing()
    if why:
        pytest.skip(why)
    folder = tmp_path_factory.mktemp("geographiclib")
    program = geographiclib_model.compiled(PEERS / "geographiclib_gravity.cpp", folder)
    field = kh.bundled_egm2008()
    geographiclib_model.write_gravity_model(field, WGS84, folder, MODEL_NAME)

    def evaluate(latitude, longitude, height):
        lines = geographiclib_model.point_lines(latitude, longitude, height)
        result = subprocess.run(
            [str(program), str(folder), MODEL_NAME], input=lines, capture_output=True, text=True, check=True
        )
        values = np.array([[float(value) for value in line.split()] for line in result.stdout.splitlines()])
        assert values.shape == (len(latitude), len(COLUMNS))
        return dict(zip(COLUMNS, values.T))

    return field, evaluate


def points(count=400, seed=29):
    rng = np.random.default_rng(seed)
    latitude = np.degrees(np.arcsin(rng.uniform(-1.0, 1.0, count)))
    longitude = rng.uniform(-180.0, 180.0, count)
    height = rng.uniform(0.0, 4.0e5, count)
    latitude[:4], height[:8] = (90.0, -90.0, 90.0, -90.0), 0.0
    height[2:4] = 1.0e4
    return latitude, longitude, height


@pytest.fixture(scope="module")
def compared(peer):
    field, evaluate = peer
    latitude, longitude, height = points()
    return field, (latitude, longitude, height), evaluate(latitude, longitude, height)


def test_geodetic_positions_are_geographiclibs(compared):
    _, where, theirs = compared
    positions = geodesy.to_cartesian(*where)
    np.testing.assert_allclose(positions, np.stack((theirs["x"], theirs["y"], theirs["z"]), axis=-1), rtol=0, atol=1e-8)


def test_normal_potential_and_gravity_at_any_height_are_geographiclibs(compared):
    _, (latitude, _, height), theirs = compared
    np.testing.assert_allclose(WGS84.normal_potential(latitude, height), theirs["U"], rtol=1e-14)
    np.testing.assert_allclose(
        WGS84.normal_gravity(latitude, height), np.hypot(theirs["gamma_north"], theirs["gamma_up"]), rtol=1e-14
    )
    np.testing.assert_allclose(WGS84.normal_gravity(latitude), theirs["gamma0"], rtol=1e-14)


def test_gravity_potential_and_vector_are_geographiclibs(compared):
    field, where, theirs = compared
    np.testing.assert_allclose(field.gravity_potential(*where), theirs["W"], rtol=1e-13)
    gravity = np.stack((theirs["g_north"], theirs["g_east"], theirs["g_up"]), axis=-1)
    np.testing.assert_allclose(field.gravity_vector(*where, units="mGal"), gravity / MGAL, rtol=0, atol=1e-8)


def _degree_zero(field, where):
    """The degree-0 term's potential and radius at the points."""
    radius = np.linalg.norm(geodesy.to_cartesian(*where), axis=-1)
    return (field.gm - WGS84.gm) / radius, radius


def test_disturbing_potential_and_disturbance_are_geographiclibs(compared):
    field, where, theirs = compared
    potential = field.disturbing_potential(*where)
    np.testing.assert_allclose(potential, theirs["T"], rtol=1e-11, atol=1e-9)
    degree_zero, _ = _degree_zero(field, where)
    np.testing.assert_allclose(potential - degree_zero, theirs["T_disturbance"], rtol=1e-11, atol=1e-9)
    delta = np.stack((theirs["delta_north"], theirs["delta_east"], theirs["delta_up"]), axis=-1)
    np.testing.assert_allclose(field.gravity_disturbance_vector(*where, units="mGal"), delta / MGAL, rtol=0, atol=1e-8)
    gravity = np.linalg.norm(np.stack((theirs["g_north"], theirs["g_east"], theirs["g_up"]), axis=-1), axis=-1)
    scalar = (gravity - np.hypot(theirs["gamma_north"], theirs["gamma_up"])) / MGAL
    np.testing.assert_allclose(field.gravity_disturbance(*where, units="mGal"), scalar, rtol=0, atol=1e-6)


def test_spherical_anomaly_and_geoid_height_are_geographiclibs(compared):
    field, where, theirs = compared
    degree_zero, radius = _degree_zero(field, where)
    # -d/dr - 2 / r of (GM_field - GM_ellipsoid) / r is -(GM_field - GM_ellipsoid) / r^2.
    anomaly = field.gravity_anomaly(*where, units="mGal") + degree_zero / radius / MGAL
    np.testing.assert_allclose(anomaly, theirs["spherical_anomaly"] / MGAL, rtol=0, atol=1e-6)
    latitude, longitude, _ = where
    surface_zero, _ = _degree_zero(field, (latitude, longitude, 0.0))
    geoid = field.geoid_height(latitude, longitude) - surface_zero / WGS84.normal_gravity(latitude)
    np.testing.assert_allclose(geoid, theirs["geoid_height"], rtol=0, atol=1e-5 * 1e-3)


def test_deflection_is_the_plumb_line_of_geographiclibs_gravity_against_its_normal_gravity(compared):
    field, where, theirs = compared
    xi, eta = field.deflection(*where, units="arcsec")
    arcsec = np.degrees(1.0) * 3600.0
    normal = np.arctan2(-theirs["gamma_north"], -theirs["gamma_up"])
    np.testing.assert_allclose(xi, (np.arctan2(-theirs["g_north"], -theirs["g_up"]) - normal) * arcsec, rtol=0, atol=1e-9)
    np.testing.assert_allclose(eta, np.arctan2(-theirs["g_east"], -theirs["g_up"]) * arcsec, rtol=0, atol=1e-9)
    # GeographicLib's deflections of the spherical approximation, -delta / gamma with delta
    # in the geocentric frame, differ by the up component of delta turned through the angle
    # between the geodetic and geocentric verticals, and by terms of second order.
    latitude, _, _ = where
    positions = geodesy.to_cartesian(*where)
    geocentric = np.degrees(np.arctan2(positions[:, 2], np.hypot(positions[:, 0], positions[:, 1])))
    gamma = np.hypot(theirs["gamma_north"], theirs["gamma_up"])
    turned = np.abs(theirs["delta_up"] * np.radians(latitude - geocentric) / gamma) * arcsec
    assert np.all(np.abs(xi - theirs["xi_degrees"] * 3600.0) <= 1.5 * turned + 2e-3)
    assert np.max(turned) > 1e-2  # the bound is not the constant alone
    np.testing.assert_allclose(eta, theirs["eta_degrees"] * 3600.0, rtol=0, atol=2e-3)
