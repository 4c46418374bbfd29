"""Every object that holds a compiled model keeps it alive, whatever else is dropped.

Each holder is made from a field that nothing else refers to; every other reference is
dropped, the garbage collected and models of other fields made (so that freed memory is
reused), and the holder is called again: its numbers are the bits it gave before.
"""

import gc
import importlib.util

import numpy as np
import pytest

from support import TOOLKIT_ABSENT, TOOLKIT_PYTHON, bits, random_coefficients, random_gravity_field, random_positions

_kernel = pytest.importorskip("kestrine_harmonics._kernel")

DEGREE = 12
POSITIONS = random_positions(4, seed=5, radius=random_gravity_field(2, 0).radius)


def missing(package):
    return pytest.mark.skipif(importlib.util.find_spec(package) is None, reason=f"{package} is not installed")


def jax_compiled(function_of_gravity, route):
    """The compiled executable of ``function_of_gravity(JaxGravity(field, route=route))``."""

    def make(field):
        import jax

        jax.config.update("jax_enable_x64", True)
        from kestrine_harmonics import jax_support

        if route == "ffi" and jax_support._jax_ffi is None:
            pytest.skip("this build has no FFI handlers")
        r = jax.numpy.asarray(POSITIONS)
        compiled = jax.jit(function_of_gravity(jax_support.JaxGravity(field, route=route))).lower(r).compile()
        return lambda: np.asarray(compiled(r))

    return make


def jax_lowered(field):
    import jax

    jax.config.update("jax_enable_x64", True)
    from kestrine_harmonics import jax_support

    r = jax.numpy.asarray(POSITIONS)
    lowered = jax.jit(jax_support.JaxGravity(field).potential).lower(r)
    return lambda: np.asarray(lowered.compile()(r))


def casadi_outer(field):
    """A casadi.Function built on the package's, which alone is dropped."""
    import casadi

    from kestrine_harmonics import casadi_support

    x = casadi.MX.sym("x", 3, len(POSITIONS))
    a = casadi_support.acceleration(field, columns=len(POSITIONS))(x)
    outer = casadi.Function("outer", [x], [2.0 * a, casadi.jacobian(a, x)])
    return lambda: np.concatenate([np.asarray(value).ravel() for value in outer(POSITIONS.T)])


def gravity_method(field):
    jacobian = field.gravity().jacobian
    return lambda: jacobian(POSITIONS)


def toolkit_method(field):
    """The SI toolkit function's method: the toolkit function owns a copy of its model."""
    acceleration = field.si_acceleration().acceleration
    return lambda: np.stack([acceleration(r) for r in POSITIONS])


def point_method(field):
    from kestrine_harmonics.point import point_gravity

    acceleration = point_gravity(field).acceleration
    return lambda: np.stack([acceleration(r) for r in POSITIONS])


def orbit_method(rotation):
    def make(field):
        from kestrine_harmonics.frames import UniformRotation
        from kestrine_harmonics.propagation import OrbitDynamics

        variational = OrbitDynamics(field, rotation(UniformRotation(7.292115e-5))).variational
        states = np.hstack([POSITIONS, POSITIONS[::-1] * 1e-3, np.ones((len(POSITIONS), 36))])
        return lambda: np.stack([variational(10.0, y) for y in states])

    return make


class MatrixOnly:
    """A rotation known by its matrix(t) alone: the right-hand sides in Python."""

    def __init__(self, rotation):
        self.matrix = rotation.matrix


def dask_lazy(field):
    import dask.array as da

    from kestrine_harmonics import dask_support

    lazy = dask_support.jacobian(field, da.from_array(POSITIONS, chunks=(2, 3)))
    return lambda: lazy.compute(scheduler="synchronous")


HOLDERS = [
    pytest.param(jax_compiled(lambda g: g.acceleration, "ffi"), id="jax-ffi-compiled", marks=missing("jax")),
    pytest.param(jax_compiled(lambda g: g.jacobian, "ffi"), id="jax-ffi-compiled-jacobian", marks=missing("jax")),
    pytest.param(
        jax_compiled(lambda g: __import__("jax").jacfwd(g.jacobian), "ffi"),
        id="jax-ffi-compiled-third-derivatives",
        marks=missing("jax"),
    ),
    pytest.param(jax_lowered, id="jax-ffi-lowered", marks=missing("jax")),
    pytest.param(jax_compiled(lambda g: g.acceleration, "callback"), id="jax-callback-compiled", marks=missing("jax")),
    pytest.param(casadi_outer, id="casadi-outer-function", marks=missing("casadi")),
    pytest.param(gravity_method, id="harmonic-gravity-method"),
    pytest.param(
        toolkit_method, id="toolkit-si-acceleration-method", marks=pytest.mark.skipif(not TOOLKIT_PYTHON, reason=TOOLKIT_ABSENT)
    ),
    pytest.param(point_method, id="point-gravity-method"),
    pytest.param(orbit_method(lambda rotation: rotation), id="orbit-right-hand-side"),
    pytest.param(orbit_method(MatrixOnly), id="orbit-right-hand-side-in-python"),
    pytest.param(dask_lazy, id="dask-lazy-array", marks=missing("dask")),
]


@pytest.mark.parametrize("make", HOLDERS)
def test_a_holder_keeps_its_model_when_everything_else_is_dropped(make):
    call = make(random_gravity_field(DEGREE, seed=1))
    before = bits(call())
    gc.collect()
    others = [_kernel.Harmonics(*random_coefficients(DEGREE, seed), DEGREE, DEGREE) for seed in range(2, 8)]
    assert np.array_equal(bits(call()), before), f"after {len(others)} other models were made"
