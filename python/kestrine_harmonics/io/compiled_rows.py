"""Coefficient rows read by the compiled reader (``_kernel.CoefficientRows``).

The reader is fed the decompressed bytes of a file chunk by chunk, so that a file is
never held whole, and converts its numbers with ``std::from_chars`` (correctly rounded
by definition). It takes only what the row-by-row readers take, with the same values,
and stops at the first line it cannot read: the caller then reads the file row by row,
which gives that line its message. The rows go to the
:class:`~kestrine_harmonics.io.coefficients.CoefficientTable` a block at a time, with
its early stop at ``max_degree``.
"""

_FIRST_CHUNK_SIZE = 1 << 16
_LARGEST_CHUNK_SIZE = 1 << 22


def read_rows(stream, data, first_line, table, layout, convert, block_fits):
    """Read the rows of ``data`` and then of the rest of ``stream`` into ``table``.

    Parameters
    ----------
    stream : binary stream
        The (decompressed) file, read on from where ``data`` ends.
    data : bytes
        The bytes already read after the header.
    first_line : int
        The number of the line ``data`` starts with.
    table : CoefficientTable
        Where the static rows go, by :meth:`CoefficientTable.store_block`.
    layout : str
        ``"icgem"`` (keyed rows, fields separated by blanks) or ``"shadr"``.
    convert : callable or None
        ``convert(value, degree, order)`` applied to every value kept.
    block_fits : callable
        ``block_fits(degrees)``, given the degrees of each block in turn: False where
        the block breaks a rule of the format that the table does not know.

    Returns
    -------
    dict or None
        The time-variable rows read (see ``CoefficientRows.timed_rows``), or None when
        the file must be read row by row: a line the compiled reader stops at, or rows
        the table refuses.
    """
    value_count = 4 if table.with_sigmas else 2
    reader = _IDLE_READERS.pop() if _IDLE_READERS else _new_reader()
    try:
        reader.restart(layout, value_count, first_line)
        return _read_with(reader, stream, data, table, convert, block_fits)
    finally:
        _IDLE_READERS.append(reader)


# Readers made before and free again (list.pop and append are atomic, so threads may read
# at once). Making one is the single allocation of a read that, failing, aborts the
# process rather than raising MemoryError (pybind11 registers a new object outside its
# exception handling): a reader is made the first time a read finds none idle.
_IDLE_READERS = []


def _new_reader():
    from .. import _kernel

    return _kernel.CoefficientRows("icgem", 2, 1)


def _read_with(reader, stream, data, table, convert, block_fits):
    """The loop of :func:`read_rows` with ``reader``, started on the file."""
    size = _FIRST_CHUNK_SIZE
    data = data or stream.read(size)  # an empty ``data`` is no end of the file
    while True:
        whole = reader.feed(data) if data else reader.finish()
        degrees, orders, values = reader.take_static()
        if len(degrees):
            if not block_fits(degrees):
                return None
            if not table.store_block(degrees, orders, values, convert):
                return None
        if table.finished:
            return reader.timed_rows()
        if not whole:
            return None
        if not data:
            return reader.timed_rows()
        data = stream.read(size)
        size = min(4 * size, _LARGEST_CHUNK_SIZE)
