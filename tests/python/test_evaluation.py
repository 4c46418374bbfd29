"""The one evaluation surface: its settings checked by one rule on every surface, the one
cache of what is built from a field (shared, built once under threads, never pickled), and
every surface giving HarmonicGravity's bits."""

import importlib
import pickle
import re
import threading
import warnings

import numpy as np
import pytest

from kestrine_harmonics import HarmonicGravity, InsideBodyWarning, UnitsWarning, bundled_egm96, frames, units
from kestrine_harmonics.evaluation import Evaluation, compiled_model
from kestrine_harmonics.grid import grid
from kestrine_harmonics.point import point_gravity
from support import RADIUS, TOOLKIT_ABSENT, TOOLKIT_PYTHON, bits, random_gravity_field, random_positions

pytest.importorskip("kestrine_harmonics._kernel")

LEO = np.array([4.1e6, -3.3e6, 4.5e6])


def optional(package):
    """The package's support module (``kestrine_harmonics.<package>_support``), or a skip
    saying that the optional package is missing."""
    imported = pytest.importorskip(package, reason=f"{package}, an optional dependency, is not installed")
    if package == "jax":
        imported.config.update("jax_enable_x64", True)
    return importlib.import_module(f"kestrine_harmonics.{package}_support")


def dask_support():
    return optional("dask")


def jax_support():
    return optional("jax")


def casadi_support():
    return optional("casadi")


# Every surface that takes evaluation settings, with the settings it takes.
SURFACES = {
    "Evaluation.checked": (lambda f, **s: Evaluation.checked(f, **s), {"total", "units", "threads", "nan_policy"}),
    "GravityField.acceleration": (lambda f, **s: f.acceleration(LEO, **s), {"total", "units", "threads", "nan_policy"}),
    "GravityField.gravity": (lambda f, **s: f.gravity(**s), {"total"}),
    "HarmonicGravity": (lambda f, **s: HarmonicGravity(f, **s), {"total"}),
    "point_gravity": (lambda f, **s: point_gravity(f, **s), {"total", "units"}),
    "grid": (lambda f, **s: grid(f, [0.0], [0.0], 7e6, **s), {"total", "threads"}),
    "dask_support.acceleration": (
        lambda f, **s: dask_support().acceleration(f, np.ones((2, 3)) * 7e6, **s),
        {"total", "units", "threads", "nan_policy"},
    ),
    "jax_support.JaxGravity": (lambda f, **s: jax_support().JaxGravity(f, **s), {"total", "units", "threads"}),
    "jax_support.acceleration": (lambda f, **s: jax_support().acceleration(f, LEO, **s), {"total", "units", "threads"}),
    "casadi_support.acceleration": (lambda f, **s: casadi_support().acceleration(f, **s), {"total", "units"}),
}

BAD_SETTINGS = [
    (dict(degree=13), ValueError, "degree 13 is above the field's maximum degree 12"),
    (
        dict(degree=1),
        ValueError,
        "degree 1 is below 2, the lowest degree of the harmonic terms (the central term GM/r comes with total=True)",
    ),
    (dict(degree=6.0), TypeError, "degree must be an integer, not float 6.0"),
    (dict(degree=4, order=5), ValueError, "order 5 is above degree 4: orders run from 0 to the degree"),
    (dict(order=-1), ValueError, "order -1 is negative"),
    (dict(total=1), TypeError, "total must be True or False, not int 1"),
    (dict(total=0), TypeError, "total must be True or False, not int 0"),
    (dict(total="yes"), TypeError, "total must be True or False, not str 'yes'"),
    (dict(total=None), TypeError, "total must be True or False, not NoneType None"),
    (dict(total=np.float64(1.0)), TypeError, f"total must be True or False, not float64 {np.float64(1.0)!r}"),
    (dict(units="km"), ValueError, "units must be one of 'si', 'field', not 'km'"),
    (dict(threads=-1), ValueError, "threads must be 0 (every usable CPU) or a positive number of threads, not -1"),
    (dict(threads=2.5), TypeError, "threads must be an integer, not float 2.5"),
    (dict(threads=True), TypeError, "threads must be an integer (0 for every usable CPU), not True"),
    (dict(threads=2**31), ValueError, "threads 2147483648 is above the largest count the kernel takes, 2147483647"),
    (dict(nan_policy="omit"), ValueError, "nan_policy must be one of 'raise', 'propagate', not 'omit'"),
]


def takes(surface, settings):
    """Whether ``surface`` takes every setting of ``settings`` (the truncation it always takes)."""
    return set(settings) - {"degree", "order"} <= SURFACES[surface][1]


@pytest.mark.parametrize(
    "surface, settings, error, message",
    [(surface, *case) for surface in SURFACES for case in BAD_SETTINGS if takes(surface, case[0])],
    ids=lambda value: repr(value)[:40],
)
def test_every_surface_refuses_a_bad_setting_with_the_same_words(surface, settings, error, message):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a setting refused is refused before any warning
        with pytest.raises(error, match=f"^{re.escape(message)}$"):
            SURFACES[surface][0](bundled_egm96(), **settings)


@pytest.mark.parametrize("total", [True, False, np.True_, np.bool_(False)], ids=repr)
@pytest.mark.parametrize("surface", ["Evaluation.checked", "GravityField.gravity", "HarmonicGravity", "jax_support.JaxGravity"])
def test_numpy_bools_are_kept_as_python_bools(surface, total):
    assert SURFACES[surface][0](bundled_egm96(), total=total).total is bool(total)


def test_settings_are_a_frozen_value_with_the_defaults_of_the_signatures():
    settings = Evaluation.checked(bundled_egm96(), degree=8)
    assert settings == Evaluation(8, 8, True, "si", 1, "raise")
    assert settings.si and not settings.propagates_nan
    called = settings.called("field", 0, "propagate")
    assert (called.units, called.threads, called.nan_policy) == ("field", 0, "propagate")
    assert not called.si and called.propagates_nan
    assert settings.called("si", 1, "raise") is settings
    with pytest.raises(AttributeError):
        settings.total = False


def test_the_same_settings_give_the_same_objects():
    field = random_gravity_field(9, seed=3)
    gravity = field.gravity(8)
    assert gravity is field.gravity(8, 8) is field.gravity(np.int64(8), total=np.True_)
    assert gravity is not field.gravity(8, total=False) and gravity is not field.gravity(8, 7)
    assert gravity._model is compiled_model(field, 8, 8) is field.gravity(8, total=False)._model
    assert HarmonicGravity(field, 8) is not gravity  # the constructor makes its own
    assert HarmonicGravity(field, 8)._model is gravity._model
    assert random_gravity_field(9, seed=3).gravity(8) is not gravity  # another field, another cache


def test_threads_that_race_for_a_new_entry_all_get_the_one_built():
    field = random_gravity_field(30, seed=8)
    count = 8
    barrier = threading.Barrier(count)
    made = [None] * count

    def ask(i):
        barrier.wait()
        made[i] = (field.gravity(20, total=i % 2 == 0), compiled_model(field, 25, 25))

    threads = [threading.Thread(target=ask, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len({id(gravity) for gravity, _ in made[::2]}) == 1
    assert len({id(gravity) for gravity, _ in made[1::2]}) == 1
    assert made[0][0] is not made[1][0]
    assert len({id(model) for _, model in made}) == 1
    assert made[0][0]._model is made[1][0]._model


def test_the_cache_never_travels_in_a_pickle():
    field = random_gravity_field(6, seed=2)
    before = pickle.dumps(field)
    gravity = field.gravity()
    field.acceleration(LEO)
    assert pickle.dumps(field) == before
    copy = pickle.loads(pickle.dumps(gravity))
    assert "_evaluations" not in vars(pickle.loads(before))
    assert copy.field is not field and copy.field.gravity() is not gravity
    assert np.array_equal(bits(copy.acceleration(LEO)), bits(gravity.acceleration(LEO)))


@pytest.mark.skipif(not TOOLKIT_PYTHON, reason=TOOLKIT_ABSENT)
def test_a_pickle_that_names_the_units_module_still_loads():
    """SIAcceleration lives in kestrine_harmonics.toolkit; pickles that name its rebuilding
    function in kestrine_harmonics.units, as those of the package before the move do, load."""
    helper = bundled_egm96().si_acceleration(8)
    written = pickle.dumps(helper, protocol=2)
    assert b"kestrine_harmonics.toolkit\n_from_field" in written
    old = written.replace(b"kestrine_harmonics.toolkit\n", b"kestrine_harmonics.units\n")
    copy = pickle.loads(old)
    assert type(copy) is type(helper) and copy.source[1:] == (8, 8)
    assert np.array_equal(bits(copy.acceleration(LEO)), bits(helper.acceleration(LEO)))


def test_the_toolkit_helper_keeps_its_import_paths():
    import kestrine_harmonics
    from kestrine_harmonics.toolkit import SIAcceleration

    assert kestrine_harmonics.SIAcceleration is units.SIAcceleration is SIAcceleration
    assert not hasattr(units, "LANES")


# What each surface gives for positions (k, 3) and the settings, with HarmonicGravity's
# method of the same name as the reference.
def _frame(quantity):
    return lambda field, rows, s: getattr(frames, quantity)(field, np.eye(3), rows, **s)


def _one_by_one(evaluate):
    return lambda field, rows, s: np.stack([evaluate(field, row, s) for row in rows])


BIT_SURFACES = {
    "GravityField, batch": lambda field, rows, s, quantity: getattr(field, quantity)(rows, **s),
    "GravityField, one (3,) at a time": lambda field, rows, s, quantity: _one_by_one(
        lambda f, row, s: getattr(f, quantity)(row, **s)
    )(field, rows, s),
    "frames, identity": lambda field, rows, s, quantity: _frame(quantity)(field, rows, s),
    "point_gravity": lambda field, rows, s, quantity: _one_by_one(
        lambda f, row, s: getattr(point_gravity(f, **s), quantity)(row)
    )(field, rows, s),
    "dask_support": lambda field, rows, s, quantity: getattr(dask_support(), quantity)(field, rows, **s).compute(),
    "jax_support": lambda field, rows, s, quantity: np.asarray(getattr(jax_support(), quantity)(field, rows, **s)),
    "casadi_support": lambda field, rows, s, quantity: _casadi(field, rows, s, quantity),
}


def _casadi(field, rows, settings, quantity):
    function = getattr(casadi_support(), quantity)(field, **settings, columns=len(rows))
    values = np.asarray(function(rows.T))
    return values.T if quantity == "acceleration" else values.reshape(-1)


BIT_QUANTITIES = {
    "GravityField, batch": ("potential", "acceleration", "jacobian", "third_derivatives"),
    "GravityField, one (3,) at a time": ("potential", "acceleration", "jacobian", "third_derivatives"),
    "frames, identity": ("potential", "acceleration", "jacobian"),
    "point_gravity": ("potential", "acceleration"),
    "dask_support": ("potential", "acceleration", "jacobian"),
    "jax_support": ("potential", "acceleration", "jacobian"),
    "casadi_support": ("potential", "acceleration"),
}
BIT_SETTINGS = [dict(), dict(degree=7, order=3, total=False), dict(units="field"), dict(degree=5, units="field", total=False)]


@pytest.mark.parametrize("settings", BIT_SETTINGS, ids=lambda s: ",".join(f"{k}={v}" for k, v in s.items()) or "defaults")
@pytest.mark.parametrize("surface", BIT_SURFACES)
def test_every_surface_gives_harmonic_gravitys_bits(surface, settings):
    field = random_gravity_field(10, seed=6)
    rows = random_positions(5, seed=7, radius=1.0) * (RADIUS if settings.get("units", "si") == "si" else 1.0)
    truncation = {key: settings[key] for key in ("degree", "order", "total") if key in settings}
    reference = HarmonicGravity(field, **truncation)
    for quantity in BIT_QUANTITIES[surface]:
        expected = getattr(reference, quantity)(rows, settings.get("units", "si"))
        got = BIT_SURFACES[surface](field, rows, settings, quantity)
        assert got.shape == expected.shape, quantity
        assert np.array_equal(bits(got), bits(expected)), quantity


@pytest.mark.parametrize(
    "position, message",
    [
        ([0.0, 0.0, 0.0], "position at row 0 is at the centre, where the field is singular: [0.0, 0.0, 0.0]"),
        ([np.nan, 0.0, 7e6], 'position at row 0 is not finite: [nan, 0.0, 7000000.0]; nan_policy="propagate" gives'),
        ([1e300, 1e300, 0.0], "position at row 0 is so far out that its radius overflows: [1e+300, 1e+300, 0.0]"),
        ([0.0, -0.0, 1e-310], "position at row 0 is at the centre, where the field is singular: [0.0, -0.0, 1e-310]"),
    ],
    ids=["centre", "nan", "overflowing", "underflowing"],
)
@pytest.mark.parametrize("method", ["potential", "acceleration"])
def test_one_position_the_kernel_refuses_is_named_once_warned(method, position, message):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(ValueError, match=f"^{re.escape(message)}"):
            getattr(bundled_egm96(), method)(np.array(position))
    inner = [warning for warning in caught if issubclass(warning.category, UnitsWarning)]
    assert len(inner) == (1 if position[0] == 0.0 else 0)


@pytest.mark.parametrize(
    "position, warned",
    [(LEO / 1e3, [UnitsWarning]), (0.5 * LEO / np.linalg.norm(LEO) * RADIUS, [InsideBodyWarning]), (LEO, [])],
    ids=["kilometres", "inside the body", "outside"],
)
@pytest.mark.parametrize("method", ["potential", "acceleration"])
def test_one_position_warns_as_rows_do_at_the_callers_line(method, position, warned):
    field = bundled_egm96()
    for given in (position, np.stack([position, position])):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            getattr(field, method)(given)
        assert [warning.category for warning in caught] == warned
        assert all(warning.filename == __file__ for warning in caught)


def test_one_position_gives_the_batch_paths_types():
    field = bundled_egm96()
    U, a = field.potential(LEO), field.acceleration(LEO)
    assert type(U) is np.float64 and a.shape == (3,) and a.dtype == np.float64 and a.flags.writeable
    assert type(field.potential(LEO, threads=2)) is np.float64
