"""The one way every coefficient file is read, whatever its format.

A read tries the compiled reader first (:mod:`~kestrine_harmonics.io.compiled_rows`):
the header is taken from the bytes before the first row, and the rows go chunk by chunk
to the compiled reader. Anything unusual there (a line it stops at, a defect, a header
the format refuses) gives up, and the file is read again line by line, which checks
every row and reports each defect with its line. A format supplies the parts that
differ as a :class:`FieldFormat`.

The checks of the whole file are made here, on both paths, once the header is read
(:func:`_checked_table`: the declared degree is one the file can fill) and once the rows
are gathered (:func:`_complete`: every pair of the degrees kept is listed). The lines are
bounded and checked for a missing line end by :class:`_NumberedLines` on the row path;
the compiled reader stops at any such line and leaves it to that path.
"""

from functools import partial
from pathlib import Path

from .coefficients import fully_normalised
from .compiled_rows import read_rows
from .files import (
    MAX_BLANK_LINES,
    MAX_LINE_LENGTH,
    MIN_ROW_BYTES,
    SAMPLE_SIZE,
    checked_requested_degree,
    listed_pairs,
    non_text_reason,
    open_field_file,
    text_lines,
)

_READ_SIZE = 1 << 16
_BLANK_LINES_IN_HEAD = 100  # more than a published header holds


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
    ``unnormalised`` (whether the coefficients need converting to full normalisation),
    ``first_row_line`` (the number of the line after it), ``max_degree`` and
    ``max_order`` (what the file declares) and ``degree_line`` (the line that declares
    them).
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

    def pairs_of_timed_rows(self, timed_rows):
        """The (degree, order) pairs that time-variable rows list in place of a static
        row (ICGEM's ``gfct``), which count as listed for the file's completeness.

        Parameters
        ----------
        timed_rows : dict or None
            As for :meth:`field`.

        Returns
        -------
        set of tuple of int
        """
        return set()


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


class _NumberedLines:
    """(line number, text without its line end) of a stream's lines, refusing a line
    longer than :data:`MAX_LINE_LENGTH`, more than :data:`MAX_BLANK_LINES` blank lines,
    and a last line without its line end (the file is cut, perhaps inside a number).
    ``count`` is the number of lines given so far."""

    def __init__(self, stream, path, error):
        self.path = path
        self.error = error
        self.count = 0
        self._lines = self._numbered(text_lines(stream))

    def __iter__(self):
        return self._lines

    def __next__(self):
        return next(self._lines)

    def _numbered(self, text):
        blank_lines = 0
        for line in iter(partial(text.readline, MAX_LINE_LENGTH + 1), ""):
            self.count += 1
            if line[-1:] == "\n":
                line = line[:-1]
            elif len(line) > MAX_LINE_LENGTH:
                raise self.error(self.path, self.count, f"the line is longer than the limit of {MAX_LINE_LENGTH} characters")
            elif line.strip():
                raise self._truncated()
            if not line or line.isspace():
                blank_lines += 1
                if blank_lines > MAX_BLANK_LINES:
                    raise self.error(self.path, self.count, f"more than the limit of {MAX_BLANK_LINES} blank lines")
            yield self.count, line

    def _truncated(self):
        """The error of a last line without its line end; for bytes that are no text
        (binary, compressed), what they are."""
        reason = non_text_reason(file_sample(self.path, self.error))
        if reason:
            return self.error(self.path, None, reason)
        return self.error(self.path, self.count, f"the file ends inside line {self.count}: it may be truncated")


def _read_by_rows(path, requested, field_format):
    """Read the file line by line, checking every row and reporting its line."""
    with open_field_file(path, field_format.error) as stream:
        numbered_lines = _NumberedLines(stream, path, field_format.error)
        header = field_format.header_from_lines(path, numbered_lines)
        table = _checked_table(path, header, requested, stream, field_format.error)
        for line_number, line in numbered_lines:
            field_format.read_row(header, table, line_number, line)
            if table.finished:
                break
        field = field_format.field(header, table, None)
        problem = _complete(table, field_format.pairs_of_timed_rows(None))
        if problem:
            raise field_format.error(path, numbered_lines.count, problem)
        return field


def _read_compiled(path, requested, field_format):
    """Read the rows by the compiled reader; None where it leaves the file to the row reader."""
    with open_field_file(path, field_format.error) as stream:
        header, rest = field_format.header_from_bytes(path, stream)
        if header is None:
            return None
        table = _checked_table(path, header, requested, stream, field_format.error)
        convert = fully_normalised if header.unnormalised else None
        timed_rows = read_rows(
            stream, rest, header.first_row_line, table, field_format.layout, convert, field_format.block_fits
        )
        if timed_rows is None:
            return None
        field = field_format.field(header, table, timed_rows)  # the rows' defects first, as by rows
        return None if _complete(table, field_format.pairs_of_timed_rows(timed_rows)) else field


def _checked_table(path, header, requested, stream, error):
    """The header's table, once the file is known to be able to fill the declared degree.

    A file of known size holds at most size / :data:`MIN_ROW_BYTES` rows; a header that
    declares more pairs than that is refused before its table is allocated (a 150-byte
    file may not ask for the gigabytes of degree 10000). The tables of gzip and bzip2
    data, whose size is not known before they are read, are bounded by
    :data:`~kestrine_harmonics.io.files.MAX_DEGREE` alone.
    """
    pairs = listed_pairs(header.max_degree, header.max_order)
    if stream.size is not None and pairs * MIN_ROW_BYTES > stream.size:
        raise error(
            path,
            header.degree_line,
            f"max_degree {header.max_degree} needs {pairs} rows, more than the file's {stream.size} bytes can hold"
            f" (a row takes at least {MIN_ROW_BYTES})",
        )
    return header.table(requested)


def _complete(table, timed_pairs):
    """What is wrong with the rows gathered, or None: a file must list a row for every
    pair (n, m) of degree 2 up to the degree kept (degrees 0 and 1, which many files leave
    out, are not part of the field's terms), and at least one row; ``timed_pairs`` are
    the pairs that time-variable rows list instead."""
    missing = table.first_missing_pair(timed_pairs)
    if missing:
        return (
            f"the file ends without a row for degree {missing[0]}, order {missing[1]}:"
            f" every pair up to degree {table.kept_degree} must be listed (the file may be truncated)"
        )
    if not table.any_listed() and not timed_pairs:
        return "the file ends without any coefficient row (it may be truncated)"
    return None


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
            head = data[: newline + 1]
            if not _within_line_limits(head):
                return None, None
            return head, data[newline + 1 :]
        more = stream.read(_READ_SIZE)
        if not more or len(data) > limit:
            return None, None
        data += more


def _within_line_limits(head):
    """Whether no line of ``head`` comes near the limits that the row-by-row reader
    enforces (a long line, many blank lines): that reader judges those that do."""
    lines = head.split(b"\n")
    blank_lines = sum(1 for line in lines[:-1] if not line.strip())
    return max(map(len, lines)) <= MAX_LINE_LENGTH and blank_lines <= _BLANK_LINES_IN_HEAD


def file_sample(path, error_type):
    """The first :data:`SAMPLE_SIZE` decompressed bytes of the file, for telling what it
    holds when it is not what it was read as."""
    with open_field_file(path, error_type) as stream:
        return stream.read(SAMPLE_SIZE)
