"""acceleration_function from Python: argument conversion, validation, the returned
toolkit function and its evaluations through the toolkit's own class."""

import ctypes
import gc
import math
import re
import warnings

import numpy as np
import pytest

from support import TOOLKIT_ABSENT, TOOLKIT_PYTHON, bits

if not TOOLKIT_PYTHON:
    pytest.skip(TOOLKIT_ABSENT, allow_module_level=True)

import asset_asrl  # noqa: E402

import kestrine_harmonics_native as native
from kestrine_harmonics_native import acceleration_function

VectorFunction = asset_asrl.VectorFunctions.VectorFunction

SIGNATURE = (
    "(arg0: numpy.ndarray[numpy.float64[m, n]], arg1: numpy.ndarray[numpy.float64[m, n]], "
    "arg2: int, arg3: int) -> asset_asrl.VectorFunctions.VectorFunction"
)
NO_MATCHING_OVERLOAD = (
    "acceleration_function(): incompatible function arguments. "
    "The following argument types are supported:\n    1. " + SIGNATURE + "\n\nInvoked with: "
)
INVALID_MODEL = "Invalid spherical-harmonic coefficients or degree/order"
INVALID_RADIUS = "Non-finite or zero harmonic radius"

ZEROS = np.zeros((3, 3))


def single_term(size, kind, n, m, value=1.0):
    """Coefficient matrices C, S of `size` x `size` with one non-zero coefficient."""
    C, S = np.zeros((size, size)), np.zeros((size, size))
    {"C": C, "S": S}[kind][n, m] = value
    return C, S


def random_model(degree, order, seed=7):
    rng = np.random.default_rng(seed)
    C = rng.uniform(-1.0, 1.0, (degree + 1, degree + 1))
    S = rng.uniform(-1.0, 1.0, (degree + 1, degree + 1))
    return acceleration_function(C, S, degree, order)


def assert_matches_to_last_bits(actual, expected):
    """Within 4 units in the last place of each expected element; zeros exactly (either sign)."""
    expected = np.asarray(expected, dtype=np.float64)
    assert actual.shape == expected.shape
    assert (np.abs(actual - expected) <= 4 * np.spacing(np.abs(expected))).all(), (actual, expected)


class TestModule:
    def test_holds_exactly_its_two_attributes(self):
        assert sorted(n for n in vars(native) if not n.startswith("__")) == [
            "acceleration_function",
            "asset_version",
        ]
        assert native.asset_version == "0.5.1"
        assert type(native.asset_version) is str

    def test_function_is_named_for_the_module_and_takes_its_arguments_by_position(self):
        assert (acceleration_function.__name__, acceleration_function.__module__) == (
            "acceleration_function",
            "kestrine_harmonics_native",
        )
        with pytest.raises(TypeError, match=re.escape(NO_MATCHING_OVERLOAD)):
            acceleration_function(C=ZEROS, S=ZEROS, degree=2, order=2)


class TestArguments:
    @pytest.mark.parametrize(
        "C, S, degree, order",
        [
            (ZEROS, ZEROS, 2, 0),
            ([[0.0] * 3] * 3, [[0.0] * 3] * 3, 2, 0),
            (np.zeros((3, 3), dtype=np.int64), np.zeros((3, 3), dtype=np.int32), 2, 0),
            (np.zeros((3, 3), dtype=np.float32), [[0, 0, 0]] * 3, 2, 2),
            (ZEROS, ZEROS, np.int64(2), np.int32(1)),
            (ZEROS, ZEROS, np.uint8(2), np.int16(0)),
            (ZEROS, ZEROS, 2, False),
        ],
        ids=[
            "float arrays",
            "nested lists",
            "integer arrays",
            "float32 array and integer lists",
            "numpy integer scalars",
            "small numpy integer scalars",
            "boolean order",
        ],
    )
    def test_accepted(self, C, S, degree, order):
        f = acceleration_function(C, S, degree, order)
        assert type(f) is VectorFunction
        assert (f.IRows(), f.ORows()) == (3, 3)
        assert f.name() == "kestrine::Harmonics"

    @pytest.mark.parametrize(
        "arguments",
        [
            (ZEROS, ZEROS, 2.0, 0),
            (ZEROS, ZEROS, np.float64(2.0), 0),
            (ZEROS, ZEROS, 2, 0.0),
            (ZEROS, ZEROS, 2**31, 0),
            (ZEROS, ZEROS, 2, -(2**31) - 1),
            (ZEROS, ZEROS, "2", 0),
            (ZEROS, ZEROS, None, 0),
            (np.zeros((3, 3, 1)), ZEROS, 2, 0),
            (ZEROS, np.zeros((1, 3, 3)), 2, 0),
            (np.float64(0.0), ZEROS, 2, 0),
            ([[0.0, 0.0, 0.0], [0.0]], ZEROS, 2, 0),
            ([["a"] * 3] * 3, ZEROS, 2, 0),
            (None, ZEROS, 2, 0),
            (ZEROS, ZEROS, 2),
            (ZEROS, ZEROS, 2, 0, 0),
            (),
        ],
        ids=[
            "float degree",
            "numpy float degree",
            "float order",
            "degree 2**31",
            "order below -2**31",
            "text degree",
            "None degree",
            "three-dimensional C",
            "three-dimensional S",
            "zero-dimensional C",
            "ragged C",
            "text C",
            "None C",
            "three arguments",
            "five arguments",
            "no arguments",
        ],
    )
    def test_refused_by_position(self, arguments):
        with pytest.raises(TypeError) as refused:
            acceleration_function(*arguments)
        assert str(refused.value).startswith(NO_MATCHING_OVERLOAD)

    @pytest.mark.parametrize(
        "C, S",
        [
            (ZEROS.astype(np.complex128), ZEROS),
            (ZEROS, np.full((3, 3), 1e-6 + 1e-7j, dtype=np.complex64)),
            ([[0j] * 3] * 3, ZEROS),
            (ZEROS, [[0.0, 0.0, 0.0], [0.0, 0.0, 0.0], [0.0, 1e-6j, 0.0]]),
            (np.asfortranarray(ZEROS.astype(np.clongdouble)), ZEROS),
        ],
        ids=["complex128 C", "complex64 S", "complex list C", "one complex number in S", "long-double complex C"],
    )
    def test_complex_coefficients_refused_naming_the_dtype(self, C, S):
        dtype = np.asarray(C if np.iscomplexobj(np.asarray(C)) else S).dtype
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # nothing is converted with a warning either
            with pytest.raises(TypeError, match=rf"complex .*\(dtype {dtype}\)"):
                acceleration_function(C, S, 2, 2)

    @pytest.mark.parametrize(
        "C",
        [
            np.array([["0", "-0.0", "0"], ["0", "0", "0"], ["0", "1e-3", "0"]]),
            [["0", "0", "0"], ["0", "0", "0"], ["-2.5e-4", "0", "0"]],
            np.zeros((3, 3), dtype=np.float16),
            np.zeros((3, 3), dtype=np.longdouble),
            np.array([[0, 0, 0], [0, 0, 0], [2**53, 0, 0]], dtype=object),
        ],
        ids=["numbers as text", "list of numbers as text", "float16", "long double", "object array of integers"],
    )
    def test_real_elements_in_any_form_accepted(self, C):
        expected = np.asarray(C).astype(np.float64)
        f = acceleration_function(C, ZEROS, 2, 0)
        g = acceleration_function(expected, ZEROS, 2, 0)
        position = np.array([0.3, -1.1, 0.9])
        assert bits(f.compute(position)).tolist() == bits(g.compute(position)).tolist()

    @pytest.mark.parametrize(
        "arguments, keywords",
        [
            ((), {"C": ZEROS, "S": ZEROS, "degree": 2, "order": 0}),
            ((ZEROS, ZEROS, 2), {"order": 0}),
            ((ZEROS, ZEROS, 2, 0), {"order": 0}),
        ],
        ids=["all by keyword", "last by keyword", "extra keyword"],
    )
    def test_keywords_refused(self, arguments, keywords):
        with pytest.raises(TypeError) as refused:
            acceleration_function(*arguments, **keywords)
        assert str(refused.value).startswith(NO_MATCHING_OVERLOAD)

    @pytest.mark.parametrize(
        "C, S, degree, order",
        [
            (np.zeros(3), np.zeros(3), 2, 0),
            (ZEROS, ZEROS, 2, 3),
            (ZEROS, ZEROS, 1, 0),
            (ZEROS, ZEROS, 2, -1),
            (np.zeros((2, 2)), np.zeros((2, 2)), 2, 0),
            (np.zeros((5, 5)), np.zeros((5, 4)), 4, 4),
            (np.zeros((4, 5)), np.zeros((4, 5)), 3, 3),
            (ZEROS, single_term(3, "S", 0, 2, math.nan)[1], 2, 0),
            (single_term(3, "C", 1, 0, math.inf)[0], ZEROS, 2, 0),
            (ZEROS, ZEROS, 2**31 - 1, 0),
            (ZEROS, ZEROS, 2, -(2**31)),
        ],
        ids=[
            "one-dimensional arrays",
            "order above degree",
            "degree 1",
            "negative order",
            "too few rows for the degree",
            "S narrower than C",
            "C not square",
            "NaN in S above the diagonal",
            "infinity in C at degree 1",
            "largest 32-bit degree",
            "smallest 32-bit order",
        ],
    )
    def test_invalid_model_raises_value_error(self, C, S, degree, order):
        with pytest.raises(ValueError, match=f"^{INVALID_MODEL}$"):
            acceleration_function(C, S, degree, order)

    def test_coefficients_beyond_memory_raise_memory_error(self):
        # A read-only view of one number standing for 2**48 elements: their copy (2 PiB)
        # cannot be allocated.
        huge = np.broadcast_to(np.float64(0.0), (1 << 24, 1 << 24))
        with pytest.raises(MemoryError):
            acceleration_function(huge, ZEROS, 2, 0)


# (kind, n, m, degree, order, position, multipliers, f, J, g, H), each with one unit
# coefficient; J and H row by row.
WORKED_EXAMPLES = {
    "zonal C20": (
        "C",
        2,
        0,
        2,
        0,
        (0.0, 0.0, 2.0),
        (0.0, 0.0, 1.0),
        [0.0, 0.0, -0.4192627457812106],
        [[-0.4192627457812106, 0, 0], [0, -0.4192627457812106, 0], [0, 0, 0.8385254915624212]],
        [0.0, 0.0, 0.8385254915624212],
        [[1.0481568644530266, 0, 0], [0, 1.0481568644530266, 0], [0, 0, -2.096313728906053]],
    ),
    "sectoral C22": (
        "C",
        2,
        2,
        2,
        2,
        (1.0, 0.0, 0.0),
        (1.0, 0.0, 0.0),
        [-5.809475019311126, 0.0, 0.0],
        [[23.237900077244504, 0, 0], [0, -13.55544171172596, 0], [0, 0, -9.682458365518542]],
        [23.237900077244504, 0.0, 0.0],
        [[-116.1895003862225, 0, 0], [0, 67.7772085586298, 0], [0, 0, 48.41229182759271]],
    ),
    "tesseral S21": (
        "S",
        2,
        1,
        2,
        2,
        (1.0, 0.0, 1.0),
        (0.0, 1.0, 0.0),
        [0.0, 0.6846531968814576, 0.0],
        [
            [0, -1.7116329922036442, 0],
            [-1.7116329922036442, 0, -1.0269797953221864],
            [0, -1.0269797953221864, 0],
        ],
        [-1.7116329922036442, 0.0, -1.0269797953221864],
        [
            [4.2790824805091106, 0, 4.2790824805091106],
            [0, -5.134898976610932, 0],
            [4.2790824805091106, 0, 0.8558164961018221],
        ],
    ),
}


class TestWorkedExamples:
    @pytest.fixture(params=list(WORKED_EXAMPLES), ids=list(WORKED_EXAMPLES))
    def example(self, request):
        kind, n, m, degree, order, x, l, f, J, g, H = WORKED_EXAMPLES[request.param]
        C, S = single_term(degree + 1, kind, n, m)
        return acceleration_function(C, S, degree, order), np.array(x), np.array(l), f, J, g, H

    def test_value(self, example):
        function, x, _, f, *_ = example
        assert_matches_to_last_bits(function.compute(x), f)
        assert_matches_to_last_bits(function(x), f)

    def test_jacobian(self, example):
        function, x, _, _, J, *_ = example
        assert_matches_to_last_bits(function.jacobian(x), J)

    def test_computeall(self, example):
        function, x, l, f, J, g, H = example
        values, jacobian, gradient, hessian = function.computeall(x, l)
        assert_matches_to_last_bits(values, f)
        assert_matches_to_last_bits(jacobian, J)
        assert_matches_to_last_bits(gradient, g)
        assert_matches_to_last_bits(hessian, H)
        assert_matches_to_last_bits(function.adjointgradient(x, l), g)
        assert_matches_to_last_bits(function.adjointhessian(x, l), H)

    def test_degree_three_zonal_value(self):
        C, S = single_term(4, "C", 3, 0)
        f = acceleration_function(C, S, 3, 0)
        value = f.compute(np.array([0.0, 0.0, 2.0]))
        assert_matches_to_last_bits(value, [0.0, 0.0, -0.33071891388307384])


class TestCoefficientsAreCopied:
    POSITION = np.array([0.3, -0.4, 1.2])

    @staticmethod
    def tesseral_C21():
        # C(2, 1) is not symmetric under transposition, so a transposed copy would show.
        return single_term(3, "C", 2, 1, 0.75)

    @pytest.mark.parametrize(
        "layout",
        [
            np.asfortranarray,
            lambda a: np.ascontiguousarray(a.T).T,
            lambda a: np.kron(a, np.ones((2, 2)))[::2, ::2],
            lambda a: a.tolist(),
        ],
        ids=["column-major", "transposed view", "strided view", "nested lists"],
    )
    def test_element_i_j_stays_at_row_i_column_j_whatever_the_layout(self, layout):
        C, S = self.tesseral_C21()
        expected = acceleration_function(C, S, 2, 2).compute(self.POSITION)
        converted = acceleration_function(layout(C), layout(S), 2, 2)
        assert bits(converted.compute(self.POSITION)).tolist() == bits(expected).tolist()

    def test_later_changes_to_the_arrays_have_no_effect(self):
        C, S = self.tesseral_C21()
        f = acceleration_function(C, S, 2, 2)
        before = f.computeall(self.POSITION, np.ones(3))
        C[2, 1] = 40.0
        S[:] = np.nan
        after = f.computeall(self.POSITION, np.ones(3))
        for b, a in zip(before, after):
            assert bits(a).tolist() == bits(b).tolist()

    def test_two_results_are_independent(self):
        C, S = self.tesseral_C21()
        first = acceleration_function(C, S, 2, 2)
        second = acceleration_function(C, S, 2, 2)
        assert first is not second
        expected = second.compute(self.POSITION)
        del first
        gc.collect()
        assert bits(second.compute(self.POSITION)).tolist() == bits(expected).tolist()


def bytes_in_use():
    """Heap bytes the C library has handed out and not yet taken back."""
    libc = ctypes.CDLL(None)
    if not hasattr(libc, "mallinfo2"):
        pytest.skip("the C library has no mallinfo2")

    class MallInfo2(ctypes.Structure):
        _fields_ = [
            (name, ctypes.c_size_t)
            for name in (
                "arena",
                "ordblks",
                "smblks",
                "hblks",
                "hblkhd",
                "usmblks",
                "fsmblks",
                "uordblks",
                "fordblks",
                "keepcost",
            )
        ]

    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


class TestModelLifetime:
    # Coefficient blocks of 8 MB each, far above the noise of the interpreter's own use.
    SIZE = 1000
    MODEL_BYTES = 2 * SIZE * SIZE * 8
    SLACK = 1 << 20

    @pytest.fixture
    def coefficients(self):
        return np.zeros((self.SIZE, self.SIZE)), np.zeros((self.SIZE, self.SIZE))

    def test_one_copy_held_and_freed_with_the_last_reference(self, coefficients):
        baseline = bytes_in_use()
        f = acceleration_function(*coefficients, 4, 4)
        # The model's own copy only: the converted arrays and the validated value are gone,
        # and the Python object shares the model rather than copying it again.
        held = bytes_in_use() - baseline
        assert self.MODEL_BYTES <= held < self.MODEL_BYTES + self.SLACK
        alias = f
        del f
        gc.collect()
        assert bytes_in_use() - baseline >= self.MODEL_BYTES
        assert alias.compute(np.array([0.0, 0.0, 2.0])).tolist() == [0.0, 0.0, 0.0]
        del alias
        gc.collect()
        assert bytes_in_use() - baseline < self.SLACK

    def test_releasing_one_result_keeps_the_other(self, coefficients):
        baseline = bytes_in_use()
        first = acceleration_function(*coefficients, 4, 4)
        second = acceleration_function(*coefficients, 4, 4)
        assert bytes_in_use() - baseline >= 2 * self.MODEL_BYTES
        del first
        gc.collect()
        remaining = bytes_in_use() - baseline
        assert self.MODEL_BYTES <= remaining < self.MODEL_BYTES + self.SLACK
        assert second.jacobian(np.array([1.0, 2.0, 3.0])).tolist() == [[0.0] * 3] * 3
        del second
        gc.collect()
        assert bytes_in_use() - baseline < self.SLACK


class TestFourLanes:
    POSITIONS = np.array([[1.1, -0.2, 0.4], [0.0, 0.0, 2.0], [-0.7, 1.3, -0.9], [2.5, 0.1, -1.7]])
    MULTIPLIERS = np.array([[1.0, 0.0, 0.0], [0.3, -2.0, 0.5], [0.0, 0.0, 0.0], [-1.5, 0.25, 4.0]])

    @pytest.fixture
    def function(self):
        return random_model(8, 6)

    def test_compute_lanes_equal_single_inputs(self, function):
        lanes = function.compute_lanes(self.POSITIONS)
        single = np.array([function.compute(x) for x in self.POSITIONS])
        assert lanes.shape == (4, 3)
        assert bits(lanes).tolist() == bits(single).tolist()

    def test_jacobian_lanes_equal_single_inputs(self, function):
        values, jacobians = function.jacobian_lanes(self.POSITIONS)
        assert (values.shape, jacobians.shape) == ((4, 3), (4, 3, 3))
        for lane, x in enumerate(self.POSITIONS):
            assert bits(jacobians[lane]).tolist() == bits(function.jacobian(x)).tolist()
            # The value comes from the second-order evaluation: equal to rounding only.
            np.testing.assert_allclose(values[lane], function.compute(x), rtol=1e-14, atol=0)

    def test_computeall_lanes_equal_single_inputs(self, function):
        lanes = function.computeall_lanes(self.POSITIONS, self.MULTIPLIERS)
        assert [a.shape for a in lanes] == [(4, 3), (4, 3, 3), (4, 3), (4, 3, 3)]
        for lane, (x, l) in enumerate(zip(self.POSITIONS, self.MULTIPLIERS)):
            for from_lanes, single in zip(lanes, function.computeall(x, l)):
                assert bits(from_lanes[lane]).tolist() == bits(single).tolist()


class TestRadius:
    @pytest.fixture
    def function(self):
        return random_model(4, 4)

    @pytest.mark.parametrize(
        "position",
        [(0.0, 0.0, 0.0), (-0.0, 0.0, 0.0), (math.nan, 1.0, 0.0), (0.0, -math.inf, 0.0), (1e200, 0.0, 0.0)],
        ids=["origin", "negative zero", "NaN", "infinity", "overflowing radius"],
    )
    @pytest.mark.parametrize(
        "evaluate",
        [
            lambda f, x: f.compute(x),
            lambda f, x: f.jacobian(x),
            lambda f, x: f.computeall(x, np.ones(3)),
        ],
        ids=["compute", "jacobian", "computeall"],
    )
    def test_single_input_refused(self, function, evaluate, position):
        with pytest.raises(ValueError, match=f"^{INVALID_RADIUS}$"):
            evaluate(function, np.array(position))

    @pytest.mark.parametrize(
        "evaluate",
        [
            lambda f, X: f.compute_lanes(X),
            lambda f, X: f.jacobian_lanes(X),
            lambda f, X: f.computeall_lanes(X, np.ones((4, 3))),
        ],
        ids=["compute_lanes", "jacobian_lanes", "computeall_lanes"],
    )
    def test_one_bad_lane_refuses_the_call(self, function, evaluate):
        positions = np.array([[1.0, 2.0, 0.5], [0.0, 1.0, 1.0], [0.0, 0.0, 0.0], [3.0, 0.0, 0.0]])
        with pytest.raises(ValueError, match=f"^{INVALID_RADIUS}$"):
            evaluate(function, positions)
