"""The bundled EGM2008 field to degree 150 against a second, independent evaluator:
pyshtools (Wieczorek and Meschede 2018), which sums the same series by its own Legendre
recursion and gives the gradient in local spherical components. An optional test
dependency (requirements-optional.txt); the test skips, saying why, without it."""

import numpy as np
import pytest

import kestrine_harmonics

pytest.importorskip("kestrine_harmonics._kernel")
gravmag = pytest.importorskip("pyshtools.gravmag", reason="pyshtools, the second peer, is not installed")

# Radii from the reference sphere to geostationary distance, most of them low, where the
# high degrees matter (at 2 R the degree-150 terms are below a rounding of the total);
# latitudes uniform on the sphere plus points 1.1, 11 and 56 km from each pole (closer in,
# pyshtools' sin(theta) = sqrt(1 - sin^2(lat)) loses digits: 1e-8 of the total at 1 m);
# longitudes over the whole circle, the seam included.
rng = np.random.default_rng(150)
COUNT = 320
RADII = np.concatenate([1.0 + rng.uniform(0.0, 0.05, COUNT // 2), 1.0 + rng.exponential(0.5, COUNT // 2)])
RADII[:3] = [1.0, 1.000001, 6.6107]
LATITUDES = np.degrees(np.arcsin(rng.uniform(-1.0, 1.0, COUNT)))
LATITUDES[3:11] = [89.9, -89.9, 89.99, -89.99, 89.5, -89.5, 0.0, 45.0]
LONGITUDES = rng.uniform(-180.0, 180.0, COUNT)
LONGITUDES[11:15] = [-180.0, 180.0, 0.0, 90.0]


def spherical_basis(latitude_deg, longitude_deg):
    """The unit vectors e_r, e_theta, e_phi (theta the colatitude, phi the longitude) in
    body-fixed Cartesian coordinates, one row per point."""
    theta, phi = np.radians(90.0 - latitude_deg), np.radians(longitude_deg)
    e_r = np.stack([np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), np.cos(theta)], axis=-1)
    e_theta = np.stack([np.cos(theta) * np.cos(phi), np.cos(theta) * np.sin(phi), -np.sin(theta)], axis=-1)
    e_phi = np.stack([-np.sin(phi), np.cos(phi), np.zeros_like(phi)], axis=-1)
    return e_r, e_theta, e_phi


def pyshtools_acceleration(field, cilm, radii, latitudes, longitudes):
    """grad V in body-fixed Cartesian components; MakeGravGridPoint gives the (r, theta,
    phi) components of grad V, V = GM/r sum (R/r)^n ..., so the radial one is negative."""
    components = np.array(
        [
            gravmag.MakeGravGridPoint(cilm, field.gm, field.radius, r, lat, lon)
            for r, lat, lon in zip(radii, latitudes, longitudes)
        ]
    )
    basis = spherical_basis(latitudes, longitudes)
    return sum(components[:, [k]] * basis[k] for k in range(3))


def relative_difference(ours, theirs):
    return np.linalg.norm(ours - theirs, axis=1) / np.linalg.norm(theirs, axis=1)


@pytest.fixture(scope="module")
def field_and_positions():
    field = kestrine_harmonics.bundled_egm2008()
    radii = field.radius * RADII
    positions = radii[:, None] * spherical_basis(LATITUDES, LONGITUDES)[0]
    return field, radii, positions


def peer_coefficients(field, central):
    """pyshtools' cilm[0] = C, cilm[1] = S, with degree 1 out (the field leaves it out)."""
    cilm = np.stack([field.C, field.S])
    cilm[:, 1, :] = 0.0
    cilm[0, 0, 0] = 1.0 if central else 0.0
    return cilm


def test_total_acceleration_of_egm2008_degree_150_agrees_with_pyshtools(field_and_positions):
    field, radii, positions = field_and_positions
    theirs = pyshtools_acceleration(field, peer_coefficients(field, True), radii, LATITUDES, LONGITUDES)
    ours = field.acceleration(positions, threads=0)
    assert relative_difference(ours, theirs).max() < 1e-12


def test_harmonic_terms_alone_agree_with_pyshtools(field_and_positions):
    # Without the central term the comparison sees the degree-2..150 sum itself, 1e-3 of
    # the total. Off the polar caps the two agree to 1e-12 of it (a few 1e-15 typically);
    # 1.1 km from a pole pyshtools' longitude derivative has lost digits (1e-11).
    field, radii, positions = field_and_positions
    theirs = pyshtools_acceleration(field, peer_coefficients(field, False), radii, LATITUDES, LONGITUDES)
    ours = field.acceleration(positions, total=False, threads=0)
    difference = relative_difference(ours, theirs)
    assert difference[np.abs(LATITUDES) < 89.0].max() < 1e-12
    assert difference.max() < 1e-10


# Driscoll-Healy grids of degree 150 on the WGS84 ellipsoid: pyshtools' nodes are at
# geocentric latitudes psi of the ellipsoid's surface, which are the geodetic latitudes
# atan(tan(psi) / (1 - f)^2) of the same points.


@pytest.fixture(scope="module")
def driscoll_healy():
    """The field, pyshtools' coefficients (with the ellipsoid's omega), and the nodes of the
    extended Driscoll-Healy grid: geocentric latitudes, the geodetic latitudes of their
    points of the ellipsoid, longitudes."""
    from pyshtools import SHGravCoeffs

    from kestrine_harmonics.geodesy import WGS84

    field = kestrine_harmonics.bundled_egm2008()
    coefficients = SHGravCoeffs.from_array(peer_coefficients(field, True), field.gm, field.radius, omega=WGS84.omega)
    n = 2 * field.max_degree + 2
    geocentric = 90.0 - 180.0 * np.arange(n + 1) / n
    longitudes = 360.0 * np.arange(2 * n + 1) / (2 * n)
    psi = np.radians(geocentric)
    geodetic = np.degrees(np.arctan2(np.sin(psi), (1.0 - WGS84.f) ** 2 * np.cos(psi)))
    geodetic[[0, -1]] = 90.0, -90.0
    return field, coefficients, geocentric, geodetic, longitudes


def test_gravity_disturbance_grid_agrees_with_pyshtools_expand(driscoll_healy):
    # expand(normal_gravity=True) gives |g| - gamma (Somigliana) on the ellipsoid, g with the
    # centrifugal term, gamma of the GM given. Off the poles the two agree to 4e-8 mGal;
    # at the poles, where pyshtools forms |g| from its theta and phi components, they differ
    # by 1.2e-4 mGal (this grid agrees there with the point-wise path and GeographicLib).
    from kestrine_harmonics.geodesy import WGS84

    field, coefficients, geocentric, geodetic, longitudes = driscoll_healy
    theirs = coefficients.expand(a=WGS84.a, f=WGS84.f, normal_gravity=True, normal_gravity_gm=WGS84.gm, extend=True)
    np.testing.assert_allclose(theirs.total.lats(), geocentric, rtol=0, atol=1e-12)
    ours = field.grid(geodetic, longitudes, quantity="gravity_disturbance", units="mGal", threads=0)
    difference = np.abs(ours - 1e5 * theirs.total.data)
    assert difference[1:-1].max() < 1e-5, difference[1:-1].max()
    assert difference.max() < 1e-3


def test_pyshtools_geoid_is_the_level_surface_of_the_grids_gravity_potential(driscoll_healy):
    """SHGravCoeffs.geoid gives the height, along the geocentric radius, of the level surface
    W = potref above the ellipsoid, by a Taylor series of W about a sphere of radius r (third
    order: its error grows as the fourth power of the distance from r, 0.8 mm at 14 km).
    Here each row takes pyshtools' geoid about the sphere nearest its point of the
    ellipsoid (within 1.2 km), and the level surface W = U0 is found on the grid engine's
    W at eleven radii from 130 m below the ellipsoid to 110 m above it along each row's
    radius, interpolated in the radius. The two agree to 0.1 mm (the test's target; 0.09 um
    measured). The geoid height of the field (T / gamma0, Bruns) is not that surface: they
    differ by up to 16 mm at degree 150 (the terms of second order in N)."""
    from kestrine_harmonics.geodesy import WGS84
    from kestrine_harmonics.grid import _sin_cos_degrees, circles

    field, coefficients, geocentric, _, longitudes = driscoll_healy
    sin_psi, cos_psi = _sin_cos_degrees(geocentric)
    surface = WGS84.a * WGS84.b / np.hypot(WGS84.b * cos_psi, WGS84.a * sin_psi)
    offsets = np.linspace(-130.0, 110.0, 11)
    potentials = []
    for offset in offsets:
        r = surface + offset
        V = circles(field, "potential", sin_psi, cos_psi, r / field.radius, longitudes, 150, 150, True, 0)
        potentials.append(field.gm / field.radius * V + 0.5 * (WGS84.omega * r * cos_psi)[:, None] ** 2 - WGS84.u0)
    # W - U0 along each radius as a polynomial in the offset, and its root by Newton's steps.
    scaled = (offsets - offsets.mean()) / 120.0
    polynomial = np.polynomial.polynomial
    coefficients_in_offset = np.linalg.solve(np.vander(scaled, increasing=True), np.reshape(potentials, (len(offsets), -1)))
    root = np.zeros(coefficients_in_offset.shape[1])
    derivative = polynomial.polyder(coefficients_in_offset)
    for _ in range(8):
        root -= polynomial.polyval(root, coefficients_in_offset, tensor=False) / polynomial.polyval(
            root, derivative, tensor=False
        )
    level = (120.0 * root + offsets.mean()).reshape(len(geocentric), len(longitudes))

    spheres = np.arange(WGS84.b, WGS84.a + 2400.0, 2400.0)
    nearest = np.argmin(np.abs(surface[:, None] - spheres[None, :]), axis=1)
    theirs = np.empty_like(level)
    for k in np.unique(nearest):
        geoid = coefficients.geoid(potref=WGS84.u0, a=WGS84.a, f=WGS84.f, r=spheres[k], omega=WGS84.omega, order=3)
        rows = nearest == k
        theirs[rows] = geoid.geoid.data[rows]
    assert np.max(np.abs(theirs - level)) < 1e-4, np.max(np.abs(theirs - level))
