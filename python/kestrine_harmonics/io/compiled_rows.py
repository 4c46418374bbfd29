"""Coefficient rows read by the compiled reader (``_kernel.CoefficientRows``).

The reader is fed the decompressed bytes of a file chunk by chunk, so that a file is
never held whole, and converts its numbers with ``std::from_chars`` (correctly rounded
by definition). It takes only what the row-by-row readers take, with the same values,
and stops at the first line it cannot read: the caller then reads the file row by row,
which gives that line its message. The rows go to the
:class:`~kestrine_harmonics.io.coefficients.CoefficientTable` a block at a time, with
its early stop at ``max_degree``.

A compressed file is decompressed in the caller's thread, one chunk and then its parsing
in turn. (A thread decompressing ahead reads a .gz file some 30 % faster on two cores, but
CPython 3.12's ``Thread.start`` waits for ever when the new thread's start-up meets a
failed allocation: a read under memory pressure would hang instead of raising
MemoryError.)
"""

_FIRST_CHUNK_SIZE = 1 << 16
_LARGEST_CHUNK_SIZE = 1 << 22


def read_rows(stream, data, first_line, table, layout, convert, block_fits):
    """Read the rows of ``data`` and then of the rest of ``stream`` into ``table``.

    Parameters
    ----------
    stream : binary stream
        The file as :func:`~kestrine_harmonics.io.files.open_field_file` gives it, read
        on from where ``data`` ends.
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
    for chunk in _chunks_of(stream, data):
        whole = reader.feed(chunk) if chunk else reader.finish()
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
        if not chunk:
            return reader.timed_rows()


def _chunk_sizes():
    """Small first, so that a read stopped early at ``max_degree`` reads little."""
    size = _FIRST_CHUNK_SIZE
    while True:
        yield size
        size = min(4 * size, _LARGEST_CHUNK_SIZE)


def _chunks_of(stream, data):
    """The chunks of the file after the header (``data``, then the rest of ``stream``),
    the last one empty. A plain file's chunks land in one buffer used again for each; a
    compressed one's are its decompressed bytes, a new object each."""
    sizes = _chunk_sizes()
    read = _reading_into_one_buffer(stream) if not stream.compressed else stream.read
    return _chunks_after(data, lambda: read(next(sizes)))


def _reading_into_one_buffer(stream):
    """``read(size)`` of a plain file whose chunks land in one buffer, used again for
    each (the reader keeps a copy of no more than a line cut by a chunk's end), rather
    than in a new bytes object whose pages the system must map and clear each time."""
    buffer = memoryview(bytearray())

    def read(size):
        nonlocal buffer
        if len(buffer) < size:
            buffer = memoryview(bytearray(size))
        return buffer[: stream.readinto(buffer[:size])]

    return read


def _chunks_after(data, next_chunk):
    data = data or next_chunk()  # an empty ``data`` is no end of the file
    while data:
        yield data
        data = next_chunk()
    yield data
