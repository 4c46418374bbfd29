"""What is checked before the compiled kernel is called, with messages that say what is wrong.

Errors (:class:`ValueError`, :class:`TypeError`) for calls that cannot be right; warnings
for values that are legal but usually a mistake, each naming the fix:
:class:`CoefficientLayoutWarning` for coefficient arrays that look transposed and
:class:`UnitsWarning` for kilometres where metres are expected.
"""

from __future__ import annotations

import contextlib
import contextvars
import math
import operator
import os
import sys
import warnings
from collections.abc import Iterator
from pathlib import Path
from typing import TYPE_CHECKING

import numpy as np

from ._docstrings import shared_parameters

if TYPE_CHECKING:
    from .field import GravityField

# The Newtonian constant of gravitation, CODATA 2018, m^3/(kg s^2).
GRAVITATIONAL_CONSTANT = 6.67430e-11
# Mean densities of the bodies with gravity fields lie between about 500 kg/m^3 (comets)
# and 5,500 kg/m^3 (Earth); one of GM and R in kilometres moves the density GM / (4/3 pi G
# R^3) by a factor of 1e9, out of this band.
PLAUSIBLE_DENSITY = (50.0, 5.0e4)  # kg/m^3
# Both in kilometres leave the density as it was; what gives them away is a planet-sized
# GM on a radius of a few kilometres. No body with a published field is below 10 km with
# GM above 1e3 m^3/s^2 (the smallest planets' and moons' GM in km^3/s^2 are above 1e3,
# their radii in km below 1e4; comets and small asteroids have GM below 1e3 m^3/s^2).
KILOMETRE_RADIUS_BELOW = 1.0e4  # m
KILOMETRE_GM_ABOVE = 1.0e3  # m^3/s^2
INNER_RADIUS_FRACTION = 0.1
_PACKAGE_FOLDER = str(Path(__file__).resolve().parent)


class CoefficientLayoutWarning(UserWarning):
    """Coefficient arrays that look indexed [order, degree] instead of [degree, order]."""


class UnitsWarning(UserWarning):
    """A length, a GM or a radius that looks like kilometres where metres are expected."""


# The libraries that call the package back (a CasADi function's callbacks, JAX's host
# callbacks): a warning raised under them is the line's that called the library.
_CALLING_LIBRARIES = ("casadi", "jax", "jaxlib")


def warn(message, category):
    """Warn at the first caller outside this package and the libraries that call it back,
    whichever entry point was used.

    Parameters
    ----------
    message : str
        What looks wrong and how to fix it.
    category : type
        The warning's class.
    """
    folders = _skipped_folders()
    level, frame = 1, sys._getframe()
    while frame is not None and _in_folders(frame.f_code.co_filename, folders):
        frame, level = frame.f_back, level + 1
    warnings.warn(message, category, stacklevel=level)


def _skipped_folders():
    """This package's folder and those of the calling libraries already imported."""
    folders = [_PACKAGE_FOLDER]
    for name in _CALLING_LIBRARIES:
        file_name = getattr(sys.modules.get(name), "__file__", None)
        if file_name:
            folders.append(str(Path(file_name).resolve().parent))
    return folders


def _in_folders(file_name, folders):
    """Whether a frame's file lies in one of ``folders`` (their subfolders included)."""
    folder = str(Path(file_name).resolve().parent)
    return any(folder == top or folder.startswith(top + os.sep) for top in folders)


def truncation(max_degree, degree, order):
    """The (degree, order) to evaluate.

    Parameters
    ----------
    max_degree : int
        The field's maximum degree.
    degree : int or None
        The degree asked for; None for ``max_degree``.
    order : int or None
        The order asked for; None for ``degree``.

    Returns
    -------
    tuple of int
        (degree, order), checked.
    """
    degree = max_degree if degree is None else integer(degree, "degree")
    order = degree if order is None else integer(order, "order")
    if degree > max_degree:
        raise ValueError(f"degree {degree} is above the field's maximum degree {max_degree}")
    if degree < 2:
        raise ValueError(
            f"degree {degree} is below 2, the lowest degree of the harmonic terms (the central term GM/r comes with total=True)"
        )
    if order < 0:
        raise ValueError(f"order {order} is negative")
    if order > degree:
        raise ValueError(f"order {order} is above degree {degree}: orders run from 0 to the degree")
    return degree, order


def integer(value, what):
    """``value`` as an int, refusing anything that is not an integer (floats included).

    Parameters
    ----------
    value : int
        As given.
    what : str
        Its name, for the message.

    Returns
    -------
    int
    """
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__} {value!r}") from None


def flag(value, what):
    """``value`` as a bool, refusing anything but True and False (numpy's included): None
    or "no" must not choose one of the two.

    Parameters
    ----------
    value : bool
        As given.
    what : str
        Its name, for the message.

    Returns
    -------
    bool
    """
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{what} must be True or False, not {type(value).__name__} {value!r}")
    return bool(value)


def coefficients(C, S):
    """Raise for arrays the kernel cannot use; warn for arrays that look transposed.

    Parameters
    ----------
    C, S : array_like
        The coefficient arrays, degree n at row n, order m at column m.
    """
    C, S = np.asarray(C), np.asarray(S)
    if C.ndim != 2 or C.shape[0] != C.shape[1]:
        raise ValueError(f"C must be a square array (degree n at row n, order m at column m), not of shape {C.shape}")
    if S.shape != C.shape:
        raise ValueError(f"C has shape {C.shape} but S has shape {S.shape}: both must be the same square shape")
    bad = [(n, m, name) for name, A in (("C", C), ("S", S)) for n, m in np.argwhere(~np.isfinite(A))[:1]]
    if bad:
        n, m, name = min(bad)
        value = (C if name == "C" else S)[n, m]
        raise ValueError(f"{name}[{n}, {m}] (degree {n}, order {m}) is {value}: every coefficient must be finite")
    for name, A in (("C", C), ("S", S)):
        above = np.argwhere(np.triu(A, 1) != 0)
        if len(above):
            n, m = above[0]
            warn(
                f"{name}[{n}, {m}] = {float(A[n, m])!r} lies above the diagonal (order {m} > degree {n}),"
                " where no coefficient exists, and is ignored: coefficients go at [degree, order];"
                " if your arrays are indexed [order, degree], pass C.T and S.T",
                CoefficientLayoutWarning,
            )
            return


def units_suspicion(gm, radius):
    """Why GM and radius look like kilometres.

    Parameters
    ----------
    gm : float
        GM, m^3/s^2 as given.
    radius : float
        The reference radius, m as given.

    Returns
    -------
    str or None
        The warning's text, or None when both look like SI.
    """
    density = gm / GRAVITATIONAL_CONSTANT / (4.0 / 3.0 * math.pi * radius**3)
    if density > PLAUSIBLE_DENSITY[1]:
        return (
            f"radius {radius!r} m with GM {gm!r} m^3/s^2 gives a mean density of {density:.3g} kg/m^3:"
            " the radius looks like kilometres; give it in metres (times 1e3)"
        )
    if density < PLAUSIBLE_DENSITY[0]:
        return (
            f"GM {gm!r} m^3/s^2 with radius {radius!r} m gives a mean density of {density:.3g} kg/m^3:"
            " GM looks like km^3/s^2; give it in m^3/s^2 (times 1e9)"
        )
    if radius < KILOMETRE_RADIUS_BELOW and gm > KILOMETRE_GM_ABOVE:
        return (
            f"radius {radius!r} m and GM {gm!r} m^3/s^2 look like km and km^3/s^2:"
            " give the radius in metres (times 1e3) and GM in m^3/s^2 (times 1e9)"
        )
    return None


def warn_of_kilometres(gm, radius):
    """Warn (:class:`UnitsWarning`) when GM and the radius look like kilometres, saying
    why (:func:`units_suspicion`).

    Parameters
    ----------
    gm, radius : float
        As :func:`units_suspicion` takes them.
    """
    suspicion = units_suspicion(gm, radius)
    if suspicion:
        warn(suspicion, UnitsWarning)


def holds_complex(dtype):
    """Whether values of ``dtype`` are complex, counting the fields of a structured dtype
    (which numpy casts to float as silently as it drops an imaginary part).

    Parameters
    ----------
    dtype : numpy.dtype
        The dtype.

    Returns
    -------
    bool
    """
    if dtype.fields is not None:
        return any(holds_complex(field[0]) for field in dtype.fields.values())
    if dtype.subdtype is not None:
        return holds_complex(dtype.subdtype[0])
    return dtype.kind == "c"


def real_array(values, what):
    """``values`` as a float array; complex values are refused rather than cut to their
    real parts.

    Parameters
    ----------
    values : array_like
        Real numbers.
    what : str
        Their name, for the message.

    Returns
    -------
    numpy.ndarray
    """
    values = np.asarray(values)
    if holds_complex(values.dtype):
        raise TypeError(f"{what} must be real numbers, not complex (dtype {values.dtype})")
    return np.asarray(values, dtype=float)


def _finite_rows(rows, what):
    """Raise ValueError naming the first (k, 3) row with a NaN or an infinity."""
    bad = np.flatnonzero(~np.isfinite(rows).all(axis=1))
    if len(bad):
        raise ValueError(f"{what} row {bad[0]} is {rows[bad[0]].tolist()}: every {what[:-1]} must be finite")


def transpose_hint(shape):
    """What to add to a refusal of positions of ``shape``: the hint to transpose a (3, k)
    array, which holds its positions in columns (k other than 3), else nothing."""
    if len(shape) == 2 and shape[0] == 3 and shape[1] != 3:
        return f": a {shape} array holds one position per column; pass its transpose (positions.T), of shape (k, 3)"
    return ""


def positions(values):
    """The positions as rows.

    Parameters
    ----------
    values : array_like
        (3,) or (k, 3) real numbers.

    Returns
    -------
    tuple
        (a (k, 3) float array, whether one (3,) position was given).
    """
    rows = real_array(values, "positions")
    if rows.shape == (3,):
        return rows.reshape(1, 3), True
    if rows.ndim != 2 or rows.shape[1] != 3:
        raise ValueError(f"positions must have shape (3,) or (k, 3), not {rows.shape}{transpose_hint(rows.shape)}")
    return rows, False


def multipliers(values, position_rows, single):
    """The multipliers as (k, 3) rows matching the positions.

    Parameters
    ----------
    values : array_like
        (3,) or (k, 3) real numbers.
    position_rows : numpy.ndarray
        The (k, 3) positions they go with.
    single : bool
        Whether one (3,) position was given.

    Returns
    -------
    numpy.ndarray
        (k, 3) multipliers.
    """
    rows = real_array(values, "multipliers")
    expected = (3,) if single else position_rows.shape
    if rows.shape != expected:
        raise ValueError(
            f"multipliers of shape {rows.shape} do not match positions of shape {expected}: one multiplier"
            " vector (3 numbers) per position"
        )
    rows = rows.reshape(position_rows.shape)
    _finite_rows(rows, "multipliers")
    return rows


def position_rows(values):
    """A (k, 3) float array of positions, refusing any other shape.

    Parameters
    ----------
    values : array_like
        (k, 3) positions.

    Returns
    -------
    numpy.ndarray
    """
    rows = real_array(values, "positions")
    if rows.ndim != 2 or rows.shape[1] != 3:
        raise ValueError(f"positions must be a (k, 3) array, not an array of shape {rows.shape}{transpose_hint(rows.shape)}")
    return rows


def vector(values):
    """A (3,) float array, refusing any other shape.

    Parameters
    ----------
    values : array_like
        Three components.

    Returns
    -------
    numpy.ndarray
    """
    array = real_array(values, "the components")
    if array.shape != (3,):
        raise ValueError(f"expected three components, not an array of shape {array.shape}")
    return array


def rotations(rotation, positions):
    """The rotations as a (3, 3) or (k, 3, 3) array and the positions as (3,) or (k, 3),
    refusing rotations and positions that do not pair: one rotation per position, or one
    rotation for all, or k rotations of one position.

    Parameters
    ----------
    rotation : array_like
        (3, 3) or (k, 3, 3) rotations.
    positions : array_like
        (3,) or (k, 3) positions.

    Returns
    -------
    tuple of numpy.ndarray
        (rotations, positions) as float arrays.
    """
    A = np.asarray(rotation, dtype=float)
    r = np.asarray(positions, dtype=float)
    if A.shape != (3, 3) and (A.ndim != 3 or A.shape[1:] != (3, 3)):
        raise ValueError(f"a rotation must have shape (3, 3) or (k, 3, 3), not {A.shape}")
    if r.shape != (3,) and (r.ndim != 2 or r.shape[1] != 3):
        raise ValueError(f"positions must have shape (3,) or (k, 3), not {r.shape}{transpose_hint(r.shape)}")
    if A.ndim == 3 and r.ndim == 2 and len(A) != len(r):
        raise ValueError(
            f"rotations of shape {A.shape} do not pair with positions of shape {r.shape}:"
            " one rotation per position, or one (3, 3) rotation for all"
        )
    return A, r


def paired_multipliers(values, positions):
    """The multipliers as an array of the shape of ``positions``, refusing any other.

    Parameters
    ----------
    values : array_like
        The multipliers.
    positions : numpy.ndarray
        The positions they go with.

    Returns
    -------
    numpy.ndarray
    """
    lam = real_array(values, "multipliers")
    if lam.shape != positions.shape:
        raise ValueError(f"multipliers of shape {lam.shape} do not match positions of shape {positions.shape}")
    _finite_rows(lam.reshape(-1, 3), "multipliers")
    return lam


def squared_radii(rows):
    """The squared radius of each of the (k, 3) ``rows``: a float for one row (plain floats
    cost a tenth of numpy's small arrays), else a (k,) array.

    Parameters
    ----------
    rows : numpy.ndarray
        (k, 3) positions.

    Returns
    -------
    float or numpy.ndarray
    """
    if len(rows) == 1:
        x, y, z = rows[0].tolist()
        return x * x + y * y + z * z
    return np.einsum("ij,ij->i", rows, rows)


def _first_row_where(squared, chosen):
    """(row, squared radius) of the first position whose squared radius (of
    :func:`squared_radii`) is ``chosen`` (a test that takes a number or an array of them),
    or None."""
    if isinstance(squared, float):
        return (0, squared) if chosen(squared) else None
    rows_chosen = np.flatnonzero(chosen(squared))
    return (rows_chosen[0], squared[rows_chosen[0]]) if len(rows_chosen) else None


@shared_parameters
def inner_positions(squared, radius):
    """Warn when a position lies inside a tenth of the reference radius.

    Parameters
    ----------
    {reference_squared}
    """
    found = _first_row_where(squared, lambda squared: squared < INNER_RADIUS_FRACTION**2)
    if found:
        row, squared = found
        warn(
            f"position row {row} lies {math.sqrt(squared) * radius:.6g} m from the centre, inside a"
            f" tenth of the reference radius {radius:.6g} m: positions are in metres (kilometres times 1e3)",
            UnitsWarning,
        )


class InsideBodyWarning(UserWarning):
    """Positions well inside the reference sphere, where the series may diverge.

    Silenced in a block of code, for one field or every field, by
    :func:`~kestrine_harmonics.inside_body_warnings`, and for one CasADi function by its
    ``warn_inside=False`` (an optimiser's trial points).
    """


# Whether InsideBodyWarning is raised in this context (thread, task): for every field, and
# for the fields given their own setting (by identity: a field is one object).
_INSIDE_BODY_WARNED = contextvars.ContextVar("kestrine_inside_body_warned", default=(True, ()))


@contextlib.contextmanager
def inside_body_warnings(enabled: bool, field: GravityField | None = None) -> Iterator[None]:
    """Raise :class:`InsideBodyWarning` (``enabled=True``) or not (``False``) within the
    ``with`` block, in this thread, for ``field`` or for every field; every other warning
    as it is.

    Parameters
    ----------
    enabled : bool
        Whether positions inside the reference sphere are warned about.
    field : GravityField, optional
        The one field this applies to (every field when None, which also undoes the
        settings of single fields made outside the block).

    Examples
    --------
    >>> with inside_body_warnings(False):  # doctest: +SKIP
    ...     solution = opti.solve()
    """
    enabled = flag(enabled, "enabled")
    every, fields = _INSIDE_BODY_WARNED.get()
    setting = (enabled, ()) if field is None else (every, (*fields, (field, enabled)))
    token = _INSIDE_BODY_WARNED.set(setting)
    try:
        yield
    finally:
        _INSIDE_BODY_WARNED.reset(token)


def _inside_body_warned(field):
    """Whether InsideBodyWarning is raised here for ``field`` (None: a field not known)."""
    every, fields = _INSIDE_BODY_WARNED.get()
    return next((enabled for given, enabled in reversed(fields) if given is field), every)


# The series converges outside the smallest sphere about the centre that holds all the
# body's mass, and the reference sphere is usually about that big: deep inside it the
# terms of high degree grow as (R / r)^n and the sum means nothing. The surfaces of the
# Earth, the Moon and Mars lie above 0.99 R of their fields (poles, ocean floors and
# basins included), so positions at or above the surface pass.
INSIDE_BODY_FRACTION = 0.98
# No position at or beyond this squared radius (in reference radii) is warned about.
UNWARNED_SQUARED_RADIUS = max(INNER_RADIUS_FRACTION, INSIDE_BODY_FRACTION) ** 2
NAN_POLICIES = ("raise", "propagate")


def thread_count(threads):
    """The number of threads asked for, checked by the kernel's thread rule.

    The count is kept as asked, so that 0 (every usable CPU) is resolved where the
    evaluation runs: on a Dask worker, that worker's CPUs.

    Parameters
    ----------
    threads : int
        0 for every usable CPU, else the number of threads.

    Returns
    -------
    int

    Raises
    ------
    TypeError
        For anything but an integer (a bool included).
    ValueError
        For a negative count or one beyond the kernel's range.
    """
    threads_for(threads)
    return operator.index(threads)


def threads_for(threads, tasks=None):
    """The number of threads an evaluation of ``tasks`` parts starts for ``threads``: the
    kernel's rule (``_kernel.threads_for``), which the batches apply themselves.

    Parameters
    ----------
    threads : int
        As :func:`thread_count` takes it.
    tasks : int, optional
        The parts the work falls into; no more threads than these.

    Returns
    -------
    int
        At least 1, at most the CPUs this process may run on.
    """
    from . import _kernel

    return _kernel.threads_for(threads, tasks)


def propagates_nan(nan_policy):
    """Whether positions that are not finite give NaN results rather than an error.

    Parameters
    ----------
    nan_policy : {"raise", "propagate"}
        "raise" refuses the whole call; "propagate" gives NaN for those rows alone.

    Returns
    -------
    bool
    """
    if nan_policy not in NAN_POLICIES:
        raise ValueError(f"nan_policy must be one of {', '.join(map(repr, NAN_POLICIES))}, not {nan_policy!r}")
    return nan_policy == "propagate"


def finite_rows(rows):
    """Which rows have three finite coordinates, or None when all have.

    Parameters
    ----------
    rows : numpy.ndarray
        (k, 3) positions.

    Returns
    -------
    numpy.ndarray or None
        A (k,) boolean mask, or None when every row is finite.
    """
    finite = np.isfinite(rows).all(axis=1)
    return None if finite.all() else finite


def refused_position(rows, given, evaluated=None):
    """Raise ValueError naming the first row the kernel cannot evaluate, if there is one.

    Parameters
    ----------
    rows : numpy.ndarray
        (k, 3) positions as the kernel gets them (reference radii).
    given : numpy.ndarray
        The same rows as the caller gave them, for the message.
    evaluated : numpy.ndarray, optional
        A (k,) mask of the rows given to the kernel (the others give NaN).
    """
    with np.errstate(over="ignore", invalid="ignore"):
        squared = np.einsum("ij,ij->i", rows, rows)
    problems = (
        (~np.isfinite(rows).all(axis=1), "is not finite", '; nan_policy="propagate" gives NaN for such rows'),
        (squared == 0.0, "is at the centre, where the field is singular", ""),
        (np.isinf(squared), "is so far out that its radius overflows", ""),
    )
    found = []
    for bad, what, hint in problems:
        if evaluated is not None:
            bad &= evaluated
        if bad.any():
            found.append((int(np.argmax(bad)), what, hint))
    if found:
        row, what, hint = min(found)
        raise ValueError(f"position at row {row} {what}: {given[row].tolist()}{hint}")


@shared_parameters
def inside_body(squared, radius, units_checked, field=None):
    """Warn when a position lies more than 2 % inside the reference sphere, unless
    :func:`inside_body_warnings` says not to here.

    Parameters
    ----------
    {reference_squared}
    units_checked : bool
        Whether positions inside a tenth of the radius were already warned about as
        kilometres (SI positions): those are left to that warning.
    field : GravityField, optional
        The field evaluated.
    """
    if not _inside_body_warned(field):
        return
    lowest = INNER_RADIUS_FRACTION**2 if units_checked else 0.0
    found = _first_row_where(
        squared, lambda squared: (squared >= lowest) & (squared > 0.0) & (squared < INSIDE_BODY_FRACTION**2)
    )
    if found:
        row, squared = found
        distance = math.sqrt(squared)
        warn(
            f"position row {row} lies {distance:.6g} reference radii ({distance * radius:.6g} m) from the centre,"
            f" inside the reference sphere of radius {radius:.6g} m, where the series may diverge and does not"
            " give the body's gravity: evaluate at or above the surface",
            InsideBodyWarning,
        )
