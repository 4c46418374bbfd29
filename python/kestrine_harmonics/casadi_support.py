"""A field's potential and acceleration as CasADi functions with the kernel's exact derivatives.

:func:`potential` and :func:`acceleration` return a ``casadi.Function`` of body-fixed
positions, one per column of a 3 x k argument (k = ``columns``, 1 by default), that can be
called on numbers and on ``SX`` and ``MX`` symbols and used in ``casadi.Opti`` and
``nlpsol``. Each function knows its Jacobian, and that Jacobian its own, down to third
derivatives of the potential, all read out of the compiled kernel through the numpy path
(:class:`~kestrine_harmonics.field.GravityField`)::

    U            -> field.potential
    a = dU/dr    -> field.acceleration
    J = da/dr    -> field.jacobian
    dJ/dr        -> field.third_derivatives, one evaluation per position:
                    d J[j, m] / d r_q = d^2 a_j / dr_m dr_q = T[j, m, q] = H(e_j)[m, q]

so an exact Hessian of the Lagrangian (IPOPT's default) needs no finite differences, and
none are allowed (``enable_fd`` off): asking for a fourth derivative is an error. Column i
depends on position i alone, so every Jacobian is block diagonal and declared so.

Why callbacks over the numpy path and not CasADi's external C interface: a call from
Python costs 100 to 200 us in CasADi's own interface whichever function it is, and in an
NLP the field is called once per RK4 stage on all intervals' positions (``columns``), so
the Python part is small beside the kernel and CasADi's own work (in
bench/casadi/compare.py the exact-Hessian transfer takes 0.18 s per iteration at degree
20 against 7.7 s with CasADi's SX expression of the field, 1.1 s against 113 s at degree
70). The C interface would tie the package to CasADi's headers and a compile step per
field, for the part that is already the smallest; the numpy path's numbers are the
kernel's bit for bit.

Lifetimes: a ``casadi.Function`` built on one of these (an ``MX`` expression's function,
an ``Opti`` problem, an ``nlpsol``) holds the callbacks by a raw pointer and tells nobody
when it is dropped, so the callbacks, and with them their field, are kept for the rest
of the process (one set per field, settings and ``columns``: asking again gives the same
function). For the same reason a callback cannot be serialized: ``serialize``, ``save``
and pickle of these functions raise ``TypeError``, and a function built on them
serializes but CasADi's ``deserialize`` refuses it ("not found 'CallbackInternal'").
Pickle the field instead (it pickles by value) and make the function again.
"""

import contextlib

import numpy as np

from . import checks
from .evaluation import TRUNCATION, Evaluation, cached, evaluation_function

try:
    import casadi
except ImportError:  # pragma: no cover - exercised by the test that hides casadi
    casadi = None

_INSTALL_HINT = (
    "kestrine_harmonics.casadi_support needs CasADi: pip install 'kestrine-harmonics-native[casadi]' (or pip install casadi)"
)
_HIGHEST_ORDER = 3  # the kernel's contracted third derivatives; nothing beyond them
# Every function this module has made, for the rest of the process: see "Lifetimes".
_KEPT = []


_PARAMETERS = """field : GravityField
    The field to evaluate.
degree, order : int, optional
    The truncation; ``degree`` defaults to the field's maximum, ``order`` to ``degree``.
total : bool
    With the central term {central} (the default) or the harmonic terms alone.
units : {{"si", "field"}}
    Metres in and {si_out} out, or reference radii in and {field_out} out.
columns : int
    The number of positions, one per column, the function takes at once.
warn_inside : bool
    Whether the function's evaluations warn of positions inside the reference sphere
    (:class:`~kestrine_harmonics.InsideBodyWarning`); False for an optimiser whose trial
    points may pass there."""


def _public(name, lowest_order, summary, returns, **units_text):
    """The module's function ``name``: the CasADi function of the derivatives of the
    acceleration from ``lowest_order`` up (0: the potential, 1: the acceleration)."""

    def call(field, degree, order, total, units, columns, warn_inside):
        return _function(field, degree, order, total, units, columns, warn_inside, lowest_order=lowest_order, name=name)

    parameters = _PARAMETERS.format(**units_text)
    returns = f"casadi.Function\n{returns}"
    options = TRUNCATION + ("units", "columns", "warn_inside")
    defaults = {"columns": 1, "warn_inside": True}
    return evaluation_function(name, ("field",), call, summary, parameters, returns, options, defaults=defaults)


potential = _public(
    "potential",
    0,
    summary="U at body-fixed positions as a CasADi function, 3 x ``columns`` in, 1 x ``columns`` out.",
    central="GM/r",
    si_out="m^2/s^2",
    field_out="GM/R",
    returns="    ``U = f(r)``, with exact Jacobian (the acceleration), second (J) and third\n    derivatives.",
)
acceleration = _public(
    "acceleration",
    1,
    summary="a = grad U at body-fixed positions as a CasADi function, 3 x ``columns`` in and out.",
    central="``-GM r/|r|^3``",
    si_out="m/s^2",
    field_out="GM/R^2",
    returns="    ``a = f(r)``, with exact Jacobian J = da/dr and its exact Jacobian (the\n"
    "    kernel's contracted third derivatives), as IPOPT's exact Hessian needs.",
)


def _function(field, degree, order, total, units, columns, warn_inside, lowest_order, name):
    if casadi is None:
        raise ImportError(_INSTALL_HINT)
    settings = Evaluation.checked(field, degree, order, total, units)
    columns = checks.integer(columns, "columns")
    if columns < 1:
        raise ValueError(f"columns must be at least 1, not {columns}")
    warn_inside = checks.flag(warn_inside, "warn_inside")
    key = ("casadi", name, settings, columns, warn_inside)
    return cached(field, key, lambda: _kept(field, settings, columns, warn_inside, lowest_order, name))


def _kept(field, settings, columns, warn_inside, lowest_order, name):
    """A new function of the field's derivatives from ``lowest_order`` up, kept alive."""
    options = dict(degree=settings.degree, order=settings.order, total=settings.total, units=settings.units)
    evaluation = _Evaluation(field, options, warn_inside)
    root = _Pattern.root(lowest_order, columns)
    function = _Derivative(name, evaluation, root, inputs=[root.position_sparsity()])
    _KEPT.append(function)
    return function


class _Evaluation:
    """The derivative tensors of the field, per position, from the numpy path."""

    def __init__(self, field, options, warn_inside):
        self.field = field
        self.options = options
        self.warn_inside = warn_inside

    def tensor(self, derivative_order, rows):
        """d^n U / dr^n at the (k, 3) body-fixed ``rows``, shape (k,) + (3,) * n."""
        evaluate = (self.field.potential, self.field.acceleration, self.field.jacobian, self.field.third_derivatives)
        # Silenced here alone: warn_inside=True leaves a caller's inside_body_warnings(False) in force.
        with contextlib.nullcontext() if self.warn_inside else checks.inside_body_warnings(False):
            return evaluate[derivative_order](rows, **self.options)


class _Pattern:
    """Where the n-th derivative of the field lands in a CasADi output, for k columns.

    The output is ``shape``; entry e of position i, multi-index (j_1 .. j_n) in
    lexicographic order, lies at (rows[e], cols[e]). The derivative of that output is
    CasADi's Jacobian of its column-major flattening with respect to the 3 x k position.
    """

    def __init__(self, derivative_order, columns, shape, rows, cols):
        self.derivative_order = derivative_order
        self.columns = columns
        self.shape = shape
        self.rows = rows
        self.cols = cols
        # The kernel's values in CasADi's nonzero order (column-major).
        self.nonzero_order = np.lexsort((rows, cols))

    @classmethod
    def root(cls, derivative_order, columns):
        index = np.arange(columns)
        if derivative_order == 0:  # U: 1 x k, one number per column
            return cls(0, columns, (1, columns), np.zeros(columns, dtype=np.int64), index)
        component = np.tile(np.arange(3), columns)  # a: 3 x k, position i in column i
        return cls(1, columns, (3, columns), component, np.repeat(index, 3))

    def position_sparsity(self):
        return casadi.Sparsity.dense(3, self.columns)

    def sparsity(self):
        return casadi.Sparsity.triplet(*self.shape, self.rows.tolist(), self.cols.tolist())

    def derivative(self):
        """The pattern of the Jacobian of this output with respect to the positions."""
        per_position = len(self.rows) // self.columns
        linear = self.cols * self.shape[0] + self.rows
        rows = np.repeat(linear, 3)
        position = np.repeat(np.arange(self.columns), per_position * 3)
        cols = 3 * position + np.tile(np.arange(3), len(linear))
        shape = (self.shape[0] * self.shape[1], 3 * self.columns)
        return _Pattern(self.derivative_order + 1, self.columns, shape, rows, cols)

    def values(self, tensor):
        return np.ascontiguousarray(tensor).reshape(-1)[self.nonzero_order]


_NOT_SERIALIZABLE = (
    "a kestrine_harmonics CasADi function calls Python and cannot be serialized (CasADi cannot"
    " deserialize a Callback, nor anything built on one): pickle its field and make the"
    " function again"
)


class _Derivative(casadi.Callback if casadi is not None else object):
    """The n-th derivative of the field as a CasADi callback with one real output.

    CasADi's Jacobian of a function of inputs (x_1 .. x_p) and outputs (y_1 .. y_q) takes
    (x_1 .. x_p, y_1 .. y_q) and gives dy_i/dx_j for every pair, outputs first. Only x_1,
    the positions, and y_1, the field's derivative, carry anything: the other inputs are
    nominal and the other blocks are structurally zero.
    """

    def __init__(self, name, evaluation, pattern, inputs, zero_outputs=()):
        casadi.Callback.__init__(self)
        self._evaluation = evaluation
        self._pattern = pattern
        self._inputs = list(inputs)
        self._outputs = [pattern.sparsity()] + list(zero_outputs)
        self.construct(name, {"enable_fd": False})

    def serialize(self, *arguments):
        raise TypeError(_NOT_SERIALIZABLE)

    def save(self, *arguments):
        raise TypeError(_NOT_SERIALIZABLE)

    def __reduce__(self):
        raise TypeError(_NOT_SERIALIZABLE)

    def get_n_in(self):
        return len(self._inputs)

    def get_n_out(self):
        return len(self._outputs)

    def get_sparsity_in(self, index):
        return self._inputs[index]

    def get_sparsity_out(self, index):
        return self._outputs[index]

    def has_eval_buffer(self):
        return True

    def eval_buffer(self, arguments, results):
        # Nonzeros in and out, no DM made: the positions' 3 x k nonzeros are the (k, 3)
        # rows; the zero blocks have none to write.
        if results[0] is None:
            return 0
        rows = np.frombuffer(arguments[0], dtype=np.float64).reshape(self._pattern.columns, 3)
        tensor = self._evaluation.tensor(self._pattern.derivative_order, rows)
        np.frombuffer(results[0], dtype=np.float64)[:] = self._pattern.values(tensor)
        return 0

    def has_jac_sparsity(self, output, source):
        return True

    def get_jac_sparsity(self, output, source, symmetric):
        if (output, source) == (0, 0):
            return self._pattern.derivative().sparsity()
        return casadi.Sparsity(self._outputs[output].numel(), self._inputs[source].numel())

    def has_jacobian(self):
        return self._pattern.derivative_order < _HIGHEST_ORDER

    def get_jacobian(self, name, inames, onames, options):
        inputs = self._inputs + self._outputs
        pattern = self._pattern.derivative()
        zero_outputs = [
            casadi.Sparsity(output.numel(), source.numel())
            for i, output in enumerate(self._outputs)
            for j, source in enumerate(self._inputs)
            if (i, j) != (0, 0)
        ]
        derivative = _Derivative(name, self._evaluation, pattern, inputs, zero_outputs)
        # CasADi holds the returned function by a raw pointer; it lives as long as we do.
        self.__dict__.setdefault("_derivatives", []).append(derivative)
        return derivative
