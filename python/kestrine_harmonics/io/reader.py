"""The one way every coefficient file is read, whatever its format.

A read tries the fast path first: the header is taken from the bytes before the first
row, and the rows go block by block to :func:`~kestrine_harmonics.io.fixed_columns.read_fixed_rows`.
Anything unusual there (a row out of layout, a defect, a header the format refuses) gives
up, and the file is read again line by line, which checks every row and reports each
defect with its line. A format supplies the parts that differ as a :class:`FieldFormat`.
"""

from pathlib import Path

from .coefficients import fully_normalised
from .files import SAMPLE_SIZE, checked_requested_degree, open_field_file, row_blocks, text_lines
from .fixed_columns import read_fixed_rows

_READ_SIZE = 1 << 16


class FieldFormat:
    """What one file format adds to the shared read; a new instance serves one pass.

    Attributes
    ----------
    error : type
        The format's :class:`~kestrine_harmonics.io.files.FieldFileError` subclass.
    row_key : bytes or None
        The word that begins every coefficient row (``b"gfc"``), or None for none.
    commas : bool
        Whether the fields of a row are separated by commas.

    A header, as the two ``header_*`` methods return it, has ``table(requested)`` (the
    :class:`~kestrine_harmonics.io.coefficients.CoefficientTable` to fill),
    ``field(table)`` (the :class:`~kestrine_harmonics.GravityField` read) and
    ``unnormalised`` (whether the coefficients need converting to full normalisation).
    """

    error = None
    row_key = None
    commas = False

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
    field = _read_by_columns(path, requested, field_format())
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
        return header.field(table)


def _read_by_columns(path, requested, field_format):
    """Read a file whose rows are in fixed columns; None where that does not apply."""
    with open_field_file(path, field_format.error) as stream:
        header, rest = field_format.header_from_bytes(path, stream)
        if header is None:
            return None
        table = header.table(requested)
        value_count = 4 if table.with_sigmas else 2
        convert = fully_normalised if header.unnormalised else None
        for block in row_blocks(stream, rest):
            rows = read_fixed_rows(block, field_format.row_key, value_count, commas=field_format.commas)
            if rows is None or not field_format.block_fits(rows[0][:, 0]):
                return None
            if not table.store_block(rows[0][:, 0], rows[0][:, 1], rows[1], convert):
                return None
            if table.finished:
                break
        return header.field(table)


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
