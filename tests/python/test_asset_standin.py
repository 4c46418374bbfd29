"""The stand-in toolkit's Python package: its class for vector functions, the argument
checks of its methods and the optimiser's batch evaluation, exercised with the harmonic
gravity function."""

import numpy as np
import pytest

from support import TOOLKIT_ABSENT, TOOLKIT_PYTHON

if not TOOLKIT_PYTHON:
    pytest.skip(TOOLKIT_ABSENT, allow_module_level=True)

import asset_asrl  # noqa: E402
import asset_asrl.Solvers
import asset_asrl.VectorFunctions

from kestrine_harmonics_native import acceleration_function

VectorFunction = asset_asrl.VectorFunctions.VectorFunction
POSITION = np.array([0.9, -0.6, 1.4])
MULTIPLIERS = np.array([0.5, -1.0, 2.0])


@pytest.fixture(scope="module")
def function():
    rng = np.random.default_rng(11)
    C, S = rng.uniform(-1.0, 1.0, (2, 6, 6))
    return acceleration_function(C, S, 5, 3)


def test_class_is_the_toolkits_own():
    assert VectorFunction.__module__ == "asset_asrl.VectorFunctions"
    assert VectorFunction.__qualname__ == "VectorFunction"
    with pytest.raises(TypeError):
        VectorFunction()


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda f: f.compute(np.zeros(2)), "x must have 3 elements, got 2"),
        (lambda f: f(np.zeros(4)), "x must have 3 elements, got 4"),
        (lambda f: f.jacobian(np.zeros(0)), "x must have 3 elements, got 0"),
        (lambda f: f.adjointgradient(POSITION, np.zeros(2)), "l must have 3 elements, got 2"),
        (lambda f: f.adjointhessian(np.zeros(5), MULTIPLIERS), "x must have 3 elements, got 5"),
        (lambda f: f.computeall(POSITION, np.zeros(4)), "l must have 3 elements, got 4"),
        (lambda f: f.compute_lanes(np.zeros((3, 3))), r"X must have shape \(4, 3\), got \(3, 3\)"),
        (lambda f: f.jacobian_lanes(np.zeros((4, 2))), r"X must have shape \(4, 3\), got \(4, 2\)"),
        (
            lambda f: f.computeall_lanes(np.ones((4, 3)), np.zeros((4, 1))),
            r"L must have shape \(4, 3\), got \(4, 1\)",
        ),
    ],
    ids=[
        "compute",
        "call",
        "jacobian",
        "adjointgradient",
        "adjointhessian",
        "computeall",
        "compute_lanes",
        "jacobian_lanes",
        "computeall_lanes",
    ],
)
def test_argument_sizes_are_checked(function, call, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        call(function)


def test_single_forms_agree_with_computeall(function):
    f, J, g, H = function.computeall(POSITION, MULTIPLIERS)
    assert [a.shape for a in (f, J, g, H)] == [(3,), (3, 3), (3,), (3, 3)]
    np.testing.assert_allclose(function.compute(POSITION), f, rtol=1e-14)
    np.testing.assert_allclose(function.jacobian(POSITION), J, rtol=1e-14)
    np.testing.assert_array_equal(function.adjointgradient(POSITION, MULTIPLIERS), g)
    np.testing.assert_array_equal(function.adjointhessian(POSITION, MULTIPLIERS), H)
    np.testing.assert_allclose(g, J.T @ MULTIPLIERS, rtol=1e-13)


class TestEvaluateBatch:
    # Two elements over seven variables; the constraint rows of the second come first.
    X = np.array([0.9, -0.6, 1.4, 7.0, -1.2, 0.3, 2.1])
    INPUT_INDEX = np.array([[0, 1, 2], [4, 5, 6]], dtype=np.int32)
    MULTIPLIER_INDEX = np.array([[3, 4, 5], [0, 1, 2]], dtype=np.int32)
    L = np.array([1.0, -0.5, 0.25, 0.5, -1.0, 2.0])

    def evaluate(self, function, operation, **options):
        return asset_asrl.Solvers.evaluate_batch(
            function, self.X, self.L, self.INPUT_INDEX, self.MULTIPLIER_INDEX, operation, **options
        )

    def kkt(self, result):
        size = self.X.size + self.L.size
        dense = np.zeros((size, size))
        np.add.at(dense, (result["rows"], result["cols"]), result["values"])
        return dense

    def test_values_gradients_and_kkt_entries_are_those_of_each_element(self, function):
        result = self.evaluate(function, "values_adjoint_gradient_jacobian_hessian")
        assert sorted(result) == ["AGX", "FX", "cols", "rows", "values"]
        n = self.X.size
        kkt = self.kkt(result)
        expected_gradient = np.zeros(n)
        for variables, rows in zip(self.INPUT_INDEX, self.MULTIPLIER_INDEX):
            f, J, g, H = function.computeall(self.X[variables], self.L[rows])
            np.testing.assert_allclose(result["FX"][rows], f, rtol=1e-14)
            np.testing.assert_allclose(kkt[np.ix_(n + rows, variables)], J, rtol=1e-14)
            hessian_block = kkt[np.ix_(variables, variables)]
            np.testing.assert_allclose(np.tril(hessian_block), np.tril(H), rtol=1e-13, atol=1e-15)
            expected_gradient[variables] += g
        np.testing.assert_allclose(result["AGX"], expected_gradient, rtol=1e-14)
        assert result["AGX"][3] == 0.0  # a variable no element uses

    @pytest.mark.parametrize(
        "options",
        [{"threads": 2}, {"contiguous": False}, {"unlocked_jacobian": True}],
        ids=["two threads", "gathered indices", "unlocked Jacobian"],
    )
    def test_options_do_not_change_the_result(self, function, options):
        reference = self.evaluate(function, "values_adjoint_gradient_jacobian_hessian")
        result = self.evaluate(function, "values_adjoint_gradient_jacobian_hessian", **options)
        for key in ("FX", "AGX", "rows", "cols"):
            np.testing.assert_array_equal(result[key], reference[key])
        np.testing.assert_allclose(result["values"], reference["values"], rtol=1e-15)

    @pytest.mark.parametrize(
        "arguments, message",
        [
            ({"operation": "hessian"}, "Unknown batch operation"),
            (
                {"input_index": np.array([[0, 1, 7], [4, 5, 6]])},
                r"Variable index out of range: input_index\[0, 2\] = 7, outside 0 to 6",
            ),
            ({"multiplier_index": np.array([[0, 1, 2], [0, 3, 4]])}, "Constraint rows must be distinct"),
            ({"threads": 0}, "Thread count must be positive"),
        ],
        ids=["operation", "variable index", "constraint rows", "threads"],
    )
    def test_invalid_batches_raise_value_error(self, function, arguments, message):
        call = {
            "X": self.X,
            "L": self.L,
            "input_index": self.INPUT_INDEX,
            "multiplier_index": self.MULTIPLIER_INDEX,
            "operation": "values",
        }
        call.update(arguments)
        with pytest.raises(ValueError, match=f"^{message}$"):
            asset_asrl.Solvers.evaluate_batch(function, **call)

    def call(self, function, **arguments):
        call = {
            "X": self.X,
            "L": self.L,
            "input_index": self.INPUT_INDEX,
            "multiplier_index": self.MULTIPLIER_INDEX,
            "operation": "values",
        }
        call.update(arguments)
        return asset_asrl.Solvers.evaluate_batch(function, **call)

    @pytest.mark.parametrize("name", ["input_index", "multiplier_index"])
    @pytest.mark.parametrize(
        "indices",
        [
            np.array([[0.0, 1.0, 2.0], [4.0, 5.0, 6.0]]),
            np.array([[0, 1, 2], [4, 5, 3.99]]),
            [[0, 1, 2], [4, 5, 6.5]],
            np.array([[True, False, True], [False, True, False]]),
            np.array([["0", "1", "2"], ["4", "5", "6"]]),
            np.array([[0, 1, 2], [4, 5, 6]], dtype=object),
            np.array([[0, 1, 2], [4, 5, 6]], dtype=np.complex128),
            None,
        ],
        ids=["float", "one float", "list with a float", "bool", "text", "object", "complex", "None"],
    )
    def test_non_integer_indices_are_a_type_error(self, function, name, indices):
        with pytest.raises(TypeError, match=f"^{name} must be an array of integers"):
            self.call(function, **{name: indices})

    @pytest.mark.parametrize(
        "name, indices, message",
        [
            (
                "input_index",
                np.array([[0, 1, 2], [4, 5, 2**32 + 3]], dtype=np.int64),
                r"Variable index out of range: input_index\[1, 2\] = 4294967299, outside 0 to 6",
            ),
            (
                "input_index",
                np.array([[0, 1, 2], [-1, 5, 6]], dtype=np.int8),
                r"Variable index out of range: input_index\[1, 0\] = -1, outside 0 to 6",
            ),
            (
                "input_index",
                np.array([[0, 1, 2], [4, 5, 2**64 - 1]], dtype=np.uint64),
                r"Variable index out of range: input_index\[1, 2\] = 18446744073709551615, "
                r"outside 0 to 6",
            ),
            (
                "multiplier_index",
                np.array([[3, 4, 5], [0, 1, 2**32 + 2]], dtype=np.int64),
                r"Constraint row out of range: multiplier_index\[1, 2\] = 4294967298, "
                r"outside 0 to 2147483646",
            ),
            (
                "multiplier_index",
                np.array([[3, 4, -5], [0, 1, 2]]),
                r"Constraint row out of range: multiplier_index\[0, 2\] = -5, outside 0 to 2147483646",
            ),
        ],
        ids=["int64 wrapping to a variable", "negative int8", "largest uint64", "int64 wrapping to a row", "negative row"],
    )
    def test_out_of_range_indices_say_which(self, function, name, indices, message):
        with pytest.raises(ValueError, match=f"^{message}$"):
            self.call(function, **{name: indices})

    @pytest.mark.parametrize(
        "input_index, multiplier_index",
        [
            (INPUT_INDEX.astype(np.uint16), MULTIPLIER_INDEX.astype(np.int64)),
            (INPUT_INDEX.tolist(), MULTIPLIER_INDEX.tolist()),
            (np.asfortranarray(INPUT_INDEX), MULTIPLIER_INDEX[:, ::-1][:, ::-1]),
        ],
        ids=["other integer types", "lists", "Fortran order and strided"],
    )
    def test_integer_indices_of_any_type_and_layout_accepted(self, function, input_index, multiplier_index):
        reference = self.call(function, operation="values_adjoint_gradient")
        result = self.call(
            function, operation="values_adjoint_gradient", input_index=input_index, multiplier_index=multiplier_index
        )
        np.testing.assert_array_equal(result["FX"], reference["FX"])
        np.testing.assert_array_equal(result["AGX"], reference["AGX"])

    def test_threads_beyond_the_elements_change_nothing(self, function):
        reference = self.call(function, operation="values_adjoint_gradient_jacobian_hessian")
        result = self.call(function, operation="values_adjoint_gradient_jacobian_hessian", threads=2**31 - 1)
        for key in ("FX", "AGX", "rows", "cols"):
            np.testing.assert_array_equal(result[key], reference[key])
        np.testing.assert_allclose(result["values"], reference["values"], rtol=1e-15)
        with pytest.raises(TypeError):
            self.call(function, threads=2**31)
