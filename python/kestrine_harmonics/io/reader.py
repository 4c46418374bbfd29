"""The one way every coefficient file is read, whatever its format.

A read tries the compiled reader first (:mod:`~kestrine_harmonics.io.compiled_rows`):
the header is taken from the bytes before the first row, and the rows go chunk by chunk
to the compiled reader. Anything unusual there (a line it stops at, a defect, a header
the format refuses) gives up, and the file is read again line by line, which checks
every row and reports each defect with its line. A format supplies the parts that
differ as a :class:`FieldFormat`.
"""

from pathlib import Path

from .coefficients import fully_normalised
from .compiled_rows import read_rows
from .files import SAMPLE_SIZE, checked_requested_degree, open_field_file, text_lines

_READ_SIZE = 1 << 16


class FieldFormat:
    """What one file format adds to the shared read; a new instance serves one pass.

    Attributes
    ----------
    error : type
        The format's :class:`~kestrine_harmonics.io.files.FieldFileError` subclass.
    layout : str
        The compiled reader's name of the format's rows (``"icgem"``, ``"shadr"``).

    A header, as the two ``header_*`` methods return it, has ``table(requested)`` (the
    :class:`~kestrine_harmonics.io.coefficients.CoefficientTable` to fill),
    ``field(table)`` (the :class:`~kestrine_harmonics.GravityField` read),
    ``unnormalised`` (whether the coefficients need converting to full normalisation)
    and ``first_row_line`` (the number of the line after it).
    """

    error = None
    layout = None

    def header_from_lines(self, path, numbered_lines):
        """The header, read from (line number, text) pairs, raising ``error`` for a defect.

        Parameters
        ----------
        path : pathlib.Path
            The file, for the messages.
        numbered_lines : iterator of (int, str)
            The file's lines; those after the header are left in it for the rows.

        Returns
        -------
        header
        """
        raise NotImplementedError

    def header_from_bytes(self, path, stream):
        """The header from the first bytes of ``stream``, or None where the fast path
        does not apply (the row-by-row read will then report what is wrong).

        Parameters
        ----------
        path : pathlib.Path
            The file.
        stream : io.RawIOBase
            The file's decompressed bytes, at their start.

        Returns
        -------
        tuple
            (header, the bytes read after it), or (None, None).
        """
        raise NotImplementedError

    def read_row(self, header, table, line_number, line):
        """Check one line after the header and store its row in ``table``; blank lines
        are skipped. Raises ``error`` for a defect."""
        raise NotImplementedError

    def block_fits(self, degrees):
        """Whether a block of rows of these degrees may go to the fast path; the format's
        own rules on the order of rows go here."""
        return True

    def field(self, header, table, timed_rows):
        """The field read, once the rows are in ``table``.

        Parameters
        ----------
        header
            The file's header.
        table : CoefficientTable
            The static rows.
        timed_rows : dict or None
            The time-variable rows the compiled reader gave; None after the row-by-row
            read, whose ``read_row`` keeps them itself.

        Returns
        -------
        GravityField
        """
        return header.field(table)


def read_field(path, max_degree, field_format):
    """Read the file at ``path`` in the format ``field_format`` makes.

    Parameters
    ----------
    path : str or os.PathLike
        The file, possibly compressed (see :func:`~kestrine_harmonics.io.files.open_field_file`).
    max_degree : int or None
        The highest degree to keep; None for the file's.
    field_format : type
        A :class:`FieldFormat` subclass.

    Returns
    -------
    GravityField
    """
    path = Path(path)
    requested = checked_requested_degree(max_degree)
    field = _read_compiled(path, requested, field_format())
    return field if field is not None else _read_by_rows(path, requested, field_format())


def _read_by_rows(path, requested, field_format):
    """Read the file line by line, checking every row and reporting its line."""
    with open_field_file(path, field_format.error) as stream:
        numbered_lines = enumerate((line.rstrip("\n") for line in text_lines(stream)), start=1)
        header = field_format.header_from_lines(path, numbered_lines)
        table = header.table(requested)
        for line_number, line in numbered_lines:
            field_format.read_row(header, table, line_number, line)
            if table.finished:
                break
        return field_format.field(header, table, None)


def _read_compiled(path, requested, field_format):
    """Read the rows by the compiled reader; None where it leaves the file to the row reader."""
    with open_field_file(path, field_format.error) as stream:
        header, rest = field_format.header_from_bytes(path, stream)
        if header is None:
            return None
        table = header.table(requested)
        convert = fully_normalised if header.unnormalised else None
        timed_rows = read_rows(
            stream, rest, header.first_row_line, table, field_format.layout, convert, field_format.block_fits
        )
        return None if timed_rows is None else field_format.field(header, table, timed_rows)


def leading_bytes(stream, end_of_head, limit):
    """The first bytes of ``stream`` up to and with the line that ends the head.

    Parameters
    ----------
    stream : io.RawIOBase
        The file's bytes, at their start.
    end_of_head : callable
        ``end_of_head(data)``: the index of the newline that ends the head in ``data``,
        or -1 while it is not there yet.
    limit : int
        How many bytes to read at most before giving up.

    Returns
    -------
    tuple of bytes
        (the head, the bytes read after it), or (None, None) when no head ends early.
    """
    data = b""
    while True:
        newline = end_of_head(data)
        if newline >= 0:
            return data[: newline + 1], data[newline + 1 :]
        more = stream.read(_READ_SIZE)
        if not more or len(data) > limit:
            return None, None
        data += more


def file_sample(path, error_type):
    """The first :data:`SAMPLE_SIZE` decompressed bytes of the file, for telling what it
    holds when it is not what it was read as."""
    with open_field_file(path, error_type) as stream:
        return stream.read(SAMPLE_SIZE)
