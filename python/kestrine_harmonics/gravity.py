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
:func:`compiled_model`, the package's one cache of them.
"""

import weakref

import numpy as np

from . import checks, units
from ._docstrings import documented

# What each of the kernel's evaluations returns, in its order.
KERNEL_RESULTS = {
    "potential": ("potential",),
    "acceleration": ("acceleration",),
    "jacobian": ("jacobian",),
    "potential_acceleration_jacobian": ("potential", "acceleration", "jacobian"),
    "adjoint": ("adjoint_gradient", "adjoint_hessian"),
}

# field -> {(degree, order): compiled model}: the package's one cache. Fields are
# immutable, so a model once built and checked serves every later call; the entry goes
# with the field.
_models = weakref.WeakKeyDictionary()


def compiled_model(field, degree, order):
    """The compiled kernel model of ``field`` truncated at (degree, order), checked once.

    Parameters
    ----------
    field : GravityField
        The field.
    degree, order : int
        The truncation, already checked.

    Returns
    -------
    kestrine_harmonics._kernel.Harmonics
    """
    by_truncation = _models.setdefault(field, {})
    model = by_truncation.get((degree, order))
    if model is None:
        checks.coefficients(field.C, field.S)
        from . import _kernel

        model = _kernel.Harmonics(field.C, field.S, degree, order)
        by_truncation[(degree, order)] = model
    return model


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
}


def _method(evaluation, index, summary, name=None):
    """HarmonicGravity's method ``name`` (``evaluation`` by default): the kernel's
    ``evaluation``, its result ``index`` (or all of them for None)."""
    name = name or evaluation

    def pick(results):
        return results if index is None else results[index]

    if evaluation == "adjoint":

        def method(self, positions, multipliers, units="si", threads=1, nan_policy="raise"):
            return pick(self._evaluate(evaluation, positions, multipliers, units, threads, nan_policy))

        parameters = "{adjoint_evaluation}"
    else:

        def method(self, positions, units="si", threads=1, nan_policy="raise"):
            return pick(self._evaluate(evaluation, positions, None, units, threads, nan_policy))

        parameters = "{evaluation}"
    return documented(method, f"HarmonicGravity.{name}", summary, parameters, RETURNS[name])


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

    def __init__(self, field, degree=None, order=None, total=True):
        self.field = field
        self.degree, self.order = checks.truncation(field.max_degree, degree, order)
        self.total = checks.flag(total, "total")
        self._model = compiled_model(field, self.degree, self.order)
        self._units_suspicion = checks.units_suspicion(field.gm, field.radius)

    def __reduce__(self):
        return (HarmonicGravity, (self.field, self.degree, self.order, self.total))

    def __repr__(self):
        kind = "total" if self.total else "perturbing"
        return f"<HarmonicGravity {self.field.name} degree {self.degree} order {self.order}, {kind}>"

    potential = _method("potential", 0, "The potential U (+GM/r for the central term).")
    acceleration = _method("acceleration", 0, "The acceleration a = grad U, body-fixed.")
    jacobian = _method("jacobian", 0, "The Jacobian J = da/dr, row = acceleration component.")
    potential_acceleration_jacobian = _method(
        "potential_acceleration_jacobian",
        None,
        "U, a and J from one evaluation per position (U may differ from\n"
        ":meth:`potential`'s in the last bit: it comes from the second-order evaluation).",
    )
    adjoint_gradient = _method(
        "adjoint", 0, "The adjoint gradient g = J^T l, one multiplier vector l per position.", "adjoint_gradient"
    )
    adjoint_hessian = _method(
        "adjoint",
        1,
        "The adjoint Hessian H = d^2 (l . a) / dr^2, one multiplier vector l per position.",
        "adjoint_hessian",
    )
    adjoint = _method("adjoint", None, "The adjoint gradient and Hessian from one evaluation per position.")

    def _evaluate(self, evaluation, positions, multipliers, units_name, threads, nan_policy):
        """The results of the kernel's ``evaluation`` (a tuple, in the order of
        :data:`KERNEL_RESULTS`), each in the units asked for and shaped for the positions."""
        given, single = checks.positions(positions)
        si = units.checked_units(units_name)
        threads = checks.thread_count(threads)
        propagate = checks.propagates_nan(nan_policy)
        rows = self._in_field_units(given, si)
        arguments = [rows]
        if multipliers is not None:
            arguments.append(checks.multipliers(multipliers, given, single))
        checks.inside_body(rows, self.field.radius, units_checked=si)
        # With nan_policy="propagate" the rows that are not finite stay out of the kernel's
        # batch; the others give the bits they give in any batch.
        evaluated = checks.finite_rows(rows) if propagate else None
        if evaluated is not None:
            arguments = [values[evaluated] for values in arguments]
        try:
            results = getattr(self._model, evaluation)(*arguments, threads=threads, total=self.total)
        except ValueError:
            checks.refused_position(rows, given, evaluated)
            raise
        if not isinstance(results, tuple):
            results = (results,)
        return tuple(
            self._result(quantity, values, single, si, evaluated)
            for quantity, values in zip(KERNEL_RESULTS[evaluation], results)
        )

    def _in_field_units(self, rows, si):
        """(k, 3) positions in reference radii, with the warnings that SI positions get."""
        if not si:
            return rows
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
