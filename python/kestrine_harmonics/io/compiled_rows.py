"""Coefficient rows read by the compiled reader (``_kernel.CoefficientRows``).

The reader is fed the decompressed bytes of a file chunk by chunk, so that a file is
never held whole, and converts its numbers with ``std::from_chars`` (correctly rounded
by definition). It takes only what the row-by-row readers take, with the same values,
and stops at the first line it cannot read: the caller then reads the file row by row,
which gives that line its message. The rows go to the
:class:`~kestrine_harmonics.io.coefficients.CoefficientTable` a block at a time, with
its early stop at ``max_degree``. The chunks of a compressed file are decompressed by
a thread of their own while the reader, which releases the GIL, parses the chunk before.
"""

import queue
import threading
from contextlib import contextmanager

_FIRST_CHUNK_SIZE = 1 << 16
_LARGEST_CHUNK_SIZE = 1 << 22
# Chunks of a compressed file queued for the parsing; with the one parsed and the one being
# decompressed, _CHUNKS_AHEAD + 2 chunks are held at once.
_CHUNKS_AHEAD = 2
_POLL_SECONDS = 0.05


def read_rows(stream, data, first_line, table, layout, convert, block_fits):
    """Read the rows of ``data`` and then of the rest of ``stream`` into ``table``.

    Parameters
    ----------
    stream : binary stream
        The file as :func:`~kestrine_harmonics.io.files.open_field_file` gives it, read
        on from where ``data`` ends; a compressed one is decompressed by another thread,
        a few chunks ahead of the parsing.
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
    with _chunks_of(stream, data) as chunks:
        for data in chunks:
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


def _chunk_sizes():
    """Small first, so that a read stopped early at ``max_degree`` reads little."""
    size = _FIRST_CHUNK_SIZE
    while True:
        yield size
        size = min(4 * size, _LARGEST_CHUNK_SIZE)


@contextmanager
def _chunks_of(stream, data):
    """The chunks of the file after the header (``data``, then the rest of ``stream``),
    the last one empty. A compressed stream is decompressed ahead by a thread
    (:class:`_ReadAhead`) while the reader parses the chunk before."""
    if stream.compressed:
        read_ahead = _ReadAhead(stream)
        try:
            yield _chunks_after(data, read_ahead.next_chunk)
        finally:
            read_ahead.close()
    else:
        read = _reading_into_one_buffer(stream)
        sizes = _chunk_sizes()
        yield _chunks_after(data, lambda: read(next(sizes)))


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


class _ReadAhead:
    """A thread that reads a stream ahead, a few chunks at most, while the caller parses.

    Decompression (zlib, bz2) releases the GIL on large inputs, as the compiled reader's
    ``feed`` does, so the two run at once and a compressed file reads at about the speed
    of its decompression. At most :data:`_CHUNKS_AHEAD` chunks wait in the queue: the file
    is never held whole. What the stream's ``read`` raises (a corrupt or truncated
    archive, MemoryError) is raised again by :meth:`next_chunk`, in the caller's thread; an
    interrupt of the caller, or an early stop, ends the thread at its next chunk
    (:meth:`close`).
    """

    def __init__(self, stream):
        self._stream = stream
        self._queue = queue.Queue(maxsize=_CHUNKS_AHEAD)
        self._stopped = threading.Event()
        self._thread = threading.Thread(target=self._run, name="kestrine-read-ahead", daemon=True)
        self._thread.start()

    def next_chunk(self):
        """The next chunk, empty at the end of the stream."""
        item = self._queue.get()
        if isinstance(item, BaseException):
            raise item
        return item

    def close(self):
        """Stop the thread and wait for it (it stops once the chunk it reads is read):
        the stream is the caller's again."""
        self._stopped.set()
        self._thread.join()

    def _run(self):
        try:
            for size in _chunk_sizes():
                data = self._stream.read(size)
                if not self._put(data) or not data:
                    return
        except BaseException as error:  # raised again in the caller's thread
            self._put(error)

    def _put(self, item):
        """Queue ``item``, waiting for room; False once the caller has stopped."""
        while not self._stopped.is_set():
            try:
                self._queue.put(item, timeout=_POLL_SECONDS)
                return True
            except queue.Full:
                pass
        return False
