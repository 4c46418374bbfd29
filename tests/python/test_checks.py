"""Mistakes in a call are named before the compiled kernel runs: each error with what is
wrong, each warning with its trigger, its fix, and silence where nothing is wrong."""

import re
import warnings

import numpy as np
import pytest

from kestrine_harmonics import (
    CoefficientLayoutWarning,
    GravityField,
    InsideBodyWarning,
    SIAcceleration,
    UnitsWarning,
    bundled_egm96,
    checks,
    frames,
    inside_body_warnings,
)
from support import TOOLKIT_ABSENT, TOOLKIT_PYTHON

pytest.importorskip("kestrine_harmonics._kernel")

EARTH_GM, EARTH_RADIUS = 3.986004415e14, 6378136.3
LEO = np.array([4.1e6, -3.3e6, 4.5e6])


def field_with(C=None, S=None, gm=EARTH_GM, radius=EARTH_RADIUS, degree=4):
    shape = (degree + 1, degree + 1)
    C = np.zeros(shape) if C is None else C
    if C is not None and not C.any():
        C[2, 0] = -4.84e-4
    return GravityField("test", gm, radius, degree, "unknown", C, np.zeros(shape) if S is None else S)


def with_entry(degree, n, m, value):
    array = np.zeros((degree + 1, degree + 1))
    array[n, m] = value
    return array


@pytest.fixture
def field():
    return bundled_egm96()


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda f: f.acceleration(LEO, degree=20), ValueError, "degree 20 is above the field's maximum degree 12"),
        (
            lambda f: f.potential(LEO, degree=4, order=5),
            ValueError,
            "order 5 is above degree 4: orders run from 0 to the degree",
        ),
        (lambda f: f.jacobian(LEO, degree=1), ValueError, "degree 1 is below 2, the lowest degree of the harmonic terms"),
        (lambda f: f.gravity(6, -1), ValueError, "order -1 is negative"),
        (lambda f: f.gravity(6.0), TypeError, "degree must be an integer, not float 6.0"),
        (lambda f: f.acceleration([7e6, 0.0]), ValueError, "positions must have shape (3,) or (k, 3), not (2,)"),
        (lambda f: f.acceleration(np.zeros((5, 2))), ValueError, "positions must have shape (3,) or (k, 3), not (5, 2)"),
        (lambda f: f.jacobian(np.ones((2, 3, 3))), ValueError, "positions must have shape (3,) or (k, 3), not (2, 3, 3)"),
        (
            lambda f: f.acceleration(np.ones((3, 5)) * 7e6),
            ValueError,
            "positions must have shape (3,) or (k, 3), not (3, 5): a (3, 5) array holds one position per column;"
            " pass its transpose (positions.T), of shape (k, 3)",
        ),
        (
            lambda f: frames.acceleration(f, np.eye(3), np.ones((3, 2)) * 7e6),
            ValueError,
            "positions must have shape (3,) or (k, 3), not (3, 2): a (3, 2) array holds one position per column;",
        ),
        (
            lambda f: checks.position_rows(np.ones((3, 4)) * 7e6),  # the toolkit's SIAcceleration.accelerations
            ValueError,
            "positions must be a (k, 3) array, not an array of shape (3, 4): a (3, 4) array holds one position",
        ),
        (
            lambda f: f.adjoint_gradient(np.ones((3, 3)) * 7e6, np.ones((2, 3))),
            ValueError,
            "multipliers of shape (2, 3) do not match positions of shape (3, 3)",
        ),
        (
            lambda f: f.adjoint_hessian(LEO, np.ones(4)),
            ValueError,
            "multipliers of shape (4,) do not match positions of shape (3,)",
        ),
        (lambda f: f.acceleration(LEO, units="km"), ValueError, "units must be one of 'si', 'field', not 'km'"),
        (lambda f: f.acceleration(LEO + 1e-3j), TypeError, "positions must be real numbers, not complex"),
        (lambda f: f.adjoint_gradient(LEO, [1j, 0, 0]), TypeError, "multipliers must be real numbers, not complex"),
        (
            lambda f: frames.acceleration(f, np.stack([np.eye(3)] * 4), np.ones((5, 3)) * 7e6),
            ValueError,
            "rotations of shape (4, 3, 3) do not pair with positions of shape (5, 3)",
        ),
        (
            lambda f: frames.jacobian(f, np.eye(2), LEO),
            ValueError,
            "a rotation must have shape (3, 3) or (k, 3, 3), not (2, 2)",
        ),
    ],
    ids=[
        "degree above the maximum",
        "order above degree",
        "degree below 2",
        "negative order",
        "float degree",
        "short position",
        "two columns",
        "three dimensions",
        "positions in columns",
        "positions in columns, rotated",
        "positions in columns, as rows alone",
        "multiplier rows",
        "long multiplier",
        "unknown units",
        "complex positions",
        "complex multipliers",
        "rotations and positions",
        "rotation shape",
    ],
)
def test_mistakes_are_named(field, call, error, message):
    with pytest.raises(error, match="^" + re.escape(message)):
        call(field)


@pytest.mark.parametrize(
    "C, S, message",
    [
        (with_entry(4, 3, 1, np.nan), None, "C[3, 1] (degree 3, order 1) is nan: every coefficient must be finite"),
        (
            with_entry(4, 4, 4, np.inf) + with_entry(4, 2, 0, -4.8e-4),
            with_entry(4, 3, 2, -np.inf),
            "S[3, 2] (degree 3, order 2) is -inf: every coefficient must be finite",
        ),
        (with_entry(4, 0, 0, np.nan), None, "C[0, 0] (degree 0, order 0) is nan: every coefficient must be finite"),
    ],
    ids=["NaN", "the lowest degree first, across C and S", "also where the sum never reads"],
)
def test_the_first_non_finite_coefficient_is_named(C, S, message):
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        field_with(C, S).acceleration(LEO)


@pytest.mark.parametrize(
    "C, S, message",
    [
        (np.zeros((4, 4)), np.zeros((4, 3)), "C has shape (4, 4) but S has shape (4, 3): both must be the same square shape"),
        (
            np.zeros((4, 3)),
            np.zeros((4, 3)),
            "C must be a square array (degree n at row n, order m at column m), not of shape (4, 3)",
        ),
    ],
    ids=["C and S differ", "not square"],
)
def test_coefficient_shapes_are_named(C, S, message):
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        checks.coefficients(C, S)


@pytest.mark.skipif(not TOOLKIT_PYTHON, reason=TOOLKIT_ABSENT)
def test_the_toolkit_path_is_checked_first_and_the_native_function_keeps_its_message(field):
    with pytest.raises(ValueError, match="^degree 20 is above the field's maximum degree 12$"):
        field.si_acceleration(20)
    with pytest.raises(ValueError, match="^C\\[3, 1\\] \\(degree 3, order 1\\) is nan"):
        field_with(with_entry(4, 3, 1, np.nan)).acceleration_function()
    from kestrine_harmonics_native import acceleration_function

    with pytest.raises(ValueError, match="^Invalid spherical-harmonic coefficients or degree/order$"):
        acceleration_function(field.C, field.S, 20, 20)


def no_warnings(call):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return call()


def test_transposed_coefficients_are_warned_of():
    transposed = with_entry(4, 0, 2, -4.84e-4)  # C20 given at [order, degree]
    with pytest.warns(CoefficientLayoutWarning, match=re.escape("C[0, 2] = -0.000484 lies above the diagonal")) as caught:
        field_with(transposed).acceleration(LEO)
    assert "pass C.T and S.T" in str(caught[0].message)
    S = with_entry(4, 3, 4, 1e-7)
    with pytest.warns(CoefficientLayoutWarning, match=re.escape("S[3, 4] = 1e-07 lies above the diagonal")):
        field_with(S=S).potential(LEO)
    no_warnings(lambda: bundled_egm96().acceleration(LEO))


@pytest.mark.parametrize("method", ["potential", "acceleration", "jacobian"])
def test_positions_inside_a_tenth_of_the_radius_are_warned_of_in_si(field, method):
    kilometres = np.stack([LEO, LEO / 1e3])
    with pytest.warns(UnitsWarning, match=re.escape("position row 1 lies 6924.59 m from the centre")) as caught:
        getattr(field, method)(kilometres)
    assert "positions are in metres (kilometres times 1e3)" in str(caught[0].message)
    with pytest.warns(InsideBodyWarning) as caught:  # inside the body, but not kilometres
        getattr(field, method)(np.array([0.11 * EARTH_RADIUS, 0.0, 0.0]))
    assert [warning.category for warning in caught] == [InsideBodyWarning]
    no_warnings(lambda: getattr(field, method)(LEO / EARTH_RADIUS, units="field"))


@pytest.mark.parametrize(
    "gm, radius, fix",
    [
        (EARTH_GM, EARTH_RADIUS / 1e3, "the radius looks like kilometres; give it in metres (times 1e3)"),
        (EARTH_GM / 1e9, EARTH_RADIUS, "GM looks like km^3/s^2; give it in m^3/s^2 (times 1e9)"),
        (
            EARTH_GM / 1e9,
            EARTH_RADIUS / 1e3,
            "look like km and km^3/s^2: give the radius in metres (times 1e3) and GM in m^3/s^2 (times 1e9)",
        ),
        (4.9028e3, 1.738e3, "look like km and km^3/s^2"),  # the Moon in km
    ],
    ids=["radius in km", "GM in km^3/s^2", "both in km", "the Moon in km"],
)
def test_a_gm_or_radius_in_km_is_warned_of(gm, radius, fix):
    field = field_with(gm=gm, radius=radius)
    with pytest.warns(UnitsWarning, match=re.escape(fix)):
        field.acceleration(np.array([1.1 * radius, 0.0, 0.0]))
    no_warnings(lambda: field.acceleration(np.array([1.1, 0.0, 0.0]), units="field"))


@pytest.mark.parametrize(
    "gm, radius",
    [(EARTH_GM, EARTH_RADIUS), (4.9028e12, 1.738e6), (1.26686534e17, 7.1492e7), (4.46e5, 1.6e4), (4.89, 246.0)],
    ids=["Earth", "Moon", "Jupiter", "Eros", "Bennu"],
)
def test_real_bodies_in_si_are_not_warned_of(gm, radius):
    no_warnings(lambda: field_with(gm=gm, radius=radius).acceleration(np.array([1.1 * radius, 0.0, 0.0])))


def test_the_toolkit_path_in_si_warns_of_kilometres_too():
    from test_units import C20, J2OnlyFunction

    helper = SIAcceleration(J2OnlyFunction(C20), EARTH_GM, EARTH_RADIUS)
    with pytest.warns(UnitsWarning, match=re.escape("position row 0 lies 6924.59 m from the centre")):
        helper.acceleration(LEO / 1e3)
    with pytest.warns(UnitsWarning, match=re.escape("position row 1 lies 6924.59 m from the centre")):
        helper.accelerations(np.stack([LEO, LEO / 1e3]))
    no_warnings(lambda: helper.jacobian(LEO))


@pytest.mark.skipif(not TOOLKIT_PYTHON, reason=TOOLKIT_ABSENT)
def test_the_toolkit_path_warns_of_a_radius_in_km():
    with pytest.warns(UnitsWarning, match="the radius looks like kilometres"):
        field_with(radius=EARTH_RADIUS / 1e3).si_acceleration()


def test_inside_body_warnings_silence_one_field_or_every_field_for_a_block_and_no_other_warning(field):
    other = GravityField.from_arrays(field.gm, field.radius, field.C, field.S)
    inside = np.array([0.5 * field.radius, 0.0, 0.1 * field.radius])

    def warned(gravity_field, position=inside):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            gravity_field.acceleration(position)
            gravity_field.acceleration(np.stack([position, position]))  # the batch path too
        return [w.category for w in caught]

    with inside_body_warnings(False, field=field):
        assert warned(field) == []
        assert warned(other) == [InsideBodyWarning] * 2
        assert warned(field, np.array([6798.0, 0.0, 0.0])) == [UnitsWarning] * 2  # kilometres still warned
        with inside_body_warnings(True, field=field):
            assert warned(field) == [InsideBodyWarning] * 2
        with inside_body_warnings(False):
            assert warned(other) == []
    assert warned(field) == [InsideBodyWarning] * 2
    with pytest.raises(TypeError, match="enabled must be True or False"):
        with inside_body_warnings("no"):
            pass
