"""What every evaluation surface of the package shares: its settings, checked once, the
one cache of what is built from them, and the one factory of the evaluation functions.

- :class:`Evaluation` holds the settings of an evaluation (truncation, ``total``, units,
  threads, NaN policy), each checked by the rule of :mod:`kestrine_harmonics.checks` when
  the object is made, and never again;
- :func:`cached` is the package's one cache: per field, what is built from the field and
  some settings (compiled models, :class:`~kestrine_harmonics.HarmonicGravity` objects,
  prepared evaluators, JAX functions), built once and shared by every caller;
  :func:`compiled_model` and :func:`point_evaluator` are the compiled objects in it;
- :func:`evaluation_function` makes the functions and methods of an evaluation family (one
  per quantity) with their public signature, name and docstring.
"""

from __future__ import annotations

import linecache
import os
import sys
import threading
from collections.abc import Sequence
from dataclasses import dataclass, replace
from typing import Any, Callable

from . import checks, units
from ._docstrings import documented

# The defaults of the evaluation settings, in the signatures that evaluation_function makes.
DEFAULTS = dict(degree=None, order=None, total=True, units="si", threads=1, nan_policy="raise")
# The settings of a truncation and of a call, in the order of the public signatures.
TRUNCATION = ("degree", "order", "total")
CALL = ("units", "threads", "nan_policy")


@dataclass(frozen=True)
class Evaluation:
    """The settings of an evaluation, checked when made (use :meth:`checked`).

    Attributes
    ----------
    degree, order : int
        The truncation.
    total : bool
        Whether GM/r is added to the harmonic terms.
    units : str
        "si" or "field".
    threads : int
        0 for every usable CPU, else the number of threads.
    nan_policy : str
        "raise" or "propagate".
    """

    degree: int
    order: int
    total: bool = True
    units: str = "si"
    threads: int = 1
    nan_policy: str = "raise"

    @classmethod
    def checked(cls, field, degree=None, order=None, total=True, units="si", threads=1, nan_policy="raise"):
        """The settings for ``field``, each checked in the order of the public signatures.

        Parameters
        ----------
        field : GravityField
            The field, whose maximum degree bounds the truncation.
        degree, order, total, units, threads, nan_policy
            As the evaluation methods take them.

        Returns
        -------
        Evaluation
        """
        degree, order = checks.truncation(field.max_degree, degree, order)
        total = checks.flag(total, "total")
        return cls(degree, order, total, *cls._checked_call(units, threads, nan_policy))

    def called(self, units, threads, nan_policy):
        """These settings with those of one call, checked.

        Returns
        -------
        Evaluation
            ``self`` for the very objects it holds.
        """
        if units is self.units and threads is self.threads and nan_policy is self.nan_policy:
            return self
        units, threads, nan_policy = self._checked_call(units, threads, nan_policy)
        return replace(self, units=units, threads=threads, nan_policy=nan_policy)

    @staticmethod
    def _checked_call(units_name, threads, nan_policy):
        units.checked_units(units_name)
        threads = checks.thread_count(threads)
        checks.propagates_nan(nan_policy)
        return units_name, threads, nan_policy

    @property
    def si(self):
        """Whether positions are in metres and results in SI units."""
        return self.units == "si"

    @property
    def propagates_nan(self):
        """Whether positions that are not finite give NaN results rather than an error."""
        return self.nan_policy == "propagate"


# The attribute of a field that holds its cache. Fields pickle by their dataclass fields
# alone, so the cache never travels: an unpickled field builds its own.
_CACHE_ATTRIBUTE = "_evaluations"


class _Cache:
    """What is built for one field, by key; each entry built once, under the lock, whichever
    threads ask at the same time (reentrant: an entry may be built from another)."""

    def __init__(self):
        self.entries = {}
        self.lock = threading.RLock()

    def get(self, key, build):
        entry = self.entries.get(key)
        if entry is None:
            with self.lock:
                entry = self.entries.get(key)
                if entry is None:
                    entry = self.entries[key] = build()
        return entry


def cache_of(field):
    """The cache of ``field``, made on first use (fields are immutable, so what is built
    from one stays right; the cache goes with the field).

    Parameters
    ----------
    field : GravityField
        The field.

    Returns
    -------
    _Cache
    """
    cache = field.__dict__.get(_CACHE_ATTRIBUTE)
    if cache is None:
        # setdefault is atomic: threads that race here all get the first one's cache.
        cache = field.__dict__.setdefault(_CACHE_ATTRIBUTE, _Cache())
    return cache


def found(field, key):
    """The entry ``key`` of the cache of ``field``, or None where it was never made.

    Parameters
    ----------
    field : GravityField
        The field.
    key : hashable
        What the entry is.

    Returns
    -------
    object or None
    """
    return cache_of(field).entries.get(key)


def cached(field, key, build):
    """The entry ``key`` of the cache of ``field``, made by ``build()`` the first time.

    Parameters
    ----------
    field : GravityField
        The field.
    key : hashable
        What the entry is, settings included.
    build : callable
        Makes the entry from nothing else.

    Returns
    -------
    object
    """
    return cache_of(field).get(key, build)


def compiled_model(field, degree, order):
    """The compiled kernel model of ``field`` truncated at (degree, order), its coefficients
    checked once.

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

    def build():
        checks.coefficients(field.C, field.S)
        from . import _kernel

        return _kernel.Harmonics(field.C, field.S, degree, order)

    return cached(field, ("model", degree, order), build)


def point_evaluator(field, settings):
    """The compiled one-position evaluator of ``field`` with ``settings`` (truncation,
    ``total`` and units), with the scales of :func:`units.si_factor`, so that its products
    are those of the batch path.

    Parameters
    ----------
    field : GravityField
        The field.
    settings : Evaluation
        Checked settings.

    Returns
    -------
    kestrine_harmonics._kernel.PointGravity
    """

    def build():
        from . import _kernel

        model = compiled_model(field, settings.degree, settings.order)
        if not settings.si:
            return _kernel.PointGravity(model, settings.total, 1.0, 1.0, 1.0, 1.0)
        gm, radius = field.gm, field.radius
        scales = (units.si_factor(quantity, gm, radius) for quantity in ("potential", "acceleration", "jacobian"))
        return _kernel.PointGravity(model, settings.total, radius, *scales)

    return cached(field, ("point", settings.degree, settings.order, settings.total, settings.si), build)


# The annotations of the generated signatures (as strings, unevaluated): of each argument
# by its name, and of the result by the type that the docstring's Returns section names.
PARAMETER_TYPES = {
    "field": "GravityField",
    "gravity": "GravityField | HarmonicGravity",
    "positions": "ArrayLike",
    "position": "ArrayLike",
    "multipliers": "ArrayLike",
    "multiplier": "ArrayLike",
    "rotation": "ArrayLike",
    "degree": "int | None",
    "order": "int | None",
    "total": "bool",
    "units": "str",
    "threads": "int",
    "nan_policy": "str",
    "columns": "int",
    "warn_inside": "bool",
}
RESULT_TYPES = {
    "float or numpy.ndarray": "float | NDArray[np.float64]",
    "numpy.ndarray": "NDArray[np.float64]",
    "tuple of numpy.ndarray": "tuple[NDArray[np.float64], ...]",
    "casadi.Function": "casadi.Function",
    "dask.array.Array": "dask.array.Array",
    "jax.Array": "jax.Array",
}


def _annotated(argument, default=None):
    """``argument: type`` (``= default``) in a generated signature; ``self`` as it is."""
    if argument == "self":
        return argument
    annotated = f"{argument}: {PARAMETER_TYPES[argument]}"
    return annotated if default is None else f"{annotated} = {default}"


# A generated function's code is given a file name in this package's folder, so that the
# warnings of the package are given at its caller's line, as for any function of the
# package (checks.warn), and tracebacks show the generated source.
_GENERATED_FOLDER = os.path.dirname(os.path.abspath(__file__))


def evaluation_function(
    qualname: str,
    arguments: Sequence[str | None],
    call: Callable[..., Any],
    summary: str,
    parameters: str,
    returns: str,
    options: Sequence[str] = (),
    keywords: bool = False,
    defaults: dict[str, Any] | None = None,
) -> Callable[..., Any]:
    """A function of the evaluation families: ``qualname(*arguments, *options=defaults)``
    returning ``call(*arguments, *options)``, named and documented.

    Its signature is a plain one (positional and keyword arguments as written, defaults
    from :data:`DEFAULTS`), made once, so that a call costs one Python call and no binding.

    Parameters
    ----------
    qualname : str
        Its qualified name, such as ``"GravityField.acceleration"``.
    arguments : sequence of str or None
        The required arguments, in order; None stands for an argument absent from the
        signature and passed to ``call`` as None (the multipliers of the evaluations that
        take none).
    call : callable
        What the function returns the result of.
    summary, parameters, returns : str
        Its docstring's parts, as :func:`kestrine_harmonics._docstrings.documented` takes them.
    options : sequence of str, optional
        The options, in order, each with its default from :data:`DEFAULTS` or ``defaults``.
    keywords : bool, optional
        Whether the function takes ``**options`` besides, passed to ``call`` as one dict.
    defaults : dict, optional
        The defaults of options that are not evaluation settings.

    Returns
    -------
    callable
        Annotated by :data:`PARAMETER_TYPES` and :data:`RESULT_TYPES`.
    """
    name = qualname.rpartition(".")[2]
    signature = [_annotated(argument) for argument in arguments if argument is not None]
    signature += [_annotated(option, f"_defaults[{option!r}]") for option in options]
    passed = ["None" if argument is None else argument for argument in arguments] + list(options)
    if keywords:
        signature.append("**options: Any")
        passed.append("options")
    result = RESULT_TYPES[returns.partition("\n")[0].partition(",")[0]]
    source = (
        "from __future__ import annotations\n"
        f"def {name}({', '.join(signature)}) -> {result}:\n    return _call({', '.join(passed)})\n"
    )
    file_name = os.path.join(_GENERATED_FOLDER, f"<evaluation function {qualname}>")
    linecache.cache[file_name] = (len(source), None, source.splitlines(True), file_name)
    # The module of the family's factory, which calls this one, is the function's module.
    module = sys._getframe(1).f_globals["__name__"]
    namespace = {"__name__": module, "_call": call, "_defaults": {**DEFAULTS, **(defaults or {})}}
    exec(compile(source, file_name, "exec"), namespace)
    return documented(namespace[name], qualname, summary, parameters, returns)
