"""Reader for static gravity fields in the ICGEM format.

The International Centre for Global Earth Models distributes gravity fields as plain
text in three parts::

    free text (model description, references)      not read
    begin_of_head
    keyword   value                                 one keyword per line
    ...
    end_of_head
    gfc   n   m   C   S   [sigma_C   sigma_S]       one row per coefficient pair

Header keywords read here:

- ``modelname``: name of the model (required);
- ``earth_gravity_constant`` or ``gravity_constant``: GM in m^3/s^2 (exactly one required);
- ``radius``: reference radius R in metres (required);
- ``max_degree``: highest degree present (required);
- ``errors``: ``no``, ``calibrated``, ``formal`` or ``calibrated_and_formal`` (required);
  anything but ``no`` means each ``gfc`` row carries two standard deviations;
- ``norm``: ``fully_normalized`` (the default when absent) or ``unnormalized``;
- ``tide_system``: kept as given, ``unknown`` when absent;
- ``product_type``: if present it must be ``gravity_field`` (the same layout is used
  for topography models, which must not be read as gravity).

Other keywords are descriptive and are not interpreted. Files without
``begin_of_head`` (an older form) take their header from everything above
``end_of_head``.

Numbers may use Fortran ``D`` exponents (``0.4841D-03``). Every pair (n, m) of degree 2
up to the degree read must have its row, and the last line its line end: a file cut
short is refused, not read as a field of zeros. Rows of degrees 0 and 1, which many
files leave out, may be absent; their coefficients are then zero. A file with rows of a
time-variable model (``gfct``, ``trnd``, ``acos``, ``asin`` and the older ``dot``,
formats 1.0 and 2.0) gives a
:class:`~kestrine_harmonics.time_variable.TimeVariableField`, whose ``at(epoch)`` is
the static field of a date.

Unnormalised coefficients are converted to full normalisation,

    Cbar_nm = C_nm / N_nm,   N_nm^2 = (2 - delta_m0) (2n + 1) (n - m)! / (n + m)!,

N_nm being the factor that makes Pbar_nm = N_nm P_nm have unit mean square over the
sphere; standard deviations are converted by the same factor.

Files ending in ``.gz``, ``.bz2`` or ``.zip`` (an archive of one file) are decompressed
as they are read. ``read_icgem(path, max_degree)`` keeps the terms up to ``max_degree``
only and stops reading as soon as no later row could add to them (the rule is
explained in :mod:`kestrine_harmonics.io.coefficients`).

Every defect of a file raises :class:`IcgemFormatError` naming the file and the line.
The rows are read by the compiled reader (:mod:`kestrine_harmonics.io.compiled_rows`)
in any layout of blanks and tabs; a file in which it finds anything amiss is read row by
row, which gives every error its message and line.
"""

from __future__ import annotations

import math
import os
import re
from io import BytesIO
from typing import TYPE_CHECKING

from .._docstrings import shared_parameters
from ..field import GravityField
from ..time_variable import TimeVariableField
from .coefficients import CoefficientTable, fully_normalised
from .files import (
    DECIMAL_NUMBER,
    MAX_HEADER_LINES,
    MAX_INTEGER_DIGITS,
    decimal,
    degree_limit_problem,
    first_text_line,
    format_error,
    integer_problem,
    kept_degree,
    non_text_reason,
    number_problem,
    shown,
    text_lines,
)
from .icgem_time_variable import checked_terms, checked_timed_row, timed_rows_of
from .reader import FieldFormat, file_sample, leading_bytes, read_field
from .shadr import is_shadr_header

if TYPE_CHECKING:
    from ..field import GravityField
    from ..time_variable import TimeVariableField

ERROR_KINDS = ("no", "calibrated", "formal", "calibrated_and_formal")
NORMALISATIONS = ("fully_normalized", "unnormalized")
TIME_VARIABLE_ROW_KEYS = ("gfct", "trnd", "acos", "asin", "dot")
GRAVITY_CONSTANT_KEYWORDS = ("earth_gravity_constant", "gravity_constant")
REQUIRED_KEYWORDS = ("modelname", "radius", "max_degree", "errors")
INTERPRETED_KEYWORDS = REQUIRED_KEYWORDS + GRAVITY_CONSTANT_KEYWORDS + ("norm", "tide_system", "product_type")
# First words by which a file shows itself to be ICGEM even without an end_of_head line.
ICGEM_MARKS = INTERPRETED_KEYWORDS + ("begin_of_head", "gfc") + TIME_VARIABLE_ROW_KEYS

__all__ = ["IcgemFormatError", "read_icgem"]


IcgemFormatError = format_error("IcgemFormatError", "ICGEM", __name__)


@shared_parameters
def read_icgem(path: str | os.PathLike[str], max_degree: int | None = None) -> GravityField | TimeVariableField:
    """Read a static gravity field from the ICGEM file at ``path``.

    Returns a :class:`GravityField` whose ``C`` and ``S`` are square arrays of
    ``max_degree + 1`` rows holding the fully normalised coefficient of degree n and
    order m at ``[n, m]``; ``max_degree`` defaults to the file's. Asking for more than
    the file's degree raises ValueError.

    Parameters
    ----------
    {file}

    Returns
    -------
    GravityField
        The field, with ``sigma_C`` and ``sigma_S`` when the file gives them.

    Raises
    ------
    IcgemFormatError
        For any defect of the file, with its line.
    ValueError
        When ``max_degree`` is above the file's.
    """
    return read_field(path, max_degree, IcgemFormat)


class _Header:
    """The header of one file, gathered line by line up to end_of_head."""

    def __init__(self, path):
        self.path = path
        self.keyword_lines = []  # (line number, words) since the last begin_of_head
        self.end_line = None
        self.lines_seen = 0
        self.begin_line = None
        self.looks_like_icgem = False
        self.values = {}

    def error(self, line_number, reason):
        return IcgemFormatError(self.path, line_number, reason)

    def scan(self, numbered_lines):
        """Take lines up to end_of_head (its line number in ``end_line``); False at the
        end of the lines without one."""
        for line_number, line in numbered_lines:
            self.lines_seen = line_number
            if line_number > MAX_HEADER_LINES:
                found = None if self.looks_like_icgem else self.no_end_of_head()
                if found is not None and found.line_number is not None:
                    raise found  # what the file begins with says more than the limit
                raise self.error(line_number, f"no end_of_head within the limit of {MAX_HEADER_LINES} header lines")
            words = line.split()
            first = words[0] if words else ""
            self.looks_like_icgem |= first in ICGEM_MARKS
            if first == "end_of_head":
                self.end_line = line_number
                return True
            if first == "begin_of_head":
                if self.begin_line is not None:
                    raise self.error(line_number, f"second begin_of_head line (first at line {self.begin_line})")
                self.begin_line = line_number
                self.keyword_lines = []
            elif first in INTERPRETED_KEYWORDS:
                self.keyword_lines.append((line_number, words))
        return False

    def read(self):
        """Map each interpreted keyword to (value text, line number); check presence."""
        for line_number, words in self.keyword_lines:
            keyword = words[0]
            if keyword in self.values:
                first = self.values[keyword][1]
                raise self.error(line_number, f"second '{keyword}' keyword (first at line {first})")
            if len(words) == 1:
                raise self.error(line_number, f"keyword '{keyword}' has no value")
            self.values[keyword] = (" ".join(words[1:]), line_number)
        self.check()
        gm_keyword = next(k for k in GRAVITY_CONSTANT_KEYWORDS if k in self.values)
        self.gm = self.positive_number(gm_keyword)
        self.radius = self.positive_number("radius")
        text, line_number = self.values["max_degree"]
        self.raise_if(line_number, integer_problem(text, "max_degree"))
        self.max_degree = self.max_order = int(text)
        self.raise_if(line_number, degree_limit_problem(self.max_degree, "max_degree"))
        self.degree_line = line_number
        self.errors = self.choice("errors", ERROR_KINDS, None)
        self.norm = self.choice("norm", NORMALISATIONS, "fully_normalized")
        self.unnormalised = self.norm == "unnormalized"
        return self

    def check(self):
        for keyword in REQUIRED_KEYWORDS:
            if keyword not in self.values:
                raise self.error(self.end_line, f"the header lacks the keyword '{keyword}'")
        given_constants = [k for k in GRAVITY_CONSTANT_KEYWORDS if k in self.values]
        if len(given_constants) != 1:
            raise self.error(self.end_line, "the header needs exactly one of 'earth_gravity_constant' and 'gravity_constant'")
        if "product_type" in self.values and self.values["product_type"][0] != "gravity_field":
            value, line_number = self.values["product_type"]
            raise self.error(line_number, f"product_type '{value}' is not a gravity field")

    def raise_if(self, line_number, problem):
        if problem:
            raise self.error(line_number, problem)

    def positive_number(self, keyword):
        text, line_number = self.values[keyword]
        self.raise_if(line_number, number_problem(text, keyword))
        if decimal(text) <= 0.0:
            raise self.error(line_number, f"{keyword} must be positive, not '{text}'")
        return decimal(text)

    def choice(self, keyword, allowed, default):
        text, line_number = self.values.get(keyword, (default, None))
        if text not in allowed:
            raise self.error(line_number, f"{keyword} '{text}' is not one of {', '.join(allowed)}")
        return text

    @property
    def first_row_line(self):
        return self.end_line + 1

    def table(self, requested):
        degree = kept_degree(self.path, requested, self.max_degree)
        return CoefficientTable(self.max_degree, degree, with_sigmas=self.errors != "no")

    def field(self, table):
        return GravityField(
            name=self.values["modelname"][0],
            gm=self.gm,
            radius=self.radius,
            max_degree=table.kept_degree,
            tide_system=self.values.get("tide_system", ("unknown", None))[0],
            C=table.C,
            S=table.S,
            sigma_C=table.sigma_C,
            sigma_S=table.sigma_S,
        )

    def no_end_of_head(self):
        """The error of a file that ends before an end_of_head line."""
        if self.looks_like_icgem:
            return self.error(self.lines_seen, "the file ends without an end_of_head line")
        sample = file_sample(self.path, IcgemFormatError)
        reason = non_text_reason(sample)
        if reason:
            return self.error(None, reason)
        line_number, line = first_text_line(sample)
        if is_shadr_header(line):
            return self.error(line_number, "a SHADR header line (8 numbers), not ICGEM: read the file with read_shadr")
        return self.error(line_number, f"no ICGEM header (no begin_of_head or end_of_head line); the file begins {shown(line)}")


class IcgemFormat(FieldFormat):
    error = IcgemFormatError
    layout = "icgem"

    def __init__(self):
        self.timed_rows = []  # what checked_timed_row gives, line by line

    def header_from_lines(self, path, numbered_lines):
        header = _Header(path)
        if not header.scan(numbered_lines):
            raise header.no_end_of_head()
        return header.read()

    def header_from_bytes(self, path, stream):
        """The header of the lines up to end_of_head; None for a lone carriage return in
        them (which the text reader would take as a line end) or any defect."""
        head, rest = leading_bytes(stream, _end_of_head, _LONGEST_HEAD)
        if head is None or head.count(b"\r") != head.count(b"\r\n"):
            return None, None
        header = _Header(path)
        try:
            if not header.scan(enumerate(text_lines(BytesIO(head)), start=1)):
                return None, None
            return header.read(), rest
        except IcgemFormatError:
            return None, None

    def read_row(self, header, table, line_number, line):
        _read_row(header, table, line_number, line, self.timed_rows)

    def field(self, header, table, timed_rows):
        """The field of the ``gfc`` rows, time-variable where the file has other rows."""
        if timed_rows is None:
            timed_rows = timed_rows_of(self.timed_rows, table.with_sigmas)
        convert = fully_normalised if header.unnormalised else None
        return field_with_timed_rows(header.field(table), timed_rows, header.max_degree, table.listed_at, header.error, convert)

    def pairs_of_timed_rows(self, timed_rows):
        """The pairs of the ``gfct`` rows, which give a pair's static part in place of a
        ``gfc`` row."""
        if timed_rows is None:
            return {(row[1], row[2]) for row in self.timed_rows if row[0] == "gfct"}
        keys, degrees, orders = timed_rows["key"], timed_rows["degree"].tolist(), timed_rows["order"].tolist()
        return {(n, m) for key, n, m in zip(keys, degrees, orders) if key == "gfct"}


def field_with_timed_rows(static, timed, file_degree, listed_at, error, convert=None):
    """The field of a file, time-variable when it has time-variable rows.

    Parameters
    ----------
    static : GravityField
        The field of the ``gfc`` rows.
    timed, file_degree, listed_at, error, convert
        The time-variable rows and what they are checked by, as
        :func:`~kestrine_harmonics.io.icgem_time_variable.checked_terms` takes them.

    Returns
    -------
    GravityField or TimeVariableField
        ``static`` itself when there are no time-variable rows.
    """
    if not timed["key"]:
        return static
    return TimeVariableField(static, checked_terms(timed, file_degree, listed_at, error, convert))


def _read_row(header, table, line_number, line, timed_rows):
    words = line.split()
    if not words:
        return
    if words[0] in TIME_VARIABLE_ROW_KEYS:
        timed_rows.append(checked_timed_row(words, line_number, table.with_sigmas, header.error))
        return
    plain = _plain_row(words, 7 if table.with_sigmas else 5)
    degree, order, values = plain or _checked_row(header, table, line_number, words)
    convert = fully_normalised if header.unnormalised else None
    header.raise_if(line_number, table.store(degree, order, values, line_number, convert))


_COUNT = rf"\+?\d{{1,{MAX_INTEGER_DIGITS}}}"  # longer ones go to _checked_row for their message
_PLAIN_NUMBERS = {count: re.compile(f"{_COUNT} {_COUNT}" + f" {DECIMAL_NUMBER.pattern}" * count) for count in (2, 4)}
_FORTRAN_EXPONENTS = str.maketrans("Dd", "Ee")


def _plain_row(words, expected_words):
    """(degree, order, values) of a gfc row with nothing to report, else None.

    One pattern match for the whole row instead of one per field: the common case of the
    row-by-row reader; anything else goes to :func:`_checked_row` for its exact message.
    """
    if len(words) != expected_words or words[0] != "gfc":
        return None
    text = " ".join(words[1:])
    if not _PLAIN_NUMBERS[expected_words - 3].fullmatch(text):
        return None
    fields = text.translate(_FORTRAN_EXPONENTS).split() if "D" in text or "d" in text else words[1:]
    values = list(map(float, fields[2:]))
    if math.inf in values or -math.inf in values:
        return None
    return int(words[1]), int(words[2]), values


def _checked_row(header, table, line_number, words):
    """(degree, order, values) of a gfc row, checking each field in turn and raising the
    error of the first defect."""
    key = words[0]
    if key != "gfc":
        raise header.error(line_number, f"unknown row key '{key}'")
    expected_words = 7 if table.with_sigmas else 5
    if len(words) != expected_words:
        raise header.error(line_number, f"a gfc row of this file has {expected_words} fields, this one has {len(words)}")
    header.raise_if(line_number, integer_problem(words[1], "degree"))
    header.raise_if(line_number, integer_problem(words[2], "order"))
    for word in words[3:]:
        header.raise_if(line_number, number_problem(word, "coefficient"))
    return int(words[1]), int(words[2]), [decimal(word) for word in words[3:]]


_END_OF_HEAD = b"end_of_head"
_LONGEST_HEAD = 1 << 24


def _end_of_head(data):
    """The newline after the first end_of_head in ``data``, or -1."""
    found = data.find(_END_OF_HEAD)
    return data.find(b"\n", found) if found >= 0 else -1
