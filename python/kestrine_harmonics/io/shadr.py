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
  :func:`kestrine_harmonics.io.coefficients.fully_normalised`); any other state is refused.
- The reference longitude and latitude must be 0: a field referred to another point
  is refused rather than read as if it were not.
- The table starts at degree 1: the central term is the header's GM, and C[0, 0] is 1.
  A row for degree 0, if present, must be the first row; it is then taken as given.

The header's kilometres are converted to SI exactly: the decimal is scaled by 10^3
(radius) or 10^9 (GM) before it is rounded to binary64.

Every pair (n, m) of degree 2 up to the degree read, of order up to M, must have its
row, and the last line its line end (a file cut short is refused). Every defect of a
file raises :class:`ShadrFormatError` naming the file and the line.
Files ending in ``.gz``, ``.bz2`` or ``.zip`` are decompressed as they are read, and
``read_shadr(path, max_degree)`` truncates and stops early as
:func:`kestrine_harmonics.read_icgem` does.
"""

from __future__ import annotations

import math
import os
from fractions import Fraction
from io import BytesIO
from typing import TYPE_CHECKING

from .._docstrings import shared_parameters
from ..field import GravityField
from .coefficients import CoefficientTable, fully_normalised
from .files import (
    DECIMAL_NUMBER,
    SAMPLE_SIZE,
    decimal,
    degree_limit_problem,
    first_text_line,
    format_error,
    integer_problem,
    kept_degree,
    model_name,
    non_text_reason,
    number_problem,
    text_lines,
)
from .reader import FieldFormat, file_sample, leading_bytes, read_field

if TYPE_CHECKING:
    from ..field import GravityField

HEADER_FIELDS = (
    "reference radius",
    "GM",
    "GM uncertainty",
    "degree",
    "order",
    "normalisation state",
    "reference longitude",
    "reference latitude",
)
ROW_FIELD_COUNT = 6
NORMALISATION_STATES = {"1": False, "0": True}  # state -> the coefficients need converting
_ICGEM_MARKS = ("begin_of_head", "end_of_head", "gfc")

__all__ = ["ShadrFormatError", "read_shadr"]


ShadrFormatError = format_error("ShadrFormatError", "SHADR", __name__)


@shared_parameters
def read_shadr(path: str | os.PathLike[str], max_degree: int | None = None) -> GravityField:
    """Read a gravity field from the SHADR table at ``path``.

    Returns a :class:`GravityField` in SI units (m, m^3/s^2) whose ``C`` and ``S`` are
    square arrays of ``max_degree + 1`` rows of fully normalised coefficients, with
    ``sigma_C`` and ``sigma_S``; ``max_degree`` defaults to the file's. The name is the
    file's name without its suffixes; the tide system is "unknown".

    Parameters
    ----------
    {file}

    Returns
    -------
    GravityField

    Raises
    ------
    ShadrFormatError
        For any defect of the file, with its line.
    ValueError
        When ``max_degree`` is above the file's.
    """
    return read_field(path, max_degree, ShadrFormat)


def split_shadr_fields(line):
    """The fields of a SHADR line: comma-separated where it has a comma, else blank-separated."""
    if "," in line:
        return [field.strip() for field in line.split(",")]
    return line.split()


def is_shadr_header(line):
    """Whether ``line`` is a SHADR header line: eight numbers."""
    fields = split_shadr_fields(line)
    return len(fields) == 8 and all(DECIMAL_NUMBER.fullmatch(field) for field in fields)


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
        self.raise_if(degree_limit_problem(self.max_degree, "degree"))
        self.degree_line = line_number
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
        sample = file_sample(self.path, ShadrFormatError)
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
            f"a SHADR header line has {len(HEADER_FIELDS)} fields ({', '.join(HEADER_FIELDS)}), this one has {len(fields)}",
        )

    def raise_if(self, problem, line_number=None):
        if problem:
            raise ShadrFormatError(self.path, line_number or self.line_number, problem)

    def si_value(self, text, scale, what):
        """The value in SI units, rounded once; the binary64 value of the text bounds its
        exponent before the exact product is formed (10^9999999 would take seconds)."""
        mantissa = text.upper().replace("D", "E").split("E")[0]
        if text.startswith("-") or not mantissa.strip("+-.0"):
            self.raise_if(f"{what} must be positive, not '{text}'")
        rough = decimal(text)
        try:
            value = float(Fraction(text.replace("D", "E").replace("d", "e")) * scale) if 0 < rough < math.inf else 0.0
        except OverflowError:  # finite in km, beyond the doubles in m
            value = math.inf
        if not 0 < value < math.inf:
            self.raise_if(f"{what} '{text}' is out of range: it is not a positive finite number in SI units")
        return value

    @property
    def first_row_line(self):
        return self.line_number + 1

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


class ShadrFormat(FieldFormat):
    error = ShadrFormatError
    layout = "shadr"

    def __init__(self):
        self.rows_read = 0

    def header_from_lines(self, path, numbered_lines):
        for line_number, line in numbered_lines:
            if line.strip():
                return _Header(path, line_number, line)
        raise ShadrFormatError(path, None, non_text_reason(file_sample(path, ShadrFormatError)))

    def header_from_bytes(self, path, stream):
        """The first non-blank line's header; None when it is not found early, holds a
        carriage return, or is no header."""
        head, rest = leading_bytes(stream, _end_of_first_line, SAMPLE_SIZE * 16)
        if head is None or b"\r" in head.rstrip(b"\r\n") or head.count(b"\r") > 1:
            return None, None
        line_number, line = first_text_line(head)
        if line is None:  # blanks as text that are no blanks as bytes
            return None, None
        try:
            return _Header(path, line_number, line), rest
        except ShadrFormatError:
            return None, None

    def read_row(self, header, table, line_number, line):
        if not line.strip():
            return
        header.raise_if(_row_problem(header, table, line, self.rows_read, line_number), line_number)
        self.rows_read += 1

    def block_fits(self, degrees):
        """A row of degree 0 only as the file's first row."""
        fits = not (degrees[0] == 0 and self.rows_read or (degrees[1:] == 0).any())
        self.rows_read += len(degrees)
        return fits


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
    convert = fully_normalised if header.unnormalised else None
    return table.store(degree, order, values, line_number, convert)


def _end_of_first_line(data):
    """The newline that ends the first non-blank line of ``data``, or -1."""
    content = len(data) - len(data.lstrip(b" \t\r\n"))
    return data.find(b"\n", content) if content < len(data) else -1
