"""Point masses pulling a satellite in the Earth-centred frame
(kestrine_harmonics.third_bodies): the acceleration against the formula in extended
precision, the indirect term where it must cancel and where the tidal approximation holds,
the Jacobian against central differences, the epochs' positions formed once, and the
refusals. jplephem, de421 and pyerfa are optional: without them these tests skip."""

import numpy as np
import pytest

pytest.importorskip("kestrine_harmonics._kernel")
pytest.importorskip("jplephem", reason="jplephem, optional, is not installed")
pytest.importorskip("de421", reason="de421, optional, is not installed")
pytest.importorskip("erfa", reason="pyerfa, optional, is not installed")

from kestrine_harmonics import ephemeris  # noqa: E402
from kestrine_harmonics.third_bodies import ThirdBodies  # noqa: E402

EPOCH = (2461044.5, 0.3)  # TDB, 2026-01-04
ALL = ephemeris.BODIES


def reference_acceleration(bodies, gm, r):
    """The formula in extended precision (numpy's long double), body by body."""
    r = np.asarray(r, dtype=np.longdouble)
    a = np.zeros(3, dtype=np.longdouble)
    for rb, mu in zip(bodies.astype(np.longdouble), gm.astype(np.longdouble)):
        d = rb - r
        a += mu * (d / np.sqrt(d @ d) ** 3 - rb / np.sqrt(rb @ rb) ** 3)
    return a


def direct_scale(bodies, gm, r):
    """sum_b GM_b / |r_b - r|^2: the size of the terms that cancel."""
    return sum(mu / np.sum((rb - r) ** 2) for rb, mu in zip(bodies, gm))


def satellite_positions(seed, count=20):
    """Positions from LEO to beyond GNSS, with the Moon's distance among them."""
    rng = np.random.default_rng(seed)
    directions = rng.normal(size=(count, 3))
    radii = np.geomspace(6.6e6, 4.0e8, count)
    return directions / np.linalg.norm(directions, axis=1)[:, None] * radii[:, None]


@pytest.mark.parametrize("bodies", [("sun",), ("moon",), ("sun", "moon"), ALL])
def test_the_acceleration_is_the_formula(bodies):
    placed = ThirdBodies(bodies).at(EPOCH)
    positions = satellite_positions(5)
    a = placed.acceleration(positions)
    for k, r in enumerate(positions):
        error = np.abs(a[k] - reference_acceleration(placed.positions, placed.gm, r).astype(float)).max()
        # The direct and indirect terms cancel to the tidal difference: the rounding is of
        # the terms, a few units of 1e-16 of GM / |r_b - r|^2.
        assert error <= 1e-15 * direct_scale(placed.positions, placed.gm, r), (bodies, k)


def test_at_the_earths_centre_the_indirect_term_cancels_exactly():
    placed = ThirdBodies(ALL).at(EPOCH)
    a, J = placed.acceleration_and_jacobian(np.zeros(3))
    np.testing.assert_array_equal(a, np.zeros(3))
    # The tidal tensor there: sum GM_b / |r_b|^3 (3 u u^T - I), traceless.
    assert abs(np.trace(J)) <= 1e-15 * np.abs(J).max()


@pytest.mark.parametrize("body", ["sun", "moon"])
def test_near_the_earth_the_acceleration_is_the_tidal_one(body):
    placed = ThirdBodies(body).at(EPOCH)
    rb, mu = placed.positions[0], placed.gm[0]
    distance = np.linalg.norm(rb)
    u = rb / distance
    for r in satellite_positions(6, count=8)[:4]:
        tidal = mu / distance**3 * (3.0 * (u @ r) * u - r)
        # The next term of the expansion in |r| / |r_b|: without the indirect term the
        # acceleration would be GM / |r_b|^2 (the Earth's own), larger by |r_b| / |r|.
        error = np.linalg.norm(placed.acceleration(r) - tidal)
        assert error <= 3.0 * np.linalg.norm(r) / distance * np.linalg.norm(tidal) + 1e-22, body


def test_the_tide_stretches_along_the_line_to_the_body():
    placed = ThirdBodies("moon").at(EPOCH)
    u = placed.positions[0] / np.linalg.norm(placed.positions[0])
    toward, away = placed.acceleration(7.0e6 * u), placed.acceleration(-7.0e6 * u)
    # Both ends pulled outward, about 1.1e-6 m/s^2 in LEO (2 GM_moon r / |r_moon|^3).
    assert toward @ u > 0 and away @ u < 0
    assert 0.7e-6 < np.linalg.norm(toward) < 1.6e-6


@pytest.mark.parametrize("bodies", [("sun", "moon"), ALL])
def test_the_jacobian_is_the_derivative(bodies):
    placed = ThirdBodies(bodies).at(EPOCH)
    step = 1.0e3  # m
    for r in satellite_positions(7, count=10):
        J = placed.jacobian(r)
        differences = np.empty((3, 3))
        for j in range(3):
            e = np.zeros(3)
            e[j] = step
            differences[:, j] = (placed.acceleration(r + e) - placed.acceleration(r - e)) / (2.0 * step)
        np.testing.assert_allclose(J, differences, rtol=0, atol=1e-6 * np.abs(J).max())
        np.testing.assert_array_equal(J, J.T)


def test_acceleration_and_jacobian_keep_the_bits_of_each_alone():
    bodies = ThirdBodies(ALL)
    placed = bodies.at(EPOCH)
    positions = satellite_positions(8)
    a, J = placed.acceleration_and_jacobian(positions)
    np.testing.assert_array_equal(a, placed.acceleration(positions))
    np.testing.assert_array_equal(J, placed.jacobian(positions))
    np.testing.assert_array_equal(a, bodies.acceleration(EPOCH, positions))
    np.testing.assert_array_equal(J, bodies.jacobian(EPOCH, positions))
    for k in (0, 7):
        np.testing.assert_array_equal(placed.acceleration(positions[k]), a[k])
        np.testing.assert_array_equal(placed.jacobian(list(positions[k])), J[k])


def test_an_epoch_places_the_bodies_once_from_the_ephemeris():
    bodies = ThirdBodies(("moon", "sun", "jupiter"))
    placed = bodies.at("2026-01-04T12:00:00")
    assert placed.bodies == ("moon", "sun", "jupiter")
    assert placed.tdb == ephemeris.tdb("2026-01-04T12:00:00")
    np.testing.assert_array_equal(placed.positions, ephemeris.load().positions(placed.bodies, placed.tdb))
    np.testing.assert_array_equal(placed.gm, [ephemeris.load().gm[body] for body in placed.bodies])
    with pytest.raises(ValueError, match="read-only"):
        placed.positions[0, 0] = 0.0


def test_masses_may_be_given():
    mine = ThirdBodies(("sun", "moon"), gm={"moon": 4.9028e12})
    assert list(mine.gm) == [ephemeris.load().gm["sun"], 4.9028e12]
    r = np.array([7.0e6, 0.0, 0.0])
    moon_alone = ThirdBodies("moon", gm={"moon": 4.9028e12}).acceleration(EPOCH, r)
    sun_alone = ThirdBodies("sun").acceleration(EPOCH, r)
    np.testing.assert_allclose(mine.acceleration(EPOCH, r), moon_alone + sun_alone, rtol=1e-14)


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (dict(bodies=("sun", "vulcan")), ValueError, "unknown body 'vulcan'"),
        (dict(bodies="sun", gm={"moon": 1.0}), ValueError, "gm names 'moon', which is not among the bodies sun"),
        (dict(bodies="sun", gm={"sun": -1.0}), ValueError, "gm of sun is -1.0: a gravitational parameter must be finite"),
        (dict(bodies="sun", gm={"sun": float("inf")}), ValueError, "must be finite and above zero"),
    ],
)
def test_bad_bodies_and_masses_are_refused(arguments, error, message):
    with pytest.raises(error, match=message):
        ThirdBodies(**arguments)


@pytest.mark.parametrize(
    "positions, message",
    [
        ([1.0, 2.0], r"positions must have shape \(3,\) or \(k, 3\), not \(2,\)"),
        (np.zeros((2, 4)), r"not \(2, 4\)"),
        ([[7e6, 0, 0], [7e6, np.nan, 0]], r"positions row 1 is \[7000000.0, nan, 0.0\]: every position must be finite"),
        ([1j, 0, 0], "positions must be real numbers, not complex"),
    ],
)
def test_bad_positions_are_refused(positions, message):
    placed = ThirdBodies().at(EPOCH)
    for evaluate in (placed.acceleration, placed.jacobian):
        with pytest.raises((ValueError, TypeError), match=message):
            evaluate(positions)


def test_epochs_outside_the_ephemeris_are_refused():
    with pytest.raises(ephemeris.OutsideEphemerisError, match="is outside DE421"):
        ThirdBodies().acceleration((2600000.5, 0.0), [7e6, 0, 0])
