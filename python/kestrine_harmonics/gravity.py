"""A field's potential, acceleration and derivatives over numpy arrays of positions.

Body-fixed positions go in, as one (3,) position or a (k, 3) array of them; the results
are total (the central term GM/r and the harmonic terms of degree 2 up to the truncation,
``total=True``, the default) or perturbing (the harmonic terms alone, ``total=False``).
Degree 1 is left out in both (it vanishes in a frame centred on the body's mass).

``units="si"`` (the default) takes metres and gives SI units, ``units="field"`` takes
reference radii and gives field units (GM = 1, R = 1); :mod:`kestrine_harmonics.units`
has the factors between them. The harmonic terms come from the compiled kernel and are,
in field units, the toolkit function's numbers bit for bit; their SI values are the same
products as :class:`~kestrine_harmonics.SIAcceleration`'s. The central term is added in
the same compiled pass (J and H stay exactly symmetric).

Every caller of the compiled kernel, :mod:`kestrine_harmonics._kernel`, gets its model from
:func:`kestrine_harmonics.evaluation.compiled_model`, out of the package's one cache, and
every evaluation of a field its HarmonicGravity from :func:`field_gravity`, out of the same.
"""

from __future__ import annotations

import math
from typing import TYPE_CHECKING

import numpy as np

from . import checks, units
from .evaluation import CALL, DEFAULTS, Evaluation, cached, compiled_model, evaluation_function, found, point_evaluator

if TYPE_CHECKING:
    from .field import GravityField

# What each of the kernel's evaluations returns, in its order.
KERNEL_RESULTS = {
    "potential": ("potential",),
    "acceleration": ("acceleration",),
    "jacobian": ("jacobian",),
    "potential_acceleration_jacobian": ("potential", "acceleration", "jacobian"),
    "adjoint": ("adjoint_gradient", "adjoint_hessian"),
    "third_derivatives": ("third_derivatives",),
}
# Each evaluation method: the kernel's evaluation it reads and which of its results it
# returns (None: all of them).
METHODS = {
    "potential": ("potential", 0),
    "acceleration": ("acceleration", 0),
    "jacobian": ("jacobian", 0),
    "potential_acceleration_jacobian": ("potential_acceleration_jacobian", None),
    "adjoint_gradient": ("adjoint", 0),
    "adjoint_hessian": ("adjoint", 1),
    "adjoint": ("adjoint", None),
    "third_derivatives": ("third_derivatives", 0),
}
# The methods that the compiled one-position evaluator gives the bits of: which of its fast
# methods, and what turns its result into the batch path's type (the potential of one
# position is a numpy float there).
ONE_POSITION = {"potential": (0, np.float64), "acceleration": (1, None)}
_FLOAT64 = np.dtype(np.float64)
# The default call settings, recognised by identity: an equal value of another type (1.0
# threads, a numpy string) goes the checked way.
_SI, _ONE_THREAD, _RAISE = (DEFAULTS[option] for option in CALL)


# The Returns section of each evaluation method, for HarmonicGravity's and GravityField's.
RETURNS = {
    "potential": "float or numpy.ndarray\n    U, m^2/s^2 (or GM/R): a number, or shape (k,).",
    "acceleration": "numpy.ndarray\n    a, m/s^2 (or GM/R^2): shape (3,) or (k, 3).",
    "jacobian": "numpy.ndarray\n    J, 1/s^2 (or GM/R^3): shape (3, 3) or (k, 3, 3).",
    "potential_acceleration_jacobian": "tuple of numpy.ndarray\n"
    "    (U, a, J), as :meth:`potential`, :meth:`acceleration` and :meth:`jacobian`.",
    "adjoint_gradient": "numpy.ndarray\n    g, 1/s^2 (or GM/R^3) per unit of l: shape (3,) or (k, 3).",
    "adjoint_hessian": "numpy.ndarray\n    H, 1/(m s^2) (or GM/R^4) per unit of l: shape (3, 3) or (k, 3, 3).",
    "adjoint": "tuple of numpy.ndarray\n    (g, H), as :meth:`adjoint_gradient` and :meth:`adjoint_hessian`.",
    "third_derivatives": "numpy.ndarray\n    T, 1/(m s^2) (or GM/R^4): shape (3, 3, 3) or (k, 3, 3, 3),\n"
    "    T[..., j, m, q] = d^3 U / dr_j dr_m dr_q = d^2 a_j / dr_m dr_q, the numbers of\n"
    "    :meth:`adjoint_hessian` for the multipliers l = e_j.",
}


def takes_multipliers(name):
    """Whether the evaluation method ``name`` takes one multiplier vector per position."""
    return METHODS[name][0] == "adjoint"


def method_call(name):
    """What evaluates the method ``name`` of a HarmonicGravity: ``call(gravity, positions,
    multipliers, units, threads, nan_policy)``.

    One (3,) float64 position with the default units, threads and NaN policy goes to the
    compiled one-position evaluator where it gives the method's bits (:data:`ONE_POSITION`):
    the settings are those the HarmonicGravity was made with, checked then.
    """
    evaluation, index = METHODS[name]
    fast, as_result = ONE_POSITION.get(name, (None, None))

    def call(gravity, positions, multipliers, units_name, threads, nan_policy):
        if (
            fast is not None
            and positions.__class__ is np.ndarray
            and positions.shape == (3,)
            and positions.dtype is _FLOAT64
            and units_name is _SI
            and threads is _ONE_THREAD
            and nan_policy is _RAISE
        ):
            value = gravity._one_position(fast, positions)
            if value is not None:
                return value if as_result is None else as_result(value)
        results = gravity._evaluate(evaluation, positions, multipliers, units_name, threads, nan_policy)
        return results if index is None else results[index]

    return call


def _method(name, summary):
    """HarmonicGravity's method ``name``."""
    arguments, parameters = ("self", "positions", None), "{evaluation}"
    if takes_multipliers(name):
        arguments, parameters = ("self", "positions", "multipliers"), "{adjoint_evaluation}"
    qualname = f"HarmonicGravity.{name}"
    return evaluation_function(qualname, arguments, method_call(name), summary, parameters, RETURNS[name], CALL)


def field_gravity(field, degree=None, order=None, total=True):
    """The HarmonicGravity of ``field`` for this truncation and kind, made once per field.

    Parameters
    ----------
    field : GravityField
        The field.
    degree, order, total
        As :class:`HarmonicGravity` takes them, checked the first time they are given.

    Returns
    -------
    HarmonicGravity
        The same object for the same settings, from any thread.
    """
    # The settings as given are a key of their own where their types are those the checks
    # keep: True and 1 are equal keys, but only one of them is a bool.
    as_given = None
    if degree.__class__ in _PLAIN_DEGREE and order.__class__ in _PLAIN_DEGREE and total.__class__ is bool:
        as_given = ("gravity as given", degree, order, total)
        gravity = found(field, as_given)
        if gravity is not None:
            return gravity
    gravity = gravity_for(field, Evaluation.checked(field, degree, order, total))
    return gravity if as_given is None else cached(field, as_given, lambda: gravity)


def gravity_for(field, settings):
    """The HarmonicGravity of ``field`` for the truncation and ``total`` of checked
    ``settings``, made once per field.

    Parameters
    ----------
    field : GravityField
        The field.
    settings : Evaluation
        Checked settings; their call settings are left to each call.

    Returns
    -------
    HarmonicGravity
    """
    truncation = Evaluation(settings.degree, settings.order, settings.total)
    return cached(field, ("gravity", truncation), lambda: HarmonicGravity.of(field, truncation))


_PLAIN_DEGREE = (int, type(None))


class HarmonicGravity:
    """The gravity of ``field`` truncated at ``degree`` and ``order``, over arrays.

    Every method takes ``units`` ("si", the default, or "field"), ``threads`` (1 by
    default; 0 for every usable CPU) and ``nan_policy`` ("raise", the default, or "propagate":
    NaN results for the positions that are not finite), and returns arrays with the
    leading (k,) of the positions, or none for one (3,) position. Pickles by value: the field and the
    settings travel, the compiled model is rebuilt.

    Parameters
    ----------
    field : GravityField
        The field.
    degree : int, optional
        The highest degree, 2 to the field's maximum (the default).
    order : int, optional
        The highest order, 0 to ``degree`` (the default).
    total : bool, optional
        True (the default) for GM/r plus the harmonic terms of degree 2..``degree``,
        order 0..min(n, ``order``); False for the harmonic terms alone.
    """

    def __init__(self, field: GravityField, degree: int | None = None, order: int | None = None, total: bool = True) -> None:
        self._prepare(field, Evaluation.checked(field, degree, order, total))

    @classmethod
    def of(cls, field: GravityField, settings: Evaluation) -> HarmonicGravity:
        """The HarmonicGravity of ``field`` for settings already checked.

        Parameters
        ----------
        field : GravityField
            The field.
        settings : Evaluation
            Its truncation and ``total``, with the default call settings (those of a
            call are given to it).

        Returns
        -------
        HarmonicGravity
        """
        gravity = cls.__new__(cls)
        gravity._prepare(field, settings)
        return gravity

    def _prepare(self, field, settings):
        """Hold ``field`` and ``settings`` (default call settings) and what is built from them."""
        self._field = field
        self._settings = settings
        self._model = compiled_model(field, settings.degree, settings.order)
        self._units_suspicion = checks.units_suspicion(field.gm, field.radius)
        self._one_position_methods = point_evaluator(field, settings).fast_methods()

    @property
    def field(self) -> GravityField:
        """The field."""
        return self._field

    @property
    def degree(self) -> int:
        """The highest degree."""
        return self._settings.degree

    @property
    def order(self) -> int:
        """The highest order."""
        return self._settings.order

    @property
    def total(self) -> bool:
        """Whether GM/r is added to the harmonic terms."""
        return self._settings.total

    def __reduce__(self):
        return (HarmonicGravity, (self.field, self.degree, self.order, self.total))

    def __repr__(self):
        kind = "total" if self.total else "perturbing"
        return f"<HarmonicGravity {self.field.name} degree {self.degree} order {self.order}, {kind}>"

    potential = _method("potential", "The potential U (+GM/r for the central term).")
    acceleration = _method("acceleration", "The acceleration a = grad U, body-fixed.")
    jacobian = _method("jacobian", "The Jacobian J = da/dr, row = acceleration component.")
    potential_acceleration_jacobian = _method(
        "potential_acceleration_jacobian",
        "U, a and J from one evaluation per position (U may differ from\n"
        ":meth:`potential`'s in the last bit: it comes from the second-order evaluation).",
    )
    adjoint_gradient = _method("adjoint_gradient", "The adjoint gradient g = J^T l, one multiplier vector l per position.")
    adjoint_hessian = _method(
        "adjoint_hessian", "The adjoint Hessian H = d^2 (l . a) / dr^2, one multiplier vector l per position."
    )
    adjoint = _method("adjoint", "The adjoint gradient and Hessian from one evaluation per position.")
    third_derivatives = _method(
        "third_derivatives", "The third derivatives of U, all 27 of a position from one evaluation of it."
    )

    def _one_position(self, fast, position):
        """The result of the one-position evaluator's method ``fast`` at the (3,) float64
        ``position`` in metres, with the warnings of :meth:`_evaluate`; None where the
        kernel refuses the position, for :meth:`_evaluate` to name it."""
        radius = self._field.radius
        x, y, z = position.tolist()
        x, y, z = x / radius, y / radius, z / radius
        squared = x * x + y * y + z * z
        if not 0.0 < squared < math.inf:
            return None
        try:
            value = self._one_position_methods[fast](position)
        except ValueError:
            return None
        # After the evaluation, so that a refused position is warned about once, by
        # _evaluate; the same warnings in the same order.
        if self._units_suspicion:
            checks.warn(self._units_suspicion, checks.UnitsWarning)
        if squared < checks.UNWARNED_SQUARED_RADIUS:
            checks.inner_positions(squared, radius)
            checks.inside_body(squared, radius, units_checked=True, field=self._field)
        return value

    def _evaluate(self, evaluation, positions, multipliers, units_name, threads, nan_policy):
        """The results of the kernel's ``evaluation`` (a tuple, in the order of
        :data:`KERNEL_RESULTS`), each in the units asked for and shaped for the positions."""
        given, single = checks.positions(positions)
        settings = self._settings.called(units_name, threads, nan_policy)
        rows, squared = self._in_field_units(given, settings.si)
        arguments = [rows]
        if multipliers is not None:
            arguments.append(checks.multipliers(multipliers, given, single))
        checks.inside_body(squared, self.field.radius, units_checked=settings.si, field=self._field)
        # With nan_policy="propagate" the rows that are not finite stay out of the kernel's
        # batch; the others give the bits they give in any batch.
        evaluated = checks.finite_rows(rows) if settings.propagates_nan else None
        if evaluated is not None:
            arguments = [values[evaluated] for values in arguments]
        try:
            results = getattr(self._model, evaluation)(*arguments, threads=settings.threads, total=settings.total)
        except ValueError:
            checks.refused_position(rows, given, evaluated)
            raise
        if not isinstance(results, tuple):
            results = (results,)
        return tuple(
            self._result(quantity, values, single, settings.si, evaluated)
            for quantity, values in zip(KERNEL_RESULTS[evaluation], results)
        )

    def _in_field_units(self, rows, si):
        """(k, 3) positions in reference radii and their squared radii, with the warnings
        that SI positions get."""
        if not si:
            return rows, checks.squared_radii(rows)
        if self._units_suspicion:
            checks.warn(self._units_suspicion, checks.UnitsWarning)
        return units.in_radii(rows, self.field.radius)

    def _result(self, quantity, values, single, si, evaluated):
        if si:
            values = units.si_factor(quantity, self.field.gm, self.field.radius) * values
        if evaluated is not None:
            every_row = np.full(evaluated.shape + values.shape[1:], np.nan)
            every_row[evaluated] = values
            values = every_row
        return values[0] if single else values
