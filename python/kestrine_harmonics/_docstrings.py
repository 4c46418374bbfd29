"""The parameters that many functions of the package share, described once.

A docstring names a shared parameter by a line holding only ``{name}`` in its Parameters
section; :func:`shared_parameters` puts the description there (as pandas' and
matplotlib's docstring helpers do), so that help() and the documentation show it in full.
"""

from __future__ import annotations

import inspect
import re
from typing import Any, Callable, TypeVar

_Documented = TypeVar("_Documented", bound=Callable[..., Any])

PARAMETERS = {
    "positions": """positions : array_like
    (3,) or (k, 3) body-fixed positions, m (or reference radii in field units).""",
    "multipliers": """multipliers : array_like
    One multiplier vector l per position, of the shape of ``positions``.""",
    "units": """units : {"si", "field"}, optional
    The units of positions and results: SI (the default) or field units (GM = 1, R = 1).""",
    "threads": """threads : int, optional
    Threads to evaluate on (1 by default); 0 for every usable CPU.""",
    "nan_policy": """nan_policy : {"raise", "propagate"}, optional
    What positions that are not finite do: "raise" (the default) refuses the call, naming
    the first such row; "propagate" gives NaN for those rows and the usual results for
    the others.""",
    "truncation": """degree : int, optional
    The highest degree, 2 to the field's maximum (the default).
order : int, optional
    The highest order, 0 to ``degree`` (the default).""",
    "total": """total : bool, optional
    True (the default) for GM/r plus the harmonic terms; False for those alone.""",
    "frame_arguments": """gravity : GravityField or HarmonicGravity
    What evaluates body-fixed positions.
rotation : array_like
    A, body-fixed to frame: (3, 3), or (k, 3, 3).
positions : array_like
    (3,) or (k, 3) positions in the frame.""",
    "frame_multipliers": """multipliers : array_like
    l in the frame, of the shape of ``positions``.""",
    "frame_options": """**options
    Passed on to ``gravity``'s method (``degree``, ``order``, ``total``, ``units``,
    ``threads``, as it takes them).""",
    "dask_arguments": """field : GravityField
    The field.
positions : dask.array.Array or array_like
    (k, 3) body-fixed positions, m (or reference radii in field units), in any chunks
    of rows.
degree, order, total, units, threads, nan_policy
    As the field's method of the same name takes them.""",
    "si_position": """position : array_like
    (3,) position, m.""",
    "si_multiplier": """multiplier : array_like
    (3,) multipliers l.""",
    "time": """time : float or array_like
    Times, s.""",
    "sample": """sample : bytes
    The file's first bytes.""",
    "row_field": """text : str
    One field of a row.
what : str
    Its name, for the message.""",
    "reference_squared": """squared : float or numpy.ndarray
    The squared radii of the positions in reference radii, as
    :func:`~kestrine_harmonics.checks.squared_radii` gives them.
radius : float
    The reference radius, m, for the message.""",
    "jax_settings": """degree, order : int, optional
    The truncation; ``degree`` defaults to the field's maximum, ``order`` to ``degree``.
total : bool
    With the central term GM/r (the default) or the harmonic terms alone.
units : {"si", "field"}
    The units of positions and results, as in :class:`HarmonicGravity`.""",
    "file": """path : str or os.PathLike
    The file, possibly ``.gz``, ``.bz2`` or ``.zip``.
max_degree : int, optional
    The highest degree to keep; the file's when None.""",
}

# The parameter lists of the evaluation methods, each written once.
_GROUPS = {
    "evaluation": ("positions", "units", "threads", "nan_policy"),
    "adjoint_evaluation": ("positions", "multipliers", "units", "threads", "nan_policy"),
    "field_evaluation": ("positions", "truncation", "total", "units", "threads", "nan_policy"),
    "field_adjoint_evaluation": ("positions", "multipliers", "truncation", "total", "units", "threads", "nan_policy"),
    "si_adjoint_evaluation": ("si_position", "si_multiplier"),
    "frame_evaluation": ("frame_arguments", "frame_options"),
    "frame_adjoint_evaluation": ("frame_arguments", "frame_multipliers", "frame_options"),
}
PARAMETERS.update({group: "\n".join(PARAMETERS[name] for name in names) for group, names in _GROUPS.items()})

_PLACEHOLDER = re.compile(r"^\{(\w+)\}$", flags=re.MULTILINE)


def shared_parameters(function: _Documented) -> _Documented:
    """Put the shared descriptions into ``function``'s docstring.

    Parameters
    ----------
    function : callable
        A function whose docstring holds ``{name}`` lines, each name a key of
        :data:`PARAMETERS`.

    Returns
    -------
    callable
        ``function``, its docstring filled in.
    """
    if function.__doc__ is None:  # python -OO
        return function
    function.__doc__ = _PLACEHOLDER.sub(lambda match: PARAMETERS[match.group(1)], inspect.cleandoc(function.__doc__))
    return function


def documented(function: _Documented, qualname: str, summary: str, parameters: str, returns: str) -> _Documented:
    """Name ``function`` and give it the docstring of one evaluation, for the families of
    functions (one per quantity) that differ only in what they compute and return.

    Parameters
    ----------
    function : callable
        The function, made by a factory.
    qualname : str
        Its qualified name, such as ``"HarmonicGravity.potential"``.
    summary : str
        The docstring's first paragraph.
    parameters : str
        The Parameters section's text; a line ``{name}`` stands for ``PARAMETERS[name]``.
    returns : str
        The Returns section's text.

    Returns
    -------
    callable
        ``function``, named and documented.
    """
    function.__qualname__ = qualname
    function.__name__ = qualname.rpartition(".")[2]
    function.__doc__ = f"{summary}\n\nParameters\n----------\n{parameters}\n\nReturns\n-------\n{returns}"
    return shared_parameters(function)
