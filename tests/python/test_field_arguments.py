"""What a field and its evaluations refuse at the package level: a GM or radius that is
no positive finite number, complex coefficients and positions, a `total` that is not a
bool, multipliers that are not finite; and coefficients nobody can make writable."""

import math
import pickle
import re

import numpy as np
import pytest

import kestrine_harmonics
from kestrine_harmonics import GravityField
from support import j2_field

BAD_SCALES = [math.nan, math.inf, -math.inf, 0.0, -6378136.3, -0.0]


def arguments(**changes):
    """GravityField's arguments of a small field, with some replaced."""
    given = dict(
        name="test",
        gm=3.986004415e14,
        radius=6378136.3,
        max_degree=2,
        tide_system="unknown",
        C=np.eye(3) * 1e-6,
        S=np.zeros((3, 3)),
    )
    given.update(changes)
    return given


class _Forged:
    """Pickles as a GravityField of the given arguments, as a file from elsewhere may."""

    def __init__(self, **given):
        self.given = given

    def __reduce__(self):
        return (GravityField, tuple(self.given.values()))


@pytest.mark.parametrize("what", ["gm", "radius"])
@pytest.mark.parametrize("value", BAD_SCALES, ids=repr)
def test_gm_and_radius_must_be_positive_and_finite_however_the_field_is_made(what, value):
    with pytest.raises(ValueError, match=f"{what} must be positive and finite, not {value!r}"):
        GravityField(**arguments(**{what: value}))
    with pytest.raises(ValueError, match=f"{what} must be positive and finite"):
        pickle.loads(pickle.dumps(_Forged(**arguments(**{what: value}))))
    with pytest.raises(ValueError, match=f"{what} must be positive and finite"):
        GravityField.from_arrays(**{"gm": 1.0, "radius": 1.0, what: value}, C=np.eye(3), S=np.zeros((3, 3)))


@pytest.mark.parametrize(
    "dtype",
    [np.complex128, np.complex64, np.dtype([("value", np.complex128)]), np.dtype([("value", np.complex128, (1,))])],
    ids=["complex128", "complex64", "one complex field", "one complex subarray field"],
)
@pytest.mark.parametrize("name", ["C", "S", "sigma_C"])
def test_complex_coefficients_are_refused_naming_the_dtype(dtype, name):
    arrays = {"C": np.eye(3) * 1e-6, "S": np.zeros((3, 3)), "sigma_C": np.zeros((3, 3))}
    arrays[name] = np.zeros((3, 3), dtype=dtype)
    with pytest.raises(TypeError, match=re.escape(f"{name} must be real numbers, not complex (dtype {np.dtype(dtype)})")):
        GravityField.from_arrays(1.0, 1.0, arrays["C"], arrays["S"], sigma_C=arrays["sigma_C"])


def test_a_one_field_structured_float_array_is_still_taken():
    C = np.zeros((3, 3), dtype=[("value", float)])
    C["value"][2, 0] = -4.8e-4
    assert GravityField.from_arrays(1.0, 1.0, C, np.zeros((3, 3))).C[2, 0] == -4.8e-4


def test_coefficients_cannot_be_made_writable_by_anyone():
    """Neither the arrays handed out nor what lies under them: the cached model, the
    arrays and a pickle keep agreeing."""
    field = j2_field()
    before = pickle.dumps(field)
    for name in ("C", "S"):
        array = getattr(field, name)
        chain = [array]
        while isinstance(chain[-1].base, np.ndarray):
            chain.append(chain[-1].base)
        for each in chain:
            with pytest.raises(ValueError, match="WRITEABLE"):
                each.setflags(write=True)
        with pytest.raises(TypeError):
            memoryview(chain[-1].base)[0] = 1
    assert pickle.dumps(field) == before


@pytest.mark.parametrize("total", [None, "no", "yes", 0, 1, 1.0, np.float64(1.0)], ids=repr)
def test_total_must_be_a_bool(total):
    field = j2_field()
    with pytest.raises(TypeError, match=f"total must be True or False, not {type(total).__name__}"):
        field.gravity(total=total)
    with pytest.raises(TypeError, match="total must be True or False"):
        kestrine_harmonics.HarmonicGravity(field, total=total)


@pytest.mark.parametrize("total", [True, False, np.True_, np.bool_(False)], ids=repr)
def test_total_takes_python_and_numpy_bools(total):
    assert kestrine_harmonics.HarmonicGravity(j2_field(), total=total).total is bool(total)


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_multipliers_that_are_not_finite_are_refused_naming_the_row(bad):
    gravity = j2_field().gravity()
    positions = np.array([[7e6, 0.0, 0.0], [0.0, 7e6, 1e5], [1e5, 0.0, 7e6]])
    multipliers = np.ones((3, 3))
    multipliers[2, 1] = bad
    for method in (gravity.adjoint_gradient, gravity.adjoint_hessian, gravity.adjoint):
        with pytest.raises(ValueError, match=rf"multipliers row 2 is \[1.0, {bad}, 1.0\]"):
            method(positions, multipliers)
    with pytest.raises(ValueError, match="multipliers row 0"):
        gravity.adjoint_gradient(positions[0], np.array([bad, 0.0, 0.0]))


@pytest.mark.parametrize("dtype", [np.complex128, np.dtype([("x", np.complex128)])], ids=["complex", "structured"])
def test_complex_positions_are_refused_by_the_package(dtype):
    field = j2_field()
    positions = np.zeros((2, 3), dtype=dtype)
    with pytest.raises(TypeError, match="positions must be real numbers, not complex"):
        field.acceleration(positions)
    with pytest.raises(TypeError, match="multipliers must be real numbers, not complex"):
        field.adjoint_gradient(np.ones((2, 3)) * 7e6, np.ones((2, 3), dtype=complex))


def test_complex_positions_are_refused_by_the_dask_path():
    da = pytest.importorskip("dask.array")
    from kestrine_harmonics import dask_support

    positions = da.from_array(np.full((4, 3), 7e6 + 1j))
    with pytest.raises(TypeError, match=r"positions must be real numbers, not complex \(dtype complex128\)"):
        dask_support.acceleration(j2_field(), positions)
