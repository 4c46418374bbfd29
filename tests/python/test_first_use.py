"""What a new user meets first: the package's version, a field printed, a wrong ``threads``,
positions inside the body, positions the kernel cannot evaluate and ``nan_policy``."""

import re
import warnings

import numpy as np
import pytest

import kestrine_harmonics
from kestrine_harmonics import InsideBodyWarning, UnitsWarning, bundled_egm96
from support import RADIUS, REPOSITORY, bits, random_gravity_field, run_python

pytest.importorskip("kestrine_harmonics._kernel")

LEO = np.array([4.1e6, -3.3e6, 4.5e6])  # m, 1.1 R
EVALUATIONS = [
    "potential",
    "acceleration",
    "jacobian",
    "potential_acceleration_jacobian",
    "adjoint_gradient",
    "adjoint_hessian",
    "adjoint",
    "third_derivatives",
]


def evaluate(gravity, method, positions, **options):
    """``method`` of a HarmonicGravity at ``positions`` (multipliers of ones where it takes
    them), its results as a tuple."""
    if method.startswith("adjoint"):
        results = getattr(gravity, method)(positions, np.ones(np.shape(positions)), **options)
    else:
        results = getattr(gravity, method)(positions, **options)
    return results if isinstance(results, tuple) else (results,)


def test_the_version_is_the_projects():
    declared = re.search(
        r"project\(kestrine_harmonics_native VERSION ([0-9.]+)", (REPOSITORY / "CMakeLists.txt").read_text(encoding="utf-8")
    )
    assert kestrine_harmonics.__version__ == declared.group(1)


def test_the_version_of_a_source_tree_with_nothing_installed_is_cmakes(tmp_path):
    """The package run from python/ on the path, its distribution's metadata hidden."""
    code = (
        "import importlib.metadata as m\n"
        "def missing(name):\n"
        "    raise m.PackageNotFoundError(name)\n"
        "m.version = missing\n"
        "import kestrine_harmonics\n"
        "print(kestrine_harmonics.__version__, kestrine_harmonics.__file__)\n"
    )
    environment = {"PYTHONPATH": str(REPOSITORY / "python")}
    completed = run_python("-c", code, folder=tmp_path, environment=environment)
    assert completed.returncode == 0, completed.stderr
    version, file = completed.stdout.split()
    assert version == kestrine_harmonics.__version__
    assert file == str(REPOSITORY / "python" / "kestrine_harmonics" / "__init__.py")


def test_a_field_prints_as_one_line_of_what_it_is():
    assert repr(bundled_egm96()) == (
        "GravityField('EGM96', GM 398600441500000.0 m^3/s^2, R 6378136.3 m, degree 12, tide system 'tide_free')"
    )
    assert str(random_gravity_field(150, seed=1)).count("\n") == 0


@pytest.mark.parametrize(
    "threads, error, message",
    [
        (2.5, TypeError, "threads must be an integer, not float 2.5"),
        (2.0, TypeError, "threads must be an integer, not float 2.0"),
        ("2", TypeError, "threads must be an integer, not str '2'"),
        (None, TypeError, "threads must be an integer, not NoneType None"),
        (True, TypeError, "threads must be an integer (0 for every usable CPU), not True"),
        (-1, ValueError, "threads must be 0 (every usable CPU) or a positive number of threads, not -1"),
        (2**31, ValueError, "threads 2147483648 is above the largest count the kernel takes, 2147483647"),
    ],
    ids=["fraction", "whole float", "text", "None", "bool", "negative", "beyond a C int"],
)
@pytest.mark.parametrize("method", EVALUATIONS)
def test_a_thread_count_that_is_not_a_count_is_refused_in_plain_words(method, threads, error, message):
    gravity = bundled_egm96().gravity()
    with pytest.raises(error, match=f"^{re.escape(message)}$"):
        evaluate(gravity, method, LEO, threads=threads)


def test_thread_counts_numpy_gives_are_taken_and_give_the_same_bits():
    gravity = bundled_egm96().gravity()
    rows = np.stack([LEO, -LEO, LEO[::-1]])
    expected = gravity.acceleration(rows)
    for threads in (np.int64(2), np.uint8(3), 0):
        assert np.array_equal(bits(gravity.acceleration(rows, threads=threads)), bits(expected))


@pytest.mark.parametrize(
    "fraction, warned",
    [
        (1000e3 / RADIUS, InsideBodyWarning),  # 1000 km from the centre of the Earth
        (0.5, InsideBodyWarning),
        (0.979, InsideBodyWarning),
        (0.981, None),
        (6356752.3 / RADIUS, None),  # the pole, on the ellipsoid
        (1.0, None),
        (1.1, None),
        (0.05, UnitsWarning),  # in SI kilometres given as metres: that warning alone
    ],
    ids=["1000 km", "half R", "just inside the margin", "just outside", "the pole", "R", "1.1 R", "a twentieth of R"],
)
@pytest.mark.parametrize("units", ["si", "field"])
def test_positions_inside_the_reference_sphere_are_warned_of(fraction, warned, units):
    field = bundled_egm96()
    position = fraction * np.array([0.0, 0.6, 0.8]) * (RADIUS if units == "si" else 1.0)
    rows = np.stack([LEO if units == "si" else LEO / RADIUS, position])
    if units == "field" and warned is UnitsWarning:
        warned = InsideBodyWarning  # no kilometres in field units: inside, like any other
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        field.acceleration(rows, units=units)
    assert [warning.category for warning in caught] == ([warned] if warned else [])
    if warned is InsideBodyWarning:
        message = str(caught[0].message)
        assert message.startswith(f"position row 1 lies {fraction:.6g} reference radii ({fraction * RADIUS:.6g} m)")
        assert "inside the reference sphere of radius 6.37814e+06 m, where the series may diverge" in message
        assert caught[0].filename == __file__


def test_the_warning_is_given_for_one_position_as_for_rows():
    field = bundled_egm96()
    with pytest.warns(InsideBodyWarning, match=r"^position row 0 lies 0\.156786 reference radii \(1e\+06 m\)"):
        field.acceleration(np.array([1000e3, 0.0, 0.0]))


@pytest.mark.parametrize(
    "row, message",
    [
        ([np.nan, 0.0, 7e6], "position at row 2 is not finite: [nan, 0.0, 7000000.0]"),
        ([np.inf, 0.0, 7e6], "position at row 2 is not finite: [inf, 0.0, 7000000.0]"),
        ([0.0, -np.inf, 7e6], "position at row 2 is not finite: [0.0, -inf, 7000000.0]"),
        ([0.0, 0.0, 0.0], "position at row 2 is at the centre, where the field is singular: [0.0, 0.0, 0.0]"),
        ([0.0, -0.0, 1e-310], "position at row 2 is at the centre, where the field is singular: [0.0, -0.0, 1e-310]"),
        ([1e300, 1e300, 0.0], "position at row 2 is so far out that its radius overflows: [1e+300, 1e+300, 0.0]"),
    ],
    ids=["nan", "inf", "-inf", "zero", "underflowing to zero", "overflowing"],
)
@pytest.mark.parametrize("method", EVALUATIONS)
def test_a_position_the_kernel_cannot_evaluate_is_named_by_its_row(method, row, message):
    gravity = bundled_egm96().gravity()
    rows = np.array([LEO, -LEO, row, [np.nan] * 3])
    hint = '; nan_policy="propagate" gives NaN for such rows' if "finite" in message else ""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UnitsWarning)  # the zero row lies inside a tenth of R
        with pytest.raises(ValueError, match=f"^{re.escape(message + hint)}$"):
            evaluate(gravity, method, rows)


def test_a_single_position_that_is_not_finite_is_named_too():
    with pytest.raises(ValueError, match=r"^position at row 0 is not finite: \[nan, 0\.0, 0\.0\]"):
        bundled_egm96().jacobian([np.nan, 0.0, 0.0], units="field")


@pytest.mark.parametrize("units", ["si", "field"])
@pytest.mark.parametrize("method", EVALUATIONS)
def test_nan_policy_propagate_gives_nan_rows_and_the_usual_bits_elsewhere(method, units):
    field = random_gravity_field(12, seed=5)
    scale = RADIUS if units == "si" else 1.0
    rows = np.array([[1.1, 0.2, -0.3], [np.nan, 0.0, 1.2], [0.1, -1.3, 0.4], [1.0, np.inf, 0.0], [0.7, 0.7, 0.7]]) * scale
    finite = [0, 2, 4]
    for gravity in (field.gravity(), field.gravity(8, 3, total=False)):
        propagated = evaluate(gravity, method, rows, units=units, nan_policy="propagate", threads=2)
        alone = evaluate(gravity, method, rows[finite], units=units)
        for values, expected in zip(propagated, alone):
            assert values.shape == (len(rows),) + expected.shape[1:]
            assert np.array_equal(bits(values[finite]), bits(expected))
            assert np.isnan(values[[1, 3]]).all()


def test_nan_policy_propagate_through_the_field_and_for_one_position():
    field = bundled_egm96()
    assert np.isnan(field.potential([np.nan, 0.0, 0.0], nan_policy="propagate"))
    J = field.jacobian([0.0, np.nan, 7e6], degree=8, total=False, nan_policy="propagate")
    assert J.shape == (3, 3) and np.isnan(J).all()
    H = field.adjoint_hessian(np.full((2, 3), np.nan), np.ones((2, 3)), nan_policy="propagate")
    assert H.shape == (2, 3, 3) and np.isnan(H).all()
    a = field.acceleration([LEO, [np.nan] * 3], nan_policy="propagate")
    assert np.array_equal(bits(a[0]), bits(field.acceleration(LEO)))


def test_nan_policy_propagate_still_refuses_a_position_at_the_centre():
    rows = np.array([[np.nan, 0.0, 0.0], LEO, [0.0, 0.0, 0.0]])
    with pytest.raises(ValueError, match=r"^position at row 2 is at the centre"):
        bundled_egm96().acceleration(rows, units="field", nan_policy="propagate")


@pytest.mark.parametrize("policy", ["omit", "Propagate", None, 1])
def test_an_unknown_nan_policy_is_refused(policy):
    with pytest.raises(ValueError, match=f"^nan_policy must be one of 'raise', 'propagate', not {re.escape(repr(policy))}$"):
        bundled_egm96().acceleration(LEO, nan_policy=policy)
