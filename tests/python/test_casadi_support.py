"""The field as CasADi functions: values and derivatives are the numpy path's, read out bit
for bit (CasADi's own contractions of them to a few units in the last place), on numbers
and on SX and MX symbols. CasADi is optional (requirements-optional.txt); these tests skip,
saying why, without it."""

import warnings

import numpy as np
import pytest

import kestrine_harmonics
from support import bits, random_positions

pytest.importorskip("kestrine_harmonics._kernel")
casadi = pytest.importorskip("casadi", reason="casadi, the optional optimisation library, is not installed")
from kestrine_harmonics import casadi_support  # noqa: E402  (needs casadi)

DEGREE = 20
SETTINGS = [
    dict(units="si", total=True),
    dict(units="field", total=True),
    dict(units="si", total=False, degree=12, order=7),
]
SETTING_IDS = ["si-total", "field-total", "si-perturbing-12x7"]


@pytest.fixture(scope="module")
def field():
    return kestrine_harmonics.bundled_egm2008(max_degree=DEGREE)


def positions(count, units, field):
    """Positions 1.05 to 3 reference radii out, in the units the function takes."""
    return random_positions(count, 16, field.radius if units == "si" else 1.0)


def numpy_options(settings):
    return {key: settings[key] for key in ("degree", "order", "total", "units") if key in settings}


def block_diagonal(blocks):
    k, n, m = blocks.shape
    matrix = np.zeros((k * n, k * m))
    for i, block in enumerate(blocks):
        matrix[i * n : (i + 1) * n, i * m : (i + 1) * m] = block
    return matrix


def symbolic(function, *derivatives):
    """An MX function of the positions giving ``function`` and its nested Jacobians."""
    r = casadi.MX.sym("r", function.sparsity_in(0))
    outputs = [function(r)]
    for _ in derivatives:
        outputs.append(casadi.jacobian(outputs[-1], r))
    return casadi.Function("nested", [r], outputs)


@pytest.mark.parametrize("settings", SETTINGS, ids=SETTING_IDS)
@pytest.mark.parametrize("columns", [1, 3])
def test_acceleration_and_its_derivatives_are_the_kernels_bit_for_bit(field, settings, columns):
    rows = positions(columns, settings["units"], field)
    options = numpy_options(settings)
    function = casadi_support.acceleration(field, columns=columns, **options)
    a, J, dJ = symbolic(function, 1, 2)(rows.T)
    # Block diagonal as declared: position i's derivatives alone, no structural zeros filled.
    assert (J.nnz(), dJ.nnz()) == (9 * columns, 27 * columns)
    np.testing.assert_array_equal(bits(a.full().T), bits(field.acceleration(rows, **options)))
    np.testing.assert_array_equal(bits(J.full()), bits(block_diagonal(field.jacobian(rows, **options))))
    # d J[j, m] / d r_q of position i, against H(e_j)[m, q] from the numpy path.
    n = 3 * columns
    expected = np.zeros((n, n, n))
    for j in range(3):
        H = field.adjoint_hessian(rows, np.tile(np.eye(3)[j], (columns, 1)), **options)
        for i in range(columns):
            expected[3 * i + j, 3 * i : 3 * i + 3, 3 * i : 3 * i + 3] = H[i]
    # CasADi flattens J column-major: row 3 i + j, column 3 i + m is entry (3 i + m) 3k + 3 i + j.
    dJ = dJ.full().reshape(n, n, n).transpose(1, 0, 2)
    np.testing.assert_array_equal(bits(dJ), bits(expected))


@pytest.mark.parametrize("settings", SETTINGS, ids=SETTING_IDS)
def test_potential_gradient_and_hessian_are_the_kernels_bit_for_bit(field, settings):
    rows = positions(2, settings["units"], field)
    options = numpy_options(settings)
    function = casadi_support.potential(field, columns=2, **options)
    U, gradient = symbolic(function, 1)(rows.T)
    np.testing.assert_array_equal(bits(U.full().ravel()), bits(field.potential(rows, **options)))
    accelerations = field.acceleration(rows, **options)
    # dU_i/dr: row i, columns 3 i .. 3 i + 2.
    np.testing.assert_array_equal(bits(gradient.full()), bits(block_diagonal(accelerations[:, None, :])))
    # The Hessian of U_0 + U_1 is the block-diagonal J.
    r = casadi.MX.sym("r", 3, 2)
    hessian = casadi.Function("h", [r], [casadi.hessian(casadi.sum2(function(r)), r)[0]])
    np.testing.assert_array_equal(bits(hessian(rows.T).full()), bits(block_diagonal(field.jacobian(rows, **options))))


def test_hessian_of_a_weighted_acceleration_is_the_adjoint_hessian_within_rounding(field):
    # What IPOPT's exact Hessian of the Lagrangian asks for: d^2 (l . a) / dr^2, which CasADi
    # forms as sum_j l_j H(e_j) from the read-outs, so to a few units in the last place of H(l).
    rows = positions(1, "si", field)
    lam = np.array([0.3, -1.7, 2.2])
    function = casadi_support.acceleration(field)
    r = casadi.MX.sym("r", 3)
    hessian = casadi.Function("h", [r], [casadi.hessian(casadi.dot(casadi.DM(lam), function(r)), r)[0]])
    H = hessian(rows[0]).full()
    expected = field.adjoint_hessian(rows[0], lam)
    np.testing.assert_allclose(H, expected, rtol=0, atol=8 * np.spacing(np.abs(expected).max()))


def test_sx_symbols_call_the_kernel_with_the_same_numbers(field):
    rows = positions(1, "field", field)
    function = casadi_support.acceleration(field, units="field")
    r = casadi.SX.sym("r", 3)
    a = function(r)
    jacobian = casadi.Function("j", [r], [a, casadi.jacobian(a, r)])
    values, J = jacobian(rows[0])
    np.testing.assert_array_equal(bits(values.full().ravel()), bits(field.acceleration(rows[0], units="field")))
    np.testing.assert_array_equal(bits(J.full()), bits(field.jacobian(rows[0], units="field")))


def test_no_derivative_beyond_the_third_and_no_finite_differences(field):
    function = casadi_support.acceleration(field, units="field")
    r = casadi.MX.sym("r", 3)
    third = casadi.jacobian(casadi.jacobian(function(r), r), r)
    with pytest.raises(RuntimeError):
        casadi.Function("fourth", [r], [casadi.jacobian(third, r)])(np.array([1.1, 0.2, 0.3]))


@pytest.mark.parametrize(
    "settings, error, message",
    [
        (dict(degree=DEGREE + 1), ValueError, "above the field's maximum degree"),
        (dict(degree=10, order=11), ValueError, "order 11 is above degree 10"),
        (dict(units="km"), ValueError, "units must be one of"),
        (dict(columns=0), ValueError, "columns must be at least 1"),
        (dict(columns=2.5), TypeError, "columns must be an integer"),
        (dict(warn_inside="no"), TypeError, "warn_inside must be True or False"),
    ],
)
def test_settings_are_checked_when_the_function_is_made(field, settings, error, message):
    for make in (casadi_support.acceleration, casadi_support.potential):
        with pytest.raises(error, match=message):
            make(field, **settings)


def test_missing_casadi_names_the_extra(field, monkeypatch):
    monkeypatch.setattr(casadi_support, "casadi", None)
    with pytest.raises(ImportError, match=r"kestrine-harmonics-native\[casadi\]"):
        casadi_support.acceleration(field)


@pytest.mark.parametrize(
    "serialize",
    [
        lambda function, tmp_path: function.serialize(),
        lambda function, tmp_path: function.save(str(tmp_path / "function.casadi")),
        lambda function, tmp_path: __import__("pickle").dumps(function),
    ],
    ids=["serialize", "save", "pickle"],
)
def test_serializing_a_function_names_why_it_cannot_be_done_and_what_to_do(field, serialize, tmp_path):
    with pytest.raises(TypeError, match="cannot be serialized.*pickle its field and make the function again"):
        serialize(casadi_support.acceleration(field), tmp_path)


def test_asking_again_gives_the_same_function_and_other_settings_another(field):
    function = casadi_support.acceleration(field, columns=2)
    assert casadi_support.acceleration(field, columns=2) is function
    assert casadi_support.acceleration(field, columns=3) is not function
    assert casadi_support.potential(field, columns=2) is not function


INSIDE = np.array([0.5, 0.1, 0.0])  # reference radii: well inside the reference sphere


def inside_body_warnings_of(call):
    """The InsideBodyWarnings that ``call()`` raises, and its result."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return [w for w in caught if w.category is kestrine_harmonics.InsideBodyWarning], result


@pytest.mark.parametrize(
    "make",
    [casadi_support.acceleration, casadi_support.potential],
    ids=["acceleration", "potential"],
)
def test_an_inside_position_warns_at_the_callers_line_unless_silenced_for_the_function_or_the_block(field, make):
    loud = make(field, units="field")
    r = casadi.MX.sym("r", 3)
    through_mx = casadi.Function("outer", [r], [casadi.jacobian(loud(r), r)])
    for call in (lambda: loud(INSIDE), lambda: through_mx(INSIDE)):
        caught, _ = inside_body_warnings_of(call)
        assert caught, "no InsideBodyWarning"
        assert {w.filename for w in caught} == {__file__}
    quiet = make(field, units="field", warn_inside=False)
    assert quiet is not loud
    caught, value = inside_body_warnings_of(lambda: quiet(INSIDE))
    assert caught == []
    assert bits(np.asarray(value)).tolist() == bits(np.asarray(inside_body_warnings_of(lambda: loud(INSIDE))[1])).tolist()
    with kestrine_harmonics.inside_body_warnings(False):
        assert inside_body_warnings_of(lambda: through_mx(INSIDE))[0] == []
        # The function's own warn_inside=True does not undo the block's silence.
        assert inside_body_warnings_of(lambda: loud(INSIDE))[0] == []
    assert len(inside_body_warnings_of(lambda: loud(INSIDE))[0]) == 1
