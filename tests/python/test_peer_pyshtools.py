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
