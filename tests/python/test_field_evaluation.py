"""GravityField's evaluations over arrays: total and perturbing results, SI and field units,
truncation, one position or many, against hand formulas, finite differences and the
toolkit path."""

import math

import numpy as np
import pytest

from kestrine_harmonics import GravityField, HarmonicGravity, bundled_egm96
from support import (
    C20,
    GM,
    MULTIPLIER,
    POSITIONS,
    RADIUS,
    TOOLKIT_ABSENT,
    TOOLKIT_PYTHON,
    bits,
    hand_j2_acceleration,
    hand_j2_adjoint_hessian,
    hand_j2_jacobian,
    j2_field,
    random_gravity_field,
)

pytest.importorskip("kestrine_harmonics._kernel")

LEO = np.array([4.1e6, -3.3e6, 4.5e6])  # m, 1.1 R


def central(position):
    """GM/r, -GM r/r^3 and GM (3 r r^T/r^5 - I/r^3) at one position, in SI."""
    r = np.linalg.norm(position)
    return GM / r, -GM * position / r**3, GM * (3 * np.outer(position, position) / r**5 - np.eye(3) / r**3)


@pytest.mark.parametrize("position", POSITIONS)
def test_perturbing_results_are_the_hand_j2_formulas(position):
    gravity = j2_field().gravity(total=False)
    np.testing.assert_allclose(gravity.acceleration(position), hand_j2_acceleration(position), rtol=1e-13)
    expected = hand_j2_jacobian(position)
    np.testing.assert_allclose(gravity.jacobian(position), expected, rtol=1e-12, atol=1e-12 * abs(expected).max())
    np.testing.assert_allclose(
        gravity.adjoint_gradient(position, MULTIPLIER), MULTIPLIER @ expected, rtol=1e-12, atol=1e-12 * abs(expected).max()
    )
    expected_H = hand_j2_adjoint_hessian(np.array(position), MULTIPLIER)
    np.testing.assert_allclose(
        gravity.adjoint_hessian(position, MULTIPLIER), expected_H, rtol=1e-7, atol=1e-7 * abs(expected_H).max()
    )
    # U = GM/r (R/r)^2 C20 sqrt(5) (3 sin^2 phi - 1)/2
    r = np.linalg.norm(position)
    sine = position[2] / r
    expected_U = GM / r * (RADIUS / r) ** 2 * C20 * math.sqrt(5.0) * (3 * sine**2 - 1) / 2
    assert j2_field().potential(position, total=False) == pytest.approx(expected_U, rel=1e-13)


def test_total_is_the_central_term_plus_the_perturbing_one():
    field = random_gravity_field(10, seed=1)
    U0, a0, J0 = central(LEO)
    assert field.potential(LEO) == pytest.approx(U0 + field.potential(LEO, total=False), rel=1e-15)
    np.testing.assert_allclose(field.acceleration(LEO), a0 + field.acceleration(LEO, total=False), rtol=1e-15)
    np.testing.assert_allclose(field.jacobian(LEO), J0 + field.jacobian(LEO, total=False), rtol=1e-14, atol=1e-20)
    np.testing.assert_allclose(
        field.adjoint_gradient(LEO, MULTIPLIER), field.jacobian(LEO).T @ MULTIPLIER, rtol=1e-13, atol=1e-20
    )


def test_total_derivatives_agree_with_finite_differences():
    field = random_gravity_field(8, seed=2)
    step = 50.0  # m
    offsets = step * np.eye(3)

    def difference(function):
        return np.stack([(function(LEO + e) - function(LEO - e)) / (2 * step) for e in offsets], axis=-1)

    np.testing.assert_allclose(difference(field.potential), field.acceleration(LEO), rtol=1e-9)
    J = field.jacobian(LEO)
    np.testing.assert_allclose(difference(field.acceleration), J, rtol=1e-7, atol=1e-9 * abs(J).max())
    H = field.adjoint_hessian(LEO, MULTIPLIER)
    np.testing.assert_allclose(
        difference(lambda r: field.adjoint_gradient(r, MULTIPLIER)), H, rtol=1e-6, atol=1e-7 * abs(H).max()
    )
    assert np.array_equal(J, J.T) and np.array_equal(H, H.T)  # exactly, as the kernel's
    assert abs(np.trace(J)) < 1e-14 * abs(J).max()  # Laplace's equation holds for the total too
    assert abs(np.trace(H)) < 1e-13 * abs(H).max()


@pytest.mark.parametrize("total", [True, False])
def test_si_results_are_the_field_unit_ones_scaled(total):
    field = random_gravity_field(6, seed=3)
    gravity = field.gravity(total=total)
    rows = np.stack([LEO, -1.3 * LEO, LEO[::-1]])
    rho = rows / RADIUS
    lam = np.stack([MULTIPLIER] * 3)
    for method, power in (("potential", 1), ("acceleration", 2), ("jacobian", 3), ("third_derivatives", 4)):
        si = getattr(gravity, method)(rows)
        assert np.array_equal(bits(si), bits(GM / RADIUS**power * getattr(gravity, method)(rho, units="field")))
    g, H = gravity.adjoint(rows, lam)
    g_field, H_field = gravity.adjoint(rho, lam, units="field")
    assert np.array_equal(bits(g), bits(GM / RADIUS**3 * g_field))
    assert np.array_equal(bits(H), bits(GM / RADIUS**4 * H_field))


def test_one_position_gives_the_row_of_a_batch():
    gravity = random_gravity_field(7, seed=4).gravity()
    rows = np.stack([LEO * (1 + 0.1 * i) for i in range(6)])
    lam = np.stack([MULTIPLIER * (i + 1) for i in range(6)])
    for i in (0, 5):
        for method in ("potential", "acceleration", "jacobian", "third_derivatives"):
            one, batch = getattr(gravity, method)(rows[i]), getattr(gravity, method)(rows, threads=3)
            assert one.shape == batch.shape[1:]
            assert np.array_equal(bits(one), bits(batch[i]))
        for one, batch in zip(gravity.adjoint(rows[i], lam[i]), gravity.adjoint(rows, lam)):
            assert np.array_equal(bits(one), bits(batch[i]))


@pytest.mark.parametrize("total", [True, False])
@pytest.mark.parametrize("units", ["si", "field"])
def test_third_derivatives_are_the_adjoint_hessians_of_the_unit_multipliers(units, total):
    """T[..., j, :, :] is H(e_j) bit for bit, for one position and for rows, from the field
    and from its HarmonicGravity."""
    field = random_gravity_field(9, seed=8)
    rows = np.stack([LEO * (1 + 0.2 * i) * (-1) ** i for i in range(5)]) / (RADIUS if units == "field" else 1.0)
    options = dict(units=units, threads=2)
    for positions in (rows, rows[3]):
        T = field.third_derivatives(positions, degree=7, order=4, total=total, **options)
        assert T.shape == np.shape(positions)[:-1] + (3, 3, 3)
        gravity_T = field.gravity(7, 4, total=total).third_derivatives(positions, **options)
        assert np.array_equal(bits(gravity_T), bits(T))
        for j in range(3):
            unit = np.broadcast_to(np.eye(3)[j], np.shape(positions))
            H = field.adjoint_hessian(positions, unit, degree=7, order=4, total=total, **options)
            assert np.array_equal(bits(T[..., j, :, :]), bits(H)), j


@pytest.mark.parametrize("units", ["si", "field"])
def test_one_pass_gives_the_acceleration_and_jacobian_bits_and_the_potential(units):
    """(U, a, J) from the second-order pass: a and J are those of their own methods bit for
    bit, U may differ from the first-order pass's in the last bit only."""
    gravity = random_gravity_field(7, seed=4).gravity()
    rows = np.stack([LEO * (1 + 0.1 * i) for i in range(5)]) / (RADIUS if units == "field" else 1.0)
    for positions in (rows, rows[2]):
        U, a, J = gravity.potential_acceleration_jacobian(positions, units=units, threads=2)
        assert np.array_equal(bits(a), bits(gravity.acceleration(positions, units=units)))
        assert np.array_equal(bits(J), bits(gravity.jacobian(positions, units=units)))
        np.testing.assert_allclose(U, gravity.potential(positions, units=units), rtol=4e-16, atol=0)


def test_truncation_drops_the_terms_above_degree_and_order():
    field = random_gravity_field(10, seed=5)
    kept = np.zeros((11, 11), dtype=bool)
    kept[:7, :4] = True
    truncated = GravityField("kept", GM, RADIUS, 10, "unknown", np.where(kept, field.C, 0.0), np.where(kept, field.S, 0.0))
    for method in ("potential", "acceleration", "jacobian"):
        np.testing.assert_allclose(
            getattr(field, method)(LEO, degree=6, order=3, total=False),
            getattr(truncated, method)(LEO, total=False),
            rtol=1e-14,
        )
    assert field.gravity(6).order == 6 and field.gravity().degree == 10


@pytest.mark.skipif(not TOOLKIT_PYTHON, reason=TOOLKIT_ABSENT)
def test_perturbing_si_results_are_the_toolkit_paths_bits():
    field = bundled_egm96()
    toolkit, numpy_path = field.si_acceleration(12, 9), field.gravity(12, 9, total=False)
    for position in [LEO, *POSITIONS]:
        assert np.array_equal(bits(numpy_path.acceleration(position)), bits(toolkit.acceleration(position)))
        assert np.array_equal(bits(numpy_path.jacobian(position)), bits(toolkit.jacobian(position)))
        assert np.array_equal(
            bits(numpy_path.adjoint_gradient(position, MULTIPLIER)), bits(toolkit.adjoint_gradient(position, MULTIPLIER))
        )
        assert np.array_equal(
            bits(numpy_path.adjoint_hessian(position, MULTIPLIER)), bits(toolkit.adjoint_hessian(position, MULTIPLIER))
        )
    batch = np.stack([LEO * (1 + 0.01 * i) for i in range(11)])
    assert np.array_equal(bits(numpy_path.acceleration(batch)), bits(toolkit.accelerations(batch)))


def test_the_evaluation_object_says_what_it_gives():
    gravity = bundled_egm96().gravity(8, 4, total=False)
    assert isinstance(gravity, HarmonicGravity)
    assert repr(gravity) == "<HarmonicGravity EGM96 degree 8 order 4, perturbing>"
