"""JAX functions of a field: under jit and vmap, and through every derivative JAX asks for,
the numbers are the numpy path's bit for bit where they are read out of the kernel, and
within a few units in the last place where JAX contracts the kernel's third derivatives.
Both routes to the kernel are tried: XLA's FFI (where the build has it) and the host
callback. JAX is optional (requirements-optional.txt); these tests skip, saying why,
without it."""

import re

import numpy as np
import pytest

import kestrine_harmonics
from support import bits, documented_example, random_positions, run_python

pytest.importorskip("kestrine_harmonics._kernel")
jax = pytest.importorskip("jax", reason="jax (the [jax] extra) is not installed")
jax.config.update("jax_enable_x64", True)
from kestrine_harmonics import jax_support  # noqa: E402  (needs jax)

EPSILON = np.finfo(float).eps
ROUTES = [
    pytest.param(
        "ffi",
        marks=pytest.mark.skipif(
            jax_support._jax_ffi is None, reason="this build has no FFI handlers (jaxlib's headers were not found)"
        ),
    ),
    "callback",
]
SETTINGS = [
    {},
    {"total": False},
    {"units": "field"},
    {"degree": 8, "order": 5, "total": False, "units": "field", "threads": 0},
]


def assert_same_bits(actual, expected):
    assert np.shape(actual) == np.shape(expected)
    assert np.array_equal(bits(actual), bits(expected))


@pytest.fixture(scope="module")
def field():
    return kestrine_harmonics.bundled_egm96()


def positions_for(field, units, count=9, seed=3):
    """Positions uniform in direction, 1.05 to 3 reference radii out, in the given units."""
    return random_positions(count, seed, field.radius if units == "si" else 1.0)


def unit_multipliers(count, axis):
    multipliers = np.zeros((count, 3))
    multipliers[:, axis] = 1.0
    return multipliers


def numpy_results(field, x, settings):
    """U, a, J and the third derivatives T[..., j, k, l] of the numpy path."""
    T = np.stack([field.adjoint_hessian(x, unit_multipliers(len(x), l), **settings) for l in range(3)], axis=-1)
    return field.potential(x, **settings), field.acceleration(x, **settings), field.jacobian(x, **settings), T


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("settings", SETTINGS)
def test_values_and_first_derivatives_are_the_numpy_paths_bit_for_bit(field, route, settings):
    gravity = jax_support.JaxGravity(field, route=route, **settings)
    x = positions_for(field, settings.get("units", "si"))
    U, a, J, _ = numpy_results(field, x, settings)
    for transform in (lambda f: f, jax.jit):
        assert_same_bits(transform(gravity.potential)(x), U)
        assert_same_bits(transform(gravity.acceleration)(x), a)
        assert_same_bits(transform(gravity.jacobian)(x), J)
        assert_same_bits(transform(gravity.acceleration)(x[4]), a[4])
        assert_same_bits(transform(jax.vmap(gravity.acceleration))(x), a)
        assert_same_bits(transform(jax.vmap(jax.grad(gravity.potential)))(x), a)
        assert_same_bits(transform(jax.vmap(jax.jacfwd(gravity.acceleration)))(x), J)
        assert_same_bits(transform(jax.vmap(jax.jacrev(gravity.acceleration)))(x), J)
        assert_same_bits(transform(jax.vmap(jax.hessian(gravity.potential)))(x), J)
    # A vmap over batches of rows hands the kernel the whole (b, k, 3) block, and one over
    # another axis its rows in order.
    assert_same_bits(jax.jit(jax.vmap(gravity.acceleration))(x.reshape(3, 3, 3)), a.reshape(3, 3, 3))
    assert_same_bits(jax.jit(jax.vmap(gravity.jacobian, in_axes=1, out_axes=2))(x.T), np.moveaxis(J, 0, 2))


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("settings", SETTINGS)
def test_second_derivatives_come_from_the_kernels_third_derivatives(field, route, settings):
    gravity = jax_support.JaxGravity(field, route=route, **settings)
    x = positions_for(field, settings.get("units", "si"))
    *_, T = numpy_results(field, x, settings)
    for outer in (jax.jacfwd, jax.jacrev):
        for inner in (jax.jacfwd, jax.jacrev):
            assert_same_bits(jax.jit(jax.vmap(outer(inner(gravity.acceleration))))(x), T)
        assert_same_bits(jax.vmap(outer(gravity.jacobian))(x), T)

    # Along any other direction the contraction T[:, :, l] is formed by JAX from the
    # slices, so it matches the kernel's adjoint Hessian for l to a few units in the last
    # place of the sum (both sides round a three-term sum); so do the adjoint gradient
    # J^T l and the Hessian-vector products of l . a.
    rng = np.random.default_rng(5)
    lam, w = rng.normal(size=(2,) + x.shape)
    J = field.jacobian(x, **settings)
    H = field.adjoint_hessian(x, lam, **settings)
    H_bound = 8 * EPSILON * np.einsum("ijkl,il->ijk", np.abs(T), np.abs(lam))

    def projection(q, l):
        return gravity.acceleration(q) @ l

    def jvp_of_jacfwd(p, l):
        return jax.jvp(jax.jacfwd(gravity.acceleration), (p,), (l,))[1]

    def hessian_vector_product(p, l, v):
        return jax.jvp(jax.grad(projection), (p, l), (v, np.zeros(3)))[1]

    assert np.all(np.abs(jax.jit(jax.vmap(jvp_of_jacfwd))(x, lam) - H) <= H_bound)
    assert np.all(np.abs(jax.jit(jax.vmap(jax.hessian(projection)))(x, lam) - H) <= H_bound)
    hvp = jax.jit(jax.vmap(hessian_vector_product))(x, lam, w)
    assert np.all(np.abs(hvp - np.einsum("ijk,ik->ij", H, w)) <= np.einsum("ijk,ik->ij", H_bound, np.abs(w)) * 2)
    g = jax.jit(jax.vmap(jax.grad(projection)))(x, lam)
    g_bound = 8 * EPSILON * np.einsum("ijk,ij->ik", np.abs(J), np.abs(lam))
    assert np.all(np.abs(g - field.adjoint_gradient(x, lam, **settings)) <= g_bound)


@pytest.mark.parametrize("route", ROUTES)
def test_a_batch_is_one_kernel_call_whatever_the_transform(field, route):
    gravity = jax_support.JaxGravity(field, route=route)
    x = positions_for(field, "si", count=12)
    kernel_primitives = {"ffi": "kestrine_model_call", "callback": "pure_callback"}[route]

    def equations(jaxpr):  # every equation, also those inside custom_jvp and jit calls
        for equation in jaxpr.eqns:
            yield equation
            for parameter in equation.params.values():
                inner = getattr(parameter, "jaxpr", parameter)
                if hasattr(inner, "eqns"):
                    yield from equations(inner)

    def kernel_calls(function):
        jaxpr = jax.make_jaxpr(function)(x).jaxpr
        return [equation for equation in equations(jaxpr) if equation.primitive.name == kernel_primitives]

    (call,) = kernel_calls(jax.vmap(gravity.acceleration))
    assert call.outvars[0].aval.shape == (12, 3)
    # jacfwd asks for the Jacobian once per batch, beside the acceleration it also gives.
    assert [c.outvars[-1].aval.shape for c in kernel_calls(jax.vmap(jax.jacfwd(gravity.acceleration)))] == [
        (12, 3),
        (12, 3, 3),
    ]
    # jacfwd of the Jacobian asks for the third derivatives once per batch, one evaluation
    # per position (the rows go in once, not once per multiplier).
    calls = kernel_calls(jax.vmap(jax.jacfwd(gravity.jacobian)))
    assert [(c.invars[0].aval.shape, c.outvars[-1].aval.shape) for c in calls] == [
        ((12, 3), (12, 3, 3)),
        ((12, 3), (12, 3, 3, 3)),
    ]


@pytest.mark.parametrize("route", ROUTES)
def test_fourth_derivatives_and_refused_radii_raise(field, route):
    gravity = jax_support.JaxGravity(field, route=route, units="field")
    x = positions_for(field, "field", count=3)
    with pytest.raises(NotImplementedError, match="fourth derivatives"):
        jax.jacfwd(jax.jacfwd(jax.jacfwd(gravity.acceleration)))(x[0])
    x[1] = 0.0
    with pytest.raises(Exception, match="harmonic radius at row 1"):
        np.asarray(jax.jit(gravity.acceleration)(x))


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda f: jax_support.JaxGravity(f, degree=13), ValueError, "above the field's maximum degree 12"),
        (lambda f: jax_support.JaxGravity(f, degree=6, order=7), ValueError, "order 7 is above degree 6"),
        (lambda f: jax_support.JaxGravity(f, units="km"), ValueError, "units must be one of"),
        (lambda f: jax_support.JaxGravity(f, threads=-1), ValueError, "threads must be 0"),
        (lambda f: jax_support.JaxGravity(f, threads=2**31), ValueError, "threads 2147483648 is above the largest count"),
        (lambda f: jax_support.JaxGravity(f, route="xla"), ValueError, "route must be one of"),
        (lambda f: jax_support.acceleration(f, np.ones(4)), ValueError, r"shape \(3,\) or \(k, 3\), not \(4,\)"),
        (lambda f: jax.jit(jax_support.prepared(f).jacobian)(np.ones((2, 2))), ValueError, r"not \(2, 2\)"),
        (lambda f: jax_support.potential(f, np.ones(3, dtype=complex)), TypeError, "not complex"),
    ],
)
def test_wrong_settings_and_shapes_are_refused_before_any_kernel_call(field, make, error, message, monkeypatch):
    def no_kernel_call(*arguments, **keywords):
        raise AssertionError("the kernel was called")

    monkeypatch.setattr(jax_support._model_call, "bind", no_kernel_call)
    monkeypatch.setattr(jax, "pure_callback", no_kernel_call)
    with pytest.raises(error, match=message):
        make(field)


def test_without_x64_nothing_runs_and_the_message_says_how_to_enable_it(field):
    gravity = jax_support.JaxGravity(field)
    jax.config.update("jax_enable_x64", False)
    try:
        for attempt in (lambda: jax_support.JaxGravity(field), lambda: gravity.acceleration(np.ones(3) * 7e6)):
            with pytest.raises(RuntimeError, match='jax.config.update\\("jax_enable_x64", True\\)'):
                attempt()
    finally:
        jax.config.update("jax_enable_x64", True)


def test_module_functions_keep_one_prepared_object_per_field_and_settings(field):
    x = positions_for(field, "si")
    assert jax_support.prepared(field, 8) is jax_support.prepared(field, 8)
    assert jax_support.prepared(field, 8) is not jax_support.prepared(field, 8, total=False)
    assert_same_bits(jax.jit(lambda p: jax_support.acceleration(field, p, 8))(x), field.acceleration(x, 8))
    assert_same_bits(jax_support.potential(field, x, total=False), field.potential(x, total=False))
    assert_same_bits(jax_support.jacobian(field, x, 6, 3), field.jacobian(x, 6, 3))


def test_without_jax_the_import_names_the_extra_and_the_package_never_imports_jax():
    blocked = run_python("-c", "import sys\nsys.modules['jax'] = None\nimport kestrine_harmonics.jax_support\n")
    assert blocked.returncode != 0
    assert "kestrine-harmonics-native[jax]" in blocked.stderr
    untouched = run_python(
        "-c",
        "import sys, kestrine_harmonics, kestrine_harmonics.demo\n"
        "kestrine_harmonics.bundled_egm96().acceleration([7e6, 0, 0])\n"
        "print('jax' in sys.modules)\n",
    )
    assert untouched.returncode == 0, untouched.stderr
    assert untouched.stdout.strip() == "False"


# A child interpreter in which kestrine_harmonics._jax_ffi cannot be found, as in a build
# made without XLA's FFI headers.
WITHOUT_HANDLERS = """
import importlib.abc, sys

class NoHandlers(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name == "kestrine_harmonics._jax_ffi":
            raise ModuleNotFoundError(f"No module named {name!r}", name=name)

sys.meta_path.insert(0, NoHandlers())
"""
IMPORT_TWICE = """
import warnings
warnings.simplefilter("always")
with warnings.catch_warnings(record=True) as caught:
    from kestrine_harmonics import jax_support
    import kestrine_harmonics.jax_support
for warning in caught:
    print(warning.category.__name__, warning.filename, warning.lineno, warning.message, sep="|")
print(jax_support.ROUTE)
"""


@pytest.mark.parametrize("handlers", [False, True], ids=["without-handlers", "with-handlers"])
def test_a_build_without_handlers_says_so_once_at_import_with_the_command_that_builds_them(handlers):
    if handlers and jax_support._jax_ffi is None:
        pytest.skip("this build has no FFI handlers")
    completed = run_python("-c", ("" if handlers else WITHOUT_HANDLERS) + IMPORT_TWICE)
    assert completed.returncode == 0, completed.stderr
    *warnings_given, route = completed.stdout.strip().split("\n")
    if handlers:
        assert (warnings_given, route) == ([], "ffi")
        return
    assert route == "callback" and len(warnings_given) == 1, completed.stdout
    category, filename, line, message = warnings_given[0].split("|")
    # Attributed to the line that imports the module, in the child's script.
    assert (category, filename, line) == ("CallbackRouteWarning", "<string>", str(WITHOUT_HANDLERS.count("\n") + 5))
    assert "kestrine_harmonics._jax_ffi" in message and "jax.pure_callback" in message
    assert message.endswith("KESTRINE_JAX_FFI=ON pip install --force-reinstall '.[jax]'")


def test_the_guides_example_runs_as_written(tmp_path):
    example = documented_example("guides/jax.md", "## The example")
    completed = run_python("-W", "error::UserWarning", "-c", example, folder=tmp_path)
    assert completed.returncode == 0, completed.stderr
    found = re.fullmatch(r"\|a\| (\S+) m/s\^2, trace J (\S+) 1/s\^2, radial a (\S+) m/s\^2\n", completed.stdout)
    assert found, completed.stdout
    magnitude, trace, radial = map(float, found.groups())
    # About 8.66 m/s^2 at 400 km, nearly all of it radial and inward; the potential is
    # harmonic outside the body, so the Jacobian's trace is zero but for rounding.
    assert 8.6 < magnitude < 8.7 and -8.7 < radial < -8.6 and abs(trace) < 1e-18


@pytest.mark.skipif(jax_support._jax_ffi is None, reason="this build has no FFI handlers")
@pytest.mark.parametrize("released", [True, False], ids=["released-key", "never-registered-key"])
def test_the_handlers_refuse_a_model_key_that_names_no_model(field, released):
    jax_support._register_ffi_targets()
    key = jax_support._jax_ffi.register(jax_support.compiled_model(field, 4, 4)) if released else 12345
    if released:
        jax_support._jax_ffi.release(key)
    call = jax.ffi.ffi_call("kestrine_acceleration", jax.ShapeDtypeStruct((1, 3), np.float64))
    with pytest.raises(Exception, match="calls a kestrine_harmonics model that no longer exists in this process"):
        np.asarray(call(np.full((1, 3), 2.0), model=np.uint64(key), total=True, threads=np.int32(1)))


@pytest.mark.parametrize("route", ROUTES)
def test_a_program_holds_its_model_so_jax_export_refuses_it(field, route):
    from jax import export

    gravity = jax_support.JaxGravity(field, route=route)
    unchecked = [export.DisabledSafetyCheck.custom_call(target) for target in jax_support._FFI_TARGETS]
    with pytest.raises(NotImplementedError, match="serialization of host_callbacks"):
        export.export(jax.jit(gravity.acceleration), disabled_checks=unchecked)(positions_for(field, "si", count=2))
