"""A field's potential, acceleration and Jacobian as JAX functions, with exact derivatives.

:class:`JaxGravity` (or the functions :func:`potential`, :func:`acceleration` and
:func:`jacobian`, which keep one per field and settings) maps body-fixed positions, a
``jax`` array of shape (3,) or (k, 3), to the results of :class:`HarmonicGravity` with
the same units and shapes. The functions work under ``jax.jit`` and ``jax.vmap`` (a
batch goes to the compiled kernel in one call, not row by row), and differentiate by the
kernel's own derivatives, never by differentiating the recursion::

    jax.config.update("jax_enable_x64", True)
    gravity = jax_support.JaxGravity(kestrine_harmonics.bundled_egm96())
    a = jax.jit(jax.vmap(gravity.acceleration))(positions)          # (k, 3)
    J = jax.jit(jax.jacfwd(gravity.acceleration))(position)         # (3, 3)

- ``grad(potential)`` is the acceleration, and ``jacfwd``/``jacrev`` of the acceleration
  are the kernel's Jacobian, bit for bit (they read the kernel's numbers out; only a
  Jacobian element that is a zero may come out with the other sign);
- one level more (``jacfwd``/``jacrev`` of the Jacobian, Hessian-vector products, ``jvp``
  of ``jacfwd``) uses the kernel's third derivatives, all 27 of a position from one
  evaluation (:meth:`HarmonicGravity.third_derivatives`): with T[j, k, l] =
  d^3 U / dx_j dx_k dx_l, the slice T[:, :, l] is the adjoint Hessian for the multiplier
  e_l (:meth:`HarmonicGravity.adjoint_hessian`), so ``jacfwd(jacobian)`` is those slices
  bit for bit and a contraction T[:, :, v] with any other v is formed from them (to a
  few units in the last place of the adjoint Hessian for v). Fourth derivatives are not
  available and asking for them raises.

The kernel is called through XLA's FFI (the module ``kestrine_harmonics._jax_ffi``, built
where the build found jaxlib's headers); where that module is absent, through
``jax.pure_callback`` to the numpy binding, with the same numbers and a host round trip
per call. :data:`ROUTE` says which one this installation takes. Either way a compiled
program holds the model it calls, so it outlives its field and :class:`JaxGravity`, and
for the same reason ``jax.export`` refuses it (JAX exports no program that holds Python
objects); trace it again in the process that runs it.

Everything is float64: JAX computes in float32 unless ``jax_enable_x64`` is set, and this
module refuses to run without it (it does not change a global setting behind its
user's back). Shapes, degrees and units are checked when a function is made or traced,
before any native call. The units warning of :mod:`kestrine_harmonics.checks` for a field
in kilometres is given when a :class:`JaxGravity` is made; positions are traced values,
so the warning for positions inside a tenth of the radius is not given here.

JAX is an optional dependency (extra ``[jax]``); this module alone imports it.
"""

from __future__ import annotations

import functools
import importlib
import warnings
from typing import TYPE_CHECKING

import numpy as np

from . import checks
from ._docstrings import shared_parameters
from .evaluation import TRUNCATION, Evaluation, cached, compiled_model, evaluation_function
from .units import si_factor

if TYPE_CHECKING:
    from .field import GravityField

try:
    import jax
    import jax.numpy as jnp
    from jax.core import ShapedArray
    from jax.extend.core import Primitive
    from jax.interpreters import batching, mlir
except ImportError as error:  # pragma: no cover - exercised in a fresh interpreter
    raise ImportError(
        "kestrine_harmonics.jax_support needs JAX: install it with pip install 'kestrine-harmonics-native[jax]'"
    ) from error


class CallbackRouteWarning(UserWarning):
    """This installation has no FFI handlers: JAX reaches the kernel through a host callback.

    Given once, when :mod:`kestrine_harmonics.jax_support` is imported from a build made
    without XLA's FFI headers (a source build whose build environment had no jaxlib); the
    message names the command that builds the handlers. The numbers are the same on
    either route; a host callback costs 40 to 130 us more per call.
    """


# A build without the handlers (no jaxlib when it was configured) takes the host callback,
# and says so; handlers that are built but refuse to load (a KESTRINE_SIMD they cannot
# run) say why, as _kernel does.
try:
    _jax_ffi = importlib.import_module(f"{__package__}._jax_ffi")
except ModuleNotFoundError as error:
    if error.name != f"{__package__}._jax_ffi":
        raise
    _jax_ffi = None
    warnings.warn(
        "kestrine_harmonics was built without XLA's FFI handlers (kestrine_harmonics._jax_ffi): JAX calls its kernel"
        " through jax.pure_callback, 45-150 us per call against 4-15 us. To build them, install again from the"
        " package's source folder with: KESTRINE_JAX_FFI=ON pip install --force-reinstall '.[jax]'",
        CallbackRouteWarning,
        stacklevel=2,
    )

ROUTE = "ffi" if _jax_ffi is not None else "callback"
ROUTES = ("ffi", "callback")
_registered = False


def _public(name, summary, parameters, returns):
    """The module's function ``name``: :class:`JaxGravity`'s, for the settings given."""

    def call(field, positions, degree, order, total, units, threads):
        return getattr(prepared(field, degree, order, total, units, threads), name)(positions)

    options = TRUNCATION + ("units", "threads")
    return evaluation_function(name, ("field", "positions"), call, summary, parameters, returns, options)


_AS_FOR_POTENTIAL = "field, positions, degree, order, total, units, threads\n    As for :func:`potential`."
potential = _public(
    "potential",
    "U at body-fixed positions, as a JAX function of them.",
    """field : GravityField
    The field.
positions : jax.Array or array_like, shape (3,) or (k, 3)
    Body-fixed positions, in m (``units="si"``) or reference radii (``"field"``).
{jax_settings}
threads : int
    Threads of the kernel per call (0 for every usable CPU).""",
    "jax.Array, shape () or (k,)\n    The potential, in m^2/s^2 (or GM/R).",
)
acceleration = _public(
    "acceleration",
    "a = grad U at body-fixed positions, as a JAX function of them.",
    _AS_FOR_POTENTIAL,
    "jax.Array, shape (3,) or (k, 3)\n    The acceleration, body-fixed, in m/s^2 (or GM/R^2).",
)
jacobian = _public(
    "jacobian",
    "J = da/dr at body-fixed positions, as a JAX function of them.",
    _AS_FOR_POTENTIAL,
    "jax.Array, shape (3, 3) or (k, 3, 3)\n    J[..., j, k] = d a_j / d r_k, in 1/s^2 (or GM/R^3).",
)


def prepared(
    field: GravityField,
    degree: int | None = None,
    order: int | None = None,
    total: bool = True,
    units: str = "si",
    threads: int = 1,
) -> JaxGravity:
    """The :class:`JaxGravity` of ``field`` with these settings, made once per field.

    Parameters
    ----------
    field, degree, order, total, units, threads
        As for :func:`potential`.

    Returns
    -------
    JaxGravity
        The prepared functions (kept in the field's cache, like :meth:`GravityField.gravity`).
    """
    _require_x64()
    settings = Evaluation.checked(field, degree, order, total, units, threads)
    return cached(field, ("jax", settings), lambda: JaxGravity.of(field, settings))


def _jax_method(name, summary, shape, result):
    """JaxGravity's method ``name``: its differentiable function of the positions."""

    def call(gravity, positions):
        return getattr(gravity, f"_{name}")(_positions(positions))

    parameters = "positions : jax.Array or array_like, shape (3,) or (k, 3)\n    Body-fixed positions."
    returns = f"jax.Array, shape {shape}\n    {result}"
    return evaluation_function(f"JaxGravity.{name}", ("self", "positions"), call, summary, parameters, returns)


@shared_parameters
class JaxGravity:
    """A field's potential, acceleration and Jacobian as JAX functions of positions.

    Parameters
    ----------
    field : GravityField
        The field.
    {jax_settings}
    threads : int
        Threads of the kernel per call (1 by default; 0 for every usable CPU).
    route : {"ffi", "callback"}, optional
        How the kernel is called; :data:`ROUTE` (the FFI where it was built) by default.

    Notes
    -----
    The methods take a (3,) or (k, 3) array and return what :class:`HarmonicGravity`'s
    methods of the same names return, as JAX arrays. Each holds the compiled model it
    calls, which lives as long as this object and every function traced, lowered or
    compiled from it (the FFI route's programs keep the model among their keep-alive
    objects, the callback route's keep their callbacks, which hold it).
    """

    def __init__(
        self,
        field: GravityField,
        degree: int | None = None,
        order: int | None = None,
        total: bool = True,
        units: str = "si",
        threads: int = 1,
        route: str | None = None,
    ) -> None:
        _require_x64()
        self._prepare(field, Evaluation.checked(field, degree, order, total, units, threads), route)

    @classmethod
    def of(cls, field: GravityField, settings: Evaluation, route: str | None = None) -> JaxGravity:
        """The JaxGravity of ``field`` for settings already checked.

        Parameters
        ----------
        field : GravityField
            The field.
        settings : Evaluation
            Its truncation, ``total``, units and threads.
        route : {"ffi", "callback"}, optional
            As :class:`JaxGravity` takes it.

        Returns
        -------
        JaxGravity
        """
        gravity = cls.__new__(cls)
        gravity._prepare(field, settings, route)
        return gravity

    def _prepare(self, field, settings, route):
        self.field = field
        self.degree, self.order, self.total = settings.degree, settings.order, settings.total
        self.units, self.threads = settings.units, settings.threads
        self.route = ROUTE if route is None else route
        if self.route not in ROUTES:
            raise ValueError(f"route must be one of {', '.join(map(repr, ROUTES))}, not {route!r}")
        if self.route == "ffi" and _jax_ffi is None:
            raise ValueError("route 'ffi' needs kestrine_harmonics._jax_ffi, which this build lacks (no jaxlib found)")
        if settings.si:
            checks.warn_of_kilometres(field.gm, field.radius)
        self._model = compiled_model(field, self.degree, self.order)
        kernel = (_FfiKernel if self.route == "ffi" else _CallbackKernel)(self._model, self.total, self.threads)
        self._potential, self._acceleration, self._jacobian = _differentiable(kernel, self._scaling())

    def __repr__(self):
        kind = "total" if self.total else "perturbing"
        return (
            f"<JaxGravity {self.field.name} degree {self.degree} order {self.order}, {kind},"
            f" {self.units} units, by {self.route}>"
        )

    potential = _jax_method("potential", "U at body-fixed positions.", "() or (k,)", "The potential.")
    acceleration = _jax_method(
        "acceleration", "a = grad U at body-fixed positions.", "(3,) or (k, 3)", "The acceleration, body-fixed."
    )
    jacobian = _jax_method(
        "jacobian", "J = da/dr at body-fixed positions, row = acceleration component.", "(3, 3) or (k, 3, 3)", "The Jacobian."
    )

    def _scaling(self):
        """(radius, factors): positions are divided by the radius and the results of
        order p (U: 1, a: 2, J: 3, T: 4) multiplied by factors[p - 1], the products of
        :class:`HarmonicGravity`; (None, None) for field units."""
        if self.units == "field":
            return None, None
        gm, radius = self.field.gm, self.field.radius
        quantities = ("potential", "acceleration", "jacobian", "third_derivatives")
        return radius, tuple(si_factor(quantity, gm, radius) for quantity in quantities)


def _require_x64():
    if not jax.config.read("jax_enable_x64"):
        raise RuntimeError(
            "kestrine_harmonics.jax_support computes in float64: enable it first with"
            ' jax.config.update("jax_enable_x64", True) (or JAX_ENABLE_X64=1)'
        )


def _positions(positions):
    """positions as a float64 JAX array of shape (3,) or (k, 3), checked by their shape
    and type alone (their values may be traced)."""
    _require_x64()
    array = jnp.asarray(positions)
    # The checks of the numpy path, on a stand-in of the same shape and type that holds
    # no numbers (a broadcast zero).
    checks.positions(np.broadcast_to(np.zeros((), array.dtype), array.shape))
    return array.astype(jnp.float64)


def _differentiable(kernel, scaling):
    """(potential, acceleration, jacobian) of positions, each differentiated by the next
    one's kernel evaluation: dU = a . dr, da = J dr, dJ = T[:, :, dr]."""
    radius, factors = scaling

    def rows(x):
        # XLA turns a division by a constant, or (in jaxlib 0.10) by any scalar broadcast to
        # the rows' shape, into a product with its reciprocal, which rounds differently from
        # numpy's division. A divisor made from the rows themselves, the radius where a
        # coordinate is a number and the coordinate where it is NaN (the quotient is NaN
        # either way), is neither, and the quotient is numpy's.
        return x if radius is None else x / jnp.where(jnp.isnan(x), x, radius)

    def scaled(values, order):
        return values if factors is None else factors[order - 1] * values

    @jax.custom_jvp
    def third(x):
        # The kernel's T[..., l, j, k] = H(e_l)[j, k] as T[..., j, k, l], the derivative of
        # J[..., j, k] along x_l.
        return scaled(jnp.moveaxis(kernel.third_derivatives(rows(x)), -3, -1), 4)

    @third.defjvp
    def _fourth(primals, tangents):
        raise NotImplementedError(
            "fourth derivatives of the field are not available: the kernel's derivatives end"
            " at the contracted third (the derivative of the Jacobian)"
        )

    def with_derivative(evaluate, order, derivative, along):
        """``evaluate`` in the units asked for, its JVP ``derivative`` contracted ``along`` dx."""

        @jax.custom_jvp
        def value(x):
            return scaled(evaluate(rows(x)), order)

        @value.defjvp
        def _value_jvp(primals, tangents):
            (x,), (dx,) = primals, tangents
            return value(x), along(derivative(x), dx)

        return value

    jacobian = with_derivative(kernel.jacobian, 3, third, lambda T, dx: jnp.einsum("...jkl,...l->...jk", T, dx))
    acceleration = with_derivative(kernel.acceleration, 2, jacobian, lambda J, dx: jnp.einsum("...jk,...k->...j", J, dx))
    potential = with_derivative(kernel.potential, 1, acceleration, lambda a, dx: jnp.sum(a * dx, axis=-1))

    return potential, acceleration, jacobian


# The two ways to the compiled kernel. Each maps field-unit rows of any shape (..., 3),
# batched by vmap as they come, to the kernel's results with the same leading shape.


class _FfiKernel:
    """The kernel through the XLA FFI handlers of kestrine_harmonics._jax_ffi.

    The handlers find the model by the key it is registered under. Each call binds
    :data:`_model_call`, whose parameters hold the model itself, so every jaxpr that calls
    the kernel holds it, and whose lowering hands it to the lowered module's keep-alive
    list, so every lowered and compiled program holds it too: the model lives as long as
    anything that can call it.
    """

    def __init__(self, model, total, threads):
        _register_ffi_targets()
        settings = dict(model=_HeldModel(model), total=total, threads=threads)
        self._calls = {
            target: jax.jit(functools.partial(_call_model, target=target, tails=tails, **settings))
            for target, tails in _FFI_TARGETS.items()
        }

    def potential(self, rows):
        return self._calls["kestrine_potential"](rows)[0]

    def acceleration(self, rows):
        return self._calls["kestrine_acceleration"](rows)[0]

    def jacobian(self, rows):
        return self._calls["kestrine_jacobian"](rows)[2]

    def third_derivatives(self, rows):
        return self._calls["kestrine_third_derivatives"](rows)[0]


# Each FFI target and the shapes of its results after the leading shape of the positions.
_FFI_TARGETS = {
    "kestrine_potential": ((),),
    "kestrine_acceleration": ((3,),),
    "kestrine_jacobian": ((), (3,), (3, 3)),
    "kestrine_third_derivatives": ((3, 3, 3),),
}


class _HeldModel:
    """A compiled model as a parameter of :data:`_model_call`, and its key for the
    handlers, valid for as long as this object lives (hashed and compared by identity, as
    one model is one set of coefficients)."""

    __slots__ = ("model", "key", "_release")

    def __init__(self, model):
        self.model = model
        self._release = _jax_ffi.release
        key = _jax_ffi.register(model)
        try:
            self.key = np.uint64(key)
        except BaseException:  # (a MemoryError): the registration is not left behind
            self._release(key)
            raise

    def __del__(self):
        # A model whose registration failed has no key, and nothing to release.
        if hasattr(self, "key"):
            self._release(self.key)

    def __repr__(self):
        return f"<model {int(self.key):#x}>"


def _call_model(rows, **parameters):
    return _model_call.bind(rows, **parameters)


def _model_call_shapes(rows, *, target, tails, model, total, threads):
    leading = rows.shape[:-1]
    return tuple(ShapedArray(leading + tail, jnp.float64) for tail in tails)


def _model_call_rows_first(arguments, axes, **parameters):
    """vmap: the positions' batch axis moved to the front, where the handlers take any
    leading shape, and every result batched along it."""
    (rows,), (axis,) = arguments, axes
    results = _model_call.bind(jnp.moveaxis(rows, axis, 0), **parameters)
    return results, (0,) * len(results)


def _model_call_lowering(context, rows, *, target, tails, model, total, threads):
    context.module_context.add_keepalive(model)
    lowering = jax.ffi.ffi_lowering(target)
    return lowering(context, rows, model=model.key, total=total, threads=np.int32(threads))


_model_call = Primitive("kestrine_model_call")
_model_call.multiple_results = True
_model_call.def_abstract_eval(_model_call_shapes)
batching.primitive_batchers[_model_call] = _model_call_rows_first
mlir.register_lowering(_model_call, _model_call_lowering, platform="cpu")


def _register_ffi_targets():
    global _registered
    if not _registered:
        for name, handler in _jax_ffi.handlers().items():
            jax.ffi.register_ffi_target(name, handler, platform="cpu")
        _registered = True


class _CallbackKernel:
    """The kernel through jax.pure_callback to the numpy binding, for builds without the
    FFI handlers. The calls into kestrine_harmonics._kernel are these four."""

    def __init__(self, model, total, threads):
        self._model, self._total, self._threads = model, total, threads

    def _call(self, evaluate, tails, *arguments):
        def on_host(*arrays):
            leading = arrays[0].shape[:-1]
            flat = [np.ascontiguousarray(array).reshape(-1, 3) for array in arrays]
            return np.asarray(evaluate(*flat)).reshape(leading + tails)

        leading = arguments[0].shape[:-1]
        result = jax.ShapeDtypeStruct(leading + tails, jnp.float64)
        return jax.pure_callback(on_host, result, *arguments, vmap_method="broadcast_all")

    def potential(self, rows):
        return self._call(lambda x: self._model.potential(x, threads=self._threads, total=self._total), (), rows)

    def acceleration(self, rows):
        return self._call(lambda x: self._model.acceleration(x, threads=self._threads, total=self._total), (3,), rows)

    def jacobian(self, rows):
        return self._call(lambda x: self._model.jacobian(x, threads=self._threads, total=self._total), (3, 3), rows)

    def third_derivatives(self, rows):
        return self._call(lambda x: self._model.third_derivatives(x, threads=self._threads, total=self._total), (3, 3, 3), rows)
