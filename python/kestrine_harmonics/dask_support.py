"""A field's potential, acceleration and Jacobian over dask arrays of positions.

For more positions than one machine holds or evaluates in good time (Monte Carlo runs,
trade studies): each function takes a dask array of body-fixed positions, shape (k, 3)
in any chunks of rows, and returns a lazy dask array of the results, one block per block
of rows, evaluated by the same compiled kernel as :class:`HarmonicGravity`. With a
``dask.distributed`` client the blocks run on its workers::

    from dask.distributed import Client
    client = Client(n_workers=8, threads_per_worker=1)
    accelerations = dask_support.acceleration(field, positions).compute()

The field travels to the workers once, as one task every block depends on, by pickle
(it pickles by value; each worker builds its compiled model on first use). Each row's
result depends on that row alone, so the numbers are those of the local evaluation
bit for bit, whatever the chunks and wherever they run.

Dask is an optional dependency (``dask[array]``, and ``distributed`` for clusters); this
module alone imports it.
"""

import re

import dask
import dask.array as da
import numpy as np

from . import checks
from .evaluation import CALL, TRUNCATION, Evaluation, evaluation_function
from .gravity import gravity_for
from .units import QUANTITIES

DEFAULT_CHUNK_ROWS = 100_000


def _lazy_function(quantity, summary, shape):
    """The module's function for ``quantity``, lazy over blocks of rows."""

    def call(field, positions, multipliers, degree, order, total, units, threads, nan_policy):
        # Every setting is checked here, before anything reaches a worker.
        settings = Evaluation.checked(field, degree, order, total, units, threads, nan_policy)
        return _lazy(quantity, field, positions, settings)

    returns = f"dask.array.Array\n    Shape {shape}, lazy, one block per block of rows."
    arguments = ("field", "positions", None)
    return evaluation_function(quantity, arguments, call, summary, "{dask_arguments}", returns, TRUNCATION + CALL)


potential = _lazy_function("potential", "U at body-fixed positions.", "(k,)")
acceleration = _lazy_function("acceleration", "a = grad U at body-fixed positions.", "(k, 3)")
jacobian = _lazy_function("jacobian", "da/dr at body-fixed positions, row = acceleration component.", "(k, 3, 3)")


def _lazy(quantity, field, positions, settings):
    """The blocks of ``quantity``: one per block of rows, with the result's own axes of
    three each (none for the potential)."""
    rows = _rows(positions)
    gravity = dask.delayed(gravity_for(field, settings), pure=True)
    axes = QUANTITIES[quantity].axes
    layout = {"drop_axis": 1} if axes == 0 else {}
    if axes == 2:
        layout = {"new_axis": 2, "chunks": (rows.chunks[0], (3,), (3,))}
    options = (settings.units, settings.threads, settings.nan_policy)
    return rows.map_blocks(_evaluate, gravity, quantity, options, dtype=float, meta=np.empty((0,) * (axes + 1)), **layout)


def _rows(positions):
    """The positions as a float dask array of (k, 3) rows, all three columns in each block."""
    rows = da.asarray(positions, chunks=(DEFAULT_CHUNK_ROWS, 3))
    if checks.holds_complex(rows.dtype):
        raise TypeError(f"positions must be real numbers, not complex (dtype {rows.dtype})")
    rows = rows.astype(float)
    if rows.ndim != 2 or rows.shape[1] != 3:
        raise ValueError(f"positions must be a dask array of shape (k, 3), not {rows.shape}{checks.transpose_hint(rows.shape)}")
    return rows.rechunk({1: 3})


def _evaluate(block, gravity, quantity, options, block_info=None):
    """One block's results (``options``: units, threads, nan_policy); an error that names a
    row names it in the whole array."""
    try:
        return getattr(gravity, quantity)(block, *options)
    except ValueError as error:
        first = block_info[0]["array-location"][0][0] if block_info else 0
        message = re.sub(r"\brow (\d+)", lambda row: f"row {first + int(row.group(1))}", str(error))
        if first == 0 or message == str(error):
            raise
        raise ValueError(message) from error
