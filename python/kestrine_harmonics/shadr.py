"""Reader for gravity fields in the SHADR format of NASA's Planetary Data System.

The PDS Geosciences Node distributes the gravity fields of the Moon and the planets
(GRAIL's GL0900 and GRGM1200, MRO's MRO120 for Mars, ...) as SHADR tables: a header
line and then one line per coefficient pair, the fields separated by commas (blanks
are taken too)::

    R [km], GM [km^3/s^2], sigma GM, N, M, normalisation, ref. longitude, ref. latitude
    n, m, C, S, sigma_C, sigma_S                      one line per (n, m)

- N and M are the highest degree and order listed; the field's arrays have N + 1 rows
  whatever M is, the coefficients of order above M being zero.
- The normalisation state is 1 for fully normalised coefficients and 0 for
  unnormalised ones, which are converted exactly (see
  :func:`kestrine_harmonics.coefficients.fully_normalised`); any other state is refused.
- The reference longitude and latitude must be 0: a field referred to another point
  is refused rather than read as if it were not.
- The table starts at degree 1: the central term is the header's GM, and C[0, 0] is 1.
  A row for degree 0, if present, must be the first row; it is then taken as given.

The header's kilometres are converted to SI exactly: the decimal is scaled by 10^3
(radius) or 10^9 (GM) before it is rounded to binary64.

Every defect of a file raises :class:`ShadrFormatError` naming the file and the line.
Files ending in ``.gz``, ``.bz2`` or ``.zip`` are decompressed as they are read, and
``read_shadr(path, max_degree)`` truncates and stops early as
:func:`kestrine_harmonics.read_icgem` does.
"""

from fractions import Fraction
from io import BytesIO
from pathlib import Path

from .coefficients import CoefficientTable, fully_normalised
from .field import GravityField
from .fieldfile import (
    SAMPLE_SIZE,
    FieldFileError,
    checked_requested_degree,
    decimal,
    first_text_line,
    integer_problem,
    kept_degree,
    model_name,
    non_text_reason,
    number_problem,
    open_field_file,
    row_blocks,
    split_shadr_fields,
    text_lines,
)
from .fixed_layout import read_fixed_rows

# The compiled row reader (a hook kept apart for the io subpackage).
from .compiled_rows import compiled_reader_available, read_rows

HEADER_FIELDS = (
    "reference radius", "GM", "GM uncertainty", "degree", "order", "normalisation state",
    "reference longitude", "reference latitude",
)
ROW_FIELD_COUNT = 6
NORMALISATION_STATES = {"1": False, "0": True}  # state -> the coefficients need converting
_ICGEM_MARKS = ("begin_of_head", "end_of_head", "gfc")

__all__ = ["ShadrFormatError", "read_shadr"]


class ShadrFormatError(FieldFileError):
    """A gravity-field file that does not follow the SHADR format.

    ``path`` and ``line_number`` (1-based, None for the file as a whole) locate the
    defect; ``reason`` says what it is.
    """


def read_shadr(path, max_degree=None):
    """Read a gravity field from the SHADR table at ``path``.

    Returns a :class:`GravityField` in SI units (m, m^3/s^2) whose ``C`` and ``S`` are
    square arrays of ``max_degree + 1`` rows of fully normalised coefficients, with
    ``sigma_C`` and ``sigma_S``; ``max_degree`` defaults to the file's. The name is the
    file's name without its suffixes; the tide system is "unknown".
    """
    path = Path(path)
    requested = checked_requested_degree(max_degree)
    field = _read_by_columns(path, requested)
    return field if field is not None else _read_by_rows(path, requested)


class _Header:
    """The header line of one file and what it says."""

    def __init__(self, path, line_number, line):
        self.path = path
        self.line_number = line_number
        fields = split_shadr_fields(line)
        if len(fields) != len(HEADER_FIELDS):
            raise self.not_a_header(fields)
        for field, what in zip(fields, HEADER_FIELDS):
            check = integer_problem if what in ("degree", "order", "normalisation state") else number_problem
            self.raise_if(check(field, what))
        self.radius = self.si_value(fields[0], 10**3, "reference radius")
        self.gm = self.si_value(fields[1], 10**9, "GM")
        self.max_degree, self.max_order = int(fields[3]), int(fields[4])
        if self.max_order > self.max_degree:
            self.raise_if(f"order {self.max_order} above degree {self.max_degree}")
        if fields[5] not in NORMALISATION_STATES:
            self.raise_if(f"normalisation state '{fields[5]}' is not 1 (fully normalised) or 0 (unnormalised)")
        self.unnormalised = NORMALISATION_STATES[fields[5]]
        if decimal(fields[6]) != 0.0 or decimal(fields[7]) != 0.0:
            self.raise_if(
                f"reference longitude and latitude ({fields[6]}, {fields[7]}) must be 0: "
                "fields referred to another point are not read"
            )

    def not_a_header(self, fields):
        with open_field_file(self.path, ShadrFormatError) as stream:
            sample = stream.read(SAMPLE_SIZE)
        reason = non_text_reason(sample)
        if reason:
            return ShadrFormatError(self.path, None, reason)
        for number, line in enumerate(text_lines(BytesIO(sample)), start=1):
            words = line.split()
            if words and words[0] in _ICGEM_MARKS:
                return ShadrFormatError(
                    self.path, number, f"an ICGEM file ('{words[0]}' line), not SHADR: read it with read_icgem"
                )
        return ShadrFormatError(
            self.path,
            self.line_number,
            f"a SHADR header line has {len(HEADER_FIELDS)} fields ({', '.join(HEADER_FIELDS)}), "
            f"this one has {len(fields)}",
        )

    def raise_if(self, problem, line_number=None):
        if problem:
            raise ShadrFormatError(self.path, line_number or self.line_number, problem)

    def si_value(self, text, scale, what):
        value = Fraction(text.replace("D", "E").replace("d", "e")) * scale
        if value <= 0:
            self.raise_if(f"{what} must be positive, not '{text}'")
        return float(value)

    def table(self, requested):
        degree = kept_degree(self.path, requested, self.max_degree)
        return CoefficientTable(self.max_degree, degree, True, max_order=self.max_order, first_degree=1)

    def field(self, table):
        C = table.C.copy()
        if not table.listed_at[0, 0]:
            C[0, 0] = 1.0
        return GravityField(
            name=model_name(self.path),
            gm=self.gm,
            radius=self.radius,
            max_degree=table.kept_degree,
            tide_system="unknown",
            C=C,
            S=table.S,
            sigma_C=table.sigma_C,
            sigma_S=table.sigma_S,
        )


def _read_by_rows(path, requested):
    """Read the file line by line, checking every row and reporting its line."""
    with open_field_file(path, ShadrFormatError) as stream:
        numbered_lines = enumerate((line.rstrip("\n") for line in text_lines(stream)), start=1)
        header = None
        for line_number, line in numbered_lines:
            if line.strip():
                header = _Header(path, line_number, line)
                break
        if header is None:
            with open_field_file(path, ShadrFormatError) as sample_stream:
                raise ShadrFormatError(path, None, non_text_reason(sample_stream.read(SAMPLE_SIZE)))
        table = header.table(requested)
        rows_read = 0
        for line_number, line in numbered_lines:
            if not line.strip():
                continue
            header.raise_if(_row_problem(header, table, line, rows_read, line_number), line_number)
            rows_read += 1
            if table.finished:
                break
        return header.field(table)


def _row_problem(header, table, line, rows_read, line_number):
    """Read one row into ``table``; returns what is wrong with it, or None."""
    fields = split_shadr_fields(line)
    if len(fields) != ROW_FIELD_COUNT:
        return f"a SHADR row has {ROW_FIELD_COUNT} fields (n, m, C, S, sigma_C, sigma_S), this one has {len(fields)}"
    problems = [integer_problem(fields[0], "degree"), integer_problem(fields[1], "order")]
    problems += [number_problem(field, "coefficient") for field in fields[2:]]
    if any(problems):
        return next(problem for problem in problems if problem)
    degree, order = int(fields[0]), int(fields[1])
    if degree == 0 and rows_read:
        return "a row for degree 0 must be the first row (the central term is the header's GM)"
    values = [decimal(field) for field in fields[2:]]
    if header.unnormalised:
        values = [fully_normalised(value, degree, order) for value in values]
    return table.store(degree, order, values, line_number)


def _read_by_columns(path, requested):
    """Read a file whose rows are in fixed columns; None where that does not apply."""
    with open_field_file(path, ShadrFormatError) as stream:
        line_number, line, rest = _split_header_line(stream)
        if line is None:
            return None
        try:
            header = _Header(path, line_number, line)
        except ShadrFormatError:
            return None
        table = header.table(requested)
        convert = fully_normalised if header.unnormalised else None
        if compiled_reader_available():
            first_row_line = line_number + 1
            timed = read_rows(stream, rest, first_row_line, table, "shadr", convert, _degree_zero_first)
            return None if timed is None else header.field(table)
        rows_read = 0
        for block in row_blocks(stream, rest):
            rows = read_fixed_rows(block, None, 4, commas=True)
            if rows is None:
                return None
            degrees = rows[0][:, 0]
            if degrees[0] == 0 and rows_read or (degrees[1:] == 0).any():
                return None
            if not table.store_block(degrees, rows[0][:, 1], rows[1], convert):
                return None
            rows_read += len(degrees)
            if table.finished:
                break
        return header.field(table)


def _degree_zero_first(degrees, rows_before):
    """Whether a block keeps the rule that a row of degree 0 can only be the first row."""
    return not (degrees[0] == 0 and rows_before or (degrees[1:] == 0).any())


def _split_header_line(stream):
    """(line number, text, bytes after it) of the first non-blank line, or Nones when
    it is not found early or holds a carriage return."""
    data = b""
    while True:
        content = len(data) - len(data.lstrip(b" \t\r\n"))
        newline = data.find(b"\n", content) if content < len(data) else -1
        if newline >= 0:
            break
        more = stream.read(1 << 16)
        if not more or len(data) > SAMPLE_SIZE * 16:
            return None, None, None
        data += more
    head = data[: newline + 1]
    if b"\r" in head.rstrip(b"\r\n") or head.count(b"\r") > 1:
        return None, None, None
    line_number, line = first_text_line(head)
    return line_number, line, data[newline + 1 :]
