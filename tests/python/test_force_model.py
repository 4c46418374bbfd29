"""The force model (kestrine_harmonics.force_model): the static field's bits when every other
term is off, the sum of the terms, each term's Jacobian and the sum's against central
differences, the per-epoch work done once per epoch, the sizes of the terms over an orbit
against their physics, and the variational equations against neighbouring orbits.
scipy, pyerfa, astropy-iers-data, jplephem and de421 are optional: without them these tests
skip."""

import math
from functools import partial

import numpy as np
import pytest

pytest.importorskip("kestrine_harmonics._kernel")
for module in ("scipy", "erfa", "astropy_iers_data", "jplephem", "de421"):
    pytest.importorskip(module, reason=f"{module}, optional, is not installed")

from dataclasses import replace  # noqa: E402

from scipy.integrate import solve_ivp  # noqa: E402

from kestrine_harmonics import UniformRotation, bundled_egm2008, tidal_coefficients  # noqa: E402
from kestrine_harmonics.force_model import ForceModel  # noqa: E402
from kestrine_harmonics.propagation import (  # noqa: E402
    EarthOrientation,
    OrbitDynamics,
    split_transition_matrix,
    with_transition_matrix,
)
from support import bits  # noqa: E402

EPOCH = "2024-06-01T00:00:00"
FIELD = bundled_egm2008(max_degree=20)
# A low orbit at 51.6 degrees and a GNSS-like one, (r, v) in m and m/s, GCRS.
LEO = np.array([6.778e6, 0.0, 0.0, 0.0, 7668.6 * math.cos(0.9006), 7668.6 * math.sin(0.9006)])
GNSS = np.array([2.656e7, 0.0, 0.0, 0.0, 3873.6 * math.cos(0.96), 3873.6 * math.sin(0.96)])
EVERYTHING_OFF = dict(solid_tide=False, pole_tide=False, ocean_pole_tide=False, third_bodies=())


@pytest.fixture(scope="module")
def model():
    return ForceModel(FIELD, EPOCH)


ROTATIONS = {
    "uniform": lambda: UniformRotation(7.292115e-5, 0.3),
    "held": lambda: EarthOrientation.from_iers(EPOCH, hold=True),
    "from the table": lambda: EarthOrientation.from_iers(EPOCH),
}


@pytest.mark.parametrize("rotation", ROTATIONS)
def test_the_field_alone_keeps_its_bits(rotation):
    turning = ROTATIONS[rotation]()
    alone = OrbitDynamics(ForceModel(FIELD, EPOCH, turning, **EVERYTHING_OFF))
    field = OrbitDynamics(FIELD, turning)
    state = with_transition_matrix(LEO, np.arange(36.0).reshape(6, 6) / 7.0)
    for t in (0.0, 1234.5, 86400.0):
        assert np.array_equal(bits(alone.fun(t, LEO)), bits(field.fun(t, LEO)))
        assert np.array_equal(bits(alone.jac(t, LEO)), bits(field.jac(t, LEO)))
        assert np.array_equal(bits(alone.variational(t, state)), bits(field.variational(t, state)))


def test_the_terms_are_the_ones_switched_on():
    names = lambda **switches: [term.name for term in ForceModel(FIELD, EPOCH, **switches).terms]  # noqa: E731
    assert names() == ["field", "tides", "sun", "moon"]
    assert names(pole_tide=False, ocean_pole_tide=False, third_bodies=("moon",)) == ["field", "solid_tide", "moon"]
    assert names(solid_tide=False, third_bodies=("venus", "jupiter")) == ["field", "tides", "venus", "jupiter"]
    assert names(**EVERYTHING_OFF) == ["field"]


@pytest.mark.parametrize("t", [0.0, 3000.0, 5 * 86400.0])
def test_the_right_hand_side_is_the_sum_of_the_terms(model, t):
    dynamics = OrbitDynamics(model)
    acceleration = dynamics.fun(t, LEO)[3:]
    parts = [term.acceleration(t, LEO[:3]) for term in model.terms]
    np.testing.assert_allclose(acceleration, np.sum(parts, axis=0), rtol=1e-15, atol=0)
    assert np.array_equal(bits(parts[0]), bits(OrbitDynamics(FIELD, model.rotation).fun(t, LEO)[3:]))
    a, G = model.acceleration_and_jacobian(t, LEO[:3])
    assert np.array_equal(bits(a), bits(model.acceleration(t, LEO[:3])))
    np.testing.assert_array_equal(dynamics.jac(t, LEO)[3:, :3], G)


def central_difference(acceleration, r, step):
    return np.column_stack([(acceleration(r + step * e) - acceleration(r - step * e)) / (2 * step) for e in np.eye(3)])


@pytest.mark.parametrize("state", [LEO, GNSS], ids=["LEO", "GNSS"])
def test_every_jacobian_is_the_central_difference_of_its_acceleration(model, state):
    t, r = 4321.0, state[:3]
    # Steps of 1 m for the field, 100 m for the rest, whose accelerations are differences
    # of larger pulls (the indirect term) and would lose their last digits to a smaller one.
    for term, step in [(model.terms[0], 1.0)] + [(term, 100.0) for term in (*model.terms[1:], model)]:
        J = term.jacobian(t, r)
        numeric = central_difference(partial(term.acceleration, t), r, step)
        scale = np.abs(J).max()
        np.testing.assert_allclose(J, numeric, rtol=0, atol=2e-6 * scale, err_msg=getattr(term, "name", "sum"))
        # Every term is the gradient of a potential, so its Jacobian is symmetric.
        np.testing.assert_allclose(J, J.T, rtol=0, atol=1e-14 * scale, err_msg=getattr(term, "name", "sum"))
        assert scale > 0.0


def test_what_changes_with_the_epoch_is_formed_once_per_epoch(monkeypatch):
    calls = []
    formed = tidal_coefficients.TidalArgumentsAlongArc.at

    def counted(self, t, *arguments):
        calls.append(t)
        return formed(self, t, *arguments)

    monkeypatch.setattr(tidal_coefficients.TidalArgumentsAlongArc, "at", counted)
    dynamics = OrbitDynamics(ForceModel(FIELD, EPOCH, third_bodies=()))
    start = len(calls)
    for t in (10.0, 10.0, 20.0):
        dynamics.fun(t, LEO)
        dynamics.jac(t, LEO)
        dynamics.fun(t, GNSS)
    assert len(calls) - start == 2


def circular_orbit(state, count=60):
    """(times, states) along the Keplerian circle through ``state``, one revolution."""
    r, v = state[:3], state[3:]
    radius, speed = np.linalg.norm(r), np.linalg.norm(v)
    period = 2 * math.pi * radius / speed
    times = np.linspace(0.0, period, count, endpoint=False)
    angles = times * speed / radius
    positions = np.outer(np.cos(angles), r) + np.outer(np.sin(angles), v * radius / speed)
    return times, positions.T


@pytest.mark.parametrize("state", [LEO, GNSS], ids=["LEO", "GNSS"])
def test_the_sizes_of_the_terms_are_their_physics(model, state):
    times, positions = circular_orbit(state)
    sizes = model.sizes(times, positions)
    assert set(sizes) == {"field", "solid_tide", "pole_tide", "ocean_pole_tide", "sun", "moon"}
    radius = np.linalg.norm(state[:3])
    # A third body's tidal pull at distance d lies between GM r / d^3 (across the line to
    # it) and 2 GM r / d^3 (along it), up to (r / d) of that.
    for body in ("sun", "moon"):
        term = next(term for term in model.terms if term.name == body)
        d = np.linalg.norm(term.bodies.at((term._tdb[0], term._tdb[1])).positions[0])
        gm = term.bodies.gm[0]
        assert gm * radius / d**3 * 0.9 < sizes[body] < 2 * gm * radius / d**3 * (1 + 4 * radius / d), body
    # The solid tide: the Earth's response k_2 V_2 (R / r)^3 to the degree-2 potential V_2
    # ~ GM R^2 / d^3 of each body pulls with 3 k_2 GM R^5 / (d^3 r^4), which is
    # 1.5 k_2 (R / r)^5 times the body's own tidal pull 2 GM r / d^3; k_2 about 0.3.
    expected = 1.5 * 0.3 * (FIELD.radius / radius) ** 5 * (sizes["moon"] + sizes["sun"])
    assert expected / 2 < sizes["solid_tide"] < expected * 2
    assert sizes["pole_tide"] < 0.05 * sizes["solid_tide"] and sizes["ocean_pole_tide"] < sizes["pole_tide"]
    assert sizes["field"] == pytest.approx(FIELD.gm / radius**2, rel=3e-3)


def test_the_published_magnitudes_in_low_orbit(model):
    sizes = model.sizes(*circular_orbit(LEO))
    assert 3e-8 < sizes["solid_tide"] < 1e-6  # about 1e-7 m/s^2
    assert 5e-7 < sizes["moon"] < 3e-6  # about 1e-6 m/s^2
    table = model.size_table(*circular_orbit(LEO, 12))
    lines = table.splitlines()
    assert lines[0].split()[0] == "term" and lines[1].split()[0] == "field" and len(lines) == 7


def test_the_transition_matrix_moves_neighbouring_orbits(model):
    dynamics = OrbitDynamics(model)
    span, options = (0.0, 600.0), dict(method="DOP853", rtol=1e-12, atol=1e-9)
    solution = solve_ivp(dynamics.variational, span, with_transition_matrix(LEO), **options)
    _, Phi = split_transition_matrix(solution.y[:, -1])
    for column, step in ((0, 1.0), (4, 1e-3)):
        push = np.zeros(6)
        push[column] = step
        ends = [solve_ivp(dynamics.fun, span, LEO + sign * push, **options).y[:, -1] for sign in (1, -1)]
        np.testing.assert_allclose(
            (ends[0] - ends[1]) / (2 * step), Phi[:, column], rtol=0, atol=2e-5 * np.abs(Phi[:, column]).max()
        )


def test_implicit_methods_take_the_exact_jacobian(model):
    dynamics = OrbitDynamics(model)
    explicit = solve_ivp(dynamics.fun, (0.0, 300.0), LEO, method="DOP853", rtol=1e-12, atol=1e-9)
    implicit = solve_ivp(dynamics.fun, (0.0, 300.0), LEO, method="Radau", jac=dynamics.jac, rtol=1e-10, atol=1e-6)
    assert np.linalg.norm(explicit.y[:3, -1] - implicit.y[:3, -1]) < 1e-3


def test_refusals_name_the_problem():
    with pytest.raises(TypeError, match="a ForceModel carries its own rotation"):
        OrbitDynamics(ForceModel(FIELD, EPOCH, **EVERYTHING_OFF), UniformRotation(7.292115e-5))
    with pytest.raises(ValueError, match="tide system"):
        ForceModel(replace(FIELD, tide_system="unknown"), EPOCH, third_bodies=())
    with pytest.raises(ValueError, match="outside the leap-second table"):
        ForceModel(FIELD, "1960-01-01")
    with pytest.raises(ValueError, match="outside the IERS table"):
        ForceModel(FIELD, "1973-01-01")
    with pytest.raises(ValueError, match="unknown body 'vulcan'"):
        ForceModel(FIELD, EPOCH, third_bodies=("vulcan",))


def test_a_time_variable_field_is_taken_at_the_epoch(tmp_path):
    from kestrine_harmonics import read_icgem
    from support import write
    from test_time_variable import FORMAT_2_ROWS, HEADER, STATIC_ROWS

    path = tmp_path / "timed.gfc"
    write(path, HEADER + STATIC_ROWS + FORMAT_2_ROWS)
    varying = read_icgem(path)
    rotation = UniformRotation(7.292115e-5)
    model = ForceModel(varying, "2015-03-01T06:00:00Z", rotation, **EVERYTHING_OFF)
    at_epoch = OrbitDynamics(varying.at("2015-03-01T06:00"), rotation)
    assert np.array_equal(bits(OrbitDynamics(model).fun(60.0, LEO)), bits(at_epoch.fun(60.0, LEO)))
    assert not np.array_equal(bits(OrbitDynamics(varying.static, rotation).fun(60.0, LEO)), bits(at_epoch.fun(60.0, LEO)))


def test_the_tides_turn_the_bodies_by_the_models_own_rotation():
    moon, sun = np.array([3.0e8, 2.0e8, 1.0e8]), np.array([1.2e11, -8.0e10, -3.5e10])
    daily = EarthOrientation.from_iers(EPOCH, hold=True).matrix(0.0)
    by_default = tidal_coefficients.tidal_arguments(EPOCH, moon, sun)
    given = tidal_coefficients.tidal_arguments(EPOCH, moon, sun, terrestrial_to_celestial=daily)
    assert np.array_equal(bits(by_default.moon), bits(given.moon)) and np.array_equal(bits(by_default.sun), bits(given.sun))
    turned = UniformRotation(7.292115e-5, 1.0).matrix(0.0)
    other = tidal_coefficients.tidal_arguments(EPOCH, moon, sun, terrestrial_to_celestial=turned)
    np.testing.assert_array_equal(other.moon, (turned[0] * moon[0] + turned[1] * moon[1]) + turned[2] * moon[2])
    assert (other.gmst, other.xp, other.yp) == (by_default.gmst, by_default.xp, by_default.yp)


@pytest.mark.parametrize("rotation", ROTATIONS)
@pytest.mark.parametrize("t", [0.0, 1234.5, 86400.0 * 1.7])
def test_the_tide_term_is_the_field_of_its_coefficient_changes(rotation, t):
    """The compiled changes of an epoch give, to the bit, the right-hand side of the field of
    those changes (harmonic terms alone) turned by the model's own rotation."""
    model = ForceModel(FIELD, EPOCH, ROTATIONS[rotation](), third_bodies=())
    tide = model.terms[1]
    delta_C, delta_S = tide.delta_coefficients(t)
    changes = tidal_coefficients_field(delta_C, delta_S)
    reference = OrbitDynamics(changes, model.terms[0].dynamics.rotation, total=False)
    state = with_transition_matrix(LEO)
    expected = reference.variational(t, state)
    a, G = tide.acceleration_and_jacobian(t, LEO[:3])
    if rotation == "from the table":  # the reference turns by numpy's products, the tides by the compiled ones
        np.testing.assert_allclose(a, expected[3:6], rtol=1e-14, atol=0)
        np.testing.assert_allclose(G, expected[24:].reshape(3, 6)[:, :3], rtol=1e-13, atol=1e-30)
        return
    assert np.array_equal(bits(a), bits(expected[3:6]))
    assert np.array_equal(bits(G), bits(expected[24:].reshape(3, 6)[:, :3]))
    assert np.array_equal(bits(tide.acceleration(t, LEO[:3])), bits(reference.fun(t, LEO)[3:]))


# Switches of a model whose stage is compiled, each leaving a different part of it to test.
CONFIGURATIONS = {
    "every term": {},
    "solid tide and the Moon": dict(pole_tide=False, ocean_pole_tide=False, third_bodies=("moon",)),
    "step 1 alone": dict(frequency_dependent=False, pole_tide=False, ocean_pole_tide=False, third_bodies=()),
    "pole tides and planets": dict(solid_tide=False, third_bodies=("venus", "jupiter")),
    "third bodies alone": dict(solid_tide=False, pole_tide=False, ocean_pole_tide=False),
}


def terms_route(model):
    """fun, jac and variational of the model's terms, each called from Python, every product
    written out in the order of the compiled forms."""

    def fun(t, y):
        derivative = model.terms[0].dynamics.fun(t, y)
        for term in model.terms[1:]:
            derivative[3:] += term.acceleration(t, y[:3])
        return derivative

    def jac(t, y):
        F = np.zeros((6, 6))
        F[:3, 3:] = np.eye(3)
        F[3:, :3] = model.acceleration_and_jacobian(t, y[:3])[1]
        return F

    def variational(t, y):
        a, G = model.acceleration_and_jacobian(t, y[:3])
        Phi = y[6:].reshape(6, 6)
        G_Phi = (G[:, 0:1] * Phi[0] + G[:, 1:2] * Phi[1]) + G[:, 2:3] * Phi[2]
        return np.concatenate([y[3:6], a, Phi[3:].ravel(), G_Phi.ravel()])

    return fun, jac, variational


@pytest.mark.parametrize("rotation", ["uniform", "held"])
@pytest.mark.parametrize("configuration", CONFIGURATIONS)
def test_the_compiled_stage_keeps_the_bits_of_the_terms(configuration, rotation):
    """Where the rotation is compiled, the model's right-hand side forms what changes with t
    itself (the rotation, the bodies, the IERS table, the tides' arguments and sums): it gives
    the bits of its terms called one by one, at new times and at a time asked for again."""
    model = ForceModel(FIELD, EPOCH, ROTATIONS[rotation](), **CONFIGURATIONS[configuration])
    compiled = OrbitDynamics(model)
    assert type(compiled.fun.__self__).__name__ == "ForceModelRightHandSide"  # not the sum in Python
    reference = terms_route(model)
    Phi = np.arange(36.0).reshape(6, 6) / 7.0 - 2.0
    for t in (0.0, 0.25, 1234.5, 86400.0 * 1.7, 1234.5, 86400.0 * 9.3):
        for state in (LEO, GNSS):
            y = with_transition_matrix(state, Phi)
            for form, expected, argument in zip(
                (compiled.fun, compiled.jac, compiled.variational), reference, (state, state, y)
            ):
                assert np.array_equal(bits(form(t, argument)), bits(expected(t, argument))), (form.__name__, t)


def days_before_the_iers_data_ends(days):
    """The UTC date ``days`` before the IERS table or its leap seconds end, whichever is first."""
    from kestrine_harmonics import eop

    span = eop._interpolation_span(eop.table(), True)
    return str(np.datetime64("1858-11-17") + np.timedelta64(int(min(span[1], span[2])) - days, "D"))


@pytest.mark.parametrize(
    "epoch, t, switches, message",
    [
        (
            lambda: days_before_the_iers_data_ends(2),
            86400.0 * 10,
            dict(third_bodies=()),
            "outside the IERS table|past the expiry of the leap-second table",
        ),
        (
            lambda: EPOCH,
            86400.0 * 365.25 * 180,
            dict(solid_tide=False, pole_tide=False, ocean_pole_tide=False),
            "outside DE421",
        ),
    ],
    ids=["IERS table", "ephemeris"],
)
def test_a_time_past_the_data_is_refused_as_the_terms_refuse_it(epoch, t, switches, message):
    model = ForceModel(FIELD, epoch(), UniformRotation(7.292115e-5, 0.3), **switches)
    compiled, reference = OrbitDynamics(model), terms_route(model)
    before = compiled.fun(3600.0, LEO)
    for form in (compiled.fun, compiled.jac):
        with pytest.raises(ValueError, match=message) as refused:
            form(t, LEO)
        with pytest.raises(type(refused.value)) as by_the_terms:
            reference[0](t, LEO)
        assert str(refused.value) == str(by_the_terms.value)
    # A refused time leaves nothing behind: the next times are the terms' again.
    assert np.array_equal(bits(compiled.fun(3600.0, LEO)), bits(before))
    assert np.array_equal(bits(compiled.fun(7200.0, LEO)), bits(reference[0](7200.0, LEO)))


def test_the_sidereal_time_is_erfas():
    """The tides' theta_g, compiled, is ERFA's gmst06 to the bit, the two parts of each date
    in either order."""
    import erfa

    from kestrine_harmonics import _kernel

    rng = np.random.default_rng(6)
    whole = 2400000.5 + rng.uniform(30000.0, 70000.0, 400)
    fraction = rng.uniform(-1.0, 1.0, 400)
    for ut1 in ((whole, fraction), (fraction, whole)):
        tt = (ut1[0], ut1[1] + 8e-4)
        ours = [_kernel.greenwich_mean_sidereal_time(*parts) for parts in zip(*ut1, *tt)]
        assert np.array_equal(bits(np.array(ours)), bits(erfa.gmst06(*ut1, *tt)))


def tidal_coefficients_field(delta_C, delta_S):
    from kestrine_harmonics.field import GravityField

    return GravityField.from_arrays(FIELD.gm, FIELD.radius, delta_C, delta_S)


@pytest.mark.parametrize("t", [0.0, 600.0, 86400.0 * 2.3])
def test_the_tides_along_the_arc_are_those_of_the_instant(t):
    """The arguments carried along an arc from its epoch are those that tidal_arguments forms
    from the instant itself."""
    arc = tidal_coefficients.TidalArgumentsAlongArc(EPOCH)
    instant = np.datetime64(EPOCH) + np.timedelta64(int(t * 1e9), "ns")
    moon, sun = np.array([3.6e8, 1.0e8, 2.0e7]), np.array([1.4e11, -4.0e10, 2.0e10])
    A = EarthOrientation.from_iers(EPOCH, hold=True).matrix(t)
    along, at_instant = (
        arc.at(t, moon, sun, A),
        tidal_coefficients.tidal_arguments(instant, moon, sun, terrestrial_to_celestial=A),
    )
    assert np.array_equal(bits(along.moon), bits(at_instant.moon)) and np.array_equal(bits(along.sun), bits(at_instant.sun))
    assert along.gmst == pytest.approx(at_instant.gmst, abs=1e-11)
    np.testing.assert_allclose(along.delaunay, at_instant.delaunay, rtol=0, atol=1e-11)
    assert (along.xp, along.yp) == pytest.approx((at_instant.xp, at_instant.yp), abs=1e-12)
    assert along.year == pytest.approx(at_instant.year, abs=1e-12)


@pytest.mark.parametrize(
    "arguments, message",
    [
        ((np.zeros((4, 5)), np.zeros((5, 5))), r"delta_C must be a \(5, 5\) array"),
        ((np.zeros((5, 5)), np.zeros(25)), r"delta_S must be a \(5, 5\) array"),
        ((np.full((5, 5), np.nan), np.zeros((5, 5))), "the coefficient changes must be finite numbers"),
        ((np.zeros((5, 5)), np.full((5, 5), np.inf)), "the coefficient changes must be finite numbers"),
    ],
)
def test_coefficient_changes_refuse_what_is_no_change_and_keep_theirs(arguments, message):
    from kestrine_harmonics import _kernel

    changes = _kernel.CoefficientChanges(FIELD.radius, FIELD.gm / FIELD.radius**2, FIELD.gm / FIELD.radius**3)
    delta = np.zeros((5, 5))
    delta[2, 0], delta[3, 1] = 1e-8, -2e-9
    changes.set(delta, delta.T.copy())
    before = changes.acceleration_jacobian(np.eye(3), LEO[:3])
    with pytest.raises(ValueError, match=message):
        changes.set(*arguments)
    after = changes.acceleration_jacobian(np.eye(3), LEO[:3])
    assert np.array_equal(bits(before[0]), bits(after[0])) and np.array_equal(bits(before[1]), bits(after[1]))
    assert np.linalg.norm(after[0]) > 0.0
