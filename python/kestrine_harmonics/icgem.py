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

Numbers may use Fortran ``D`` exponents (``0.4841D-03``). Coefficients that no row
lists are zero. Rows of time-variable models (``gfct``, ``trnd``, ``acos``, ``asin``
and the older ``dot``) are refused: silently reading only the static part of such a
model would give a field for no particular epoch.

Unnormalised coefficients are converted to full normalisation,

    Cbar_nm = C_nm / N_nm,   N_nm^2 = (2 - delta_m0) (2n + 1) (n - m)! / (n + m)!,

N_nm being the factor that makes Pbar_nm = N_nm P_nm have unit mean square over the
sphere; standard deviations are converted by the same factor.

Every defect of a file raises :class:`IcgemFormatError` naming the file and the line.
"""

import math
import re
from fractions import Fraction
from pathlib import Path

import numpy as np

from .field import GravityField

ERROR_KINDS = ("no", "calibrated", "formal", "calibrated_and_formal")
NORMALISATIONS = ("fully_normalized", "unnormalized")
TIME_VARIABLE_ROW_KEYS = ("gfct", "trnd", "acos", "asin", "dot")
GRAVITY_CONSTANT_KEYWORDS = ("earth_gravity_constant", "gravity_constant")
REQUIRED_KEYWORDS = ("modelname", "radius", "max_degree", "errors")
INTERPRETED_KEYWORDS = (
    REQUIRED_KEYWORDS + GRAVITY_CONSTANT_KEYWORDS + ("norm", "tide_system", "product_type")
)

# Python's float() and int() also accept "nan", "inf", "1_000" and surrounding
# blanks; an ICGEM number is a plain decimal, optionally with an E or D exponent.
_DECIMAL_NUMBER = re.compile(r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[EeDd][+-]?\d+)?")
_INTEGER = re.compile(r"[+-]?\d+")


class IcgemFormatError(ValueError):
    """A gravity-field file that does not follow the ICGEM format.

    ``path`` and ``line_number`` (1-based) locate the defect; ``reason`` says what it is.
    """

    def __init__(self, path, line_number, reason):
        super().__init__(f"{path}, line {line_number}: {reason}")
        self.path = path
        self.line_number = line_number
        self.reason = reason


def read_icgem(path):
    """Read a static gravity field from the ICGEM file at ``path``.

    Returns a :class:`GravityField` whose ``C`` and ``S`` are square arrays of
    ``max_degree + 1`` rows holding the fully normalised coefficient of degree n and
    order m at ``[n, m]``.
    """
    path = Path(path)
    with open(path, encoding="utf-8", errors="replace") as stream:
        lines = [line.rstrip("\n") for line in stream]
    return _IcgemParser(path, lines).parse()


def fully_normalised(value, degree, order):
    """Convert an unnormalised coefficient of the given degree and order.

    Returns C / N_nm with N_nm^2 = (2 - delta_m0)(2n + 1)(n - m)!/(n + m)!, computed
    as sqrt(C^2 / N_nm^2) in exact rational arithmetic and rounded once before the
    square root: above degree 85 the factorial ratio overflows binary64 and C^2
    underflows, so neither may be formed in floating point.
    """
    if value == 0.0:
        return value
    squared_norm = Fraction(
        (2 - (order == 0)) * (2 * degree + 1) * math.factorial(degree - order),
        math.factorial(degree + order),
    )
    return math.copysign(math.sqrt(Fraction(value) ** 2 / squared_norm), value)


class _IcgemParser:
    """One pass over the lines of one file; knows the file's name for its errors."""

    def __init__(self, path, lines):
        self.path = path
        self.lines = lines

    def error(self, line_number, reason):
        return IcgemFormatError(self.path, line_number, reason)

    def parse(self):
        header_start, header_end = self.locate_header()
        header = self.read_header(header_start, header_end)
        gm_keyword = next(k for k in GRAVITY_CONSTANT_KEYWORDS if k in header)
        gm = self.positive_number(*header[gm_keyword], gm_keyword)
        radius = self.positive_number(*header["radius"], "radius")
        max_degree = self.integer(*header["max_degree"], "max_degree")
        errors = self.choice(*header["errors"], "errors", ERROR_KINDS)
        norm = self.choice(*header.get("norm", ("fully_normalized", None)), "norm", NORMALISATIONS)
        coefficients = _Coefficients(max_degree, with_sigmas=errors != "no")
        for line_number in range(header_end + 1, len(self.lines) + 1):
            self.read_row(line_number, coefficients, norm == "unnormalized")
        return GravityField(
            name=header["modelname"][0],
            gm=gm,
            radius=radius,
            max_degree=max_degree,
            tide_system=header.get("tide_system", ("unknown", None))[0],
            C=coefficients.C,
            S=coefficients.S,
            sigma_C=coefficients.sigma_C,
            sigma_S=coefficients.sigma_S,
        )

    def locate_header(self):
        """Line numbers (1-based) of begin_of_head (0 when there is none) and of end_of_head."""
        first_words = [line.split()[0] if line.split() else "" for line in self.lines]
        if "end_of_head" not in first_words:
            raise self.error(len(self.lines), "the file ends without an end_of_head line")
        header_end = first_words.index("end_of_head") + 1
        begin_lines = [i + 1 for i, word in enumerate(first_words[:header_end]) if word == "begin_of_head"]
        return (begin_lines[-1] if begin_lines else 0), header_end

    def read_header(self, header_start, header_end):
        """Map each interpreted keyword to (value text, line number); check presence."""
        header = {}
        for line_number in range(header_start + 1, header_end):
            words = self.lines[line_number - 1].split()
            if not words or words[0] not in INTERPRETED_KEYWORDS:
                continue
            keyword = words[0]
            if keyword in header:
                first = header[keyword][1]
                raise self.error(line_number, f"second '{keyword}' keyword (first at line {first})")
            if len(words) == 1:
                raise self.error(line_number, f"keyword '{keyword}' has no value")
            header[keyword] = (" ".join(words[1:]), line_number)
        self.check_header(header, header_end)
        return header

    def check_header(self, header, header_end):
        for keyword in REQUIRED_KEYWORDS:
            if keyword not in header:
                raise self.error(header_end, f"the header lacks the keyword '{keyword}'")
        given_constants = [k for k in GRAVITY_CONSTANT_KEYWORDS if k in header]
        if len(given_constants) != 1:
            raise self.error(
                header_end, "the header needs exactly one of 'earth_gravity_constant' and 'gravity_constant'"
            )
        if "product_type" in header and header["product_type"][0] != "gravity_field":
            value, line_number = header["product_type"]
            raise self.error(line_number, f"product_type '{value}' is not a gravity field")

    def read_row(self, line_number, coefficients, unnormalised):
        words = self.lines[line_number - 1].split()
        if not words:
            return
        key = words[0]
        if key in TIME_VARIABLE_ROW_KEYS:
            raise self.error(
                line_number, f"time-variable '{key}' row: only static fields (gfc rows) can be read"
            )
        if key != "gfc":
            raise self.error(line_number, f"unknown row key '{key}'")
        expected_words = 7 if coefficients.with_sigmas else 5
        if len(words) != expected_words:
            raise self.error(
                line_number,
                f"a gfc row of this file has {expected_words} fields, this one has {len(words)}",
            )
        degree = self.integer(words[1], line_number, "degree")
        order = self.integer(words[2], line_number, "order")
        values = [self.number(word, line_number, "coefficient") for word in words[3:]]
        if unnormalised:
            values = [fully_normalised(value, degree, order) for value in values]
        problem = coefficients.store(degree, order, values, line_number)
        if problem:
            raise self.error(line_number, problem)

    def number(self, text, line_number, what):
        if not _DECIMAL_NUMBER.fullmatch(text):
            raise self.error(line_number, f"malformed {what} '{text}'")
        value = float(text.replace("D", "E").replace("d", "e"))
        if not math.isfinite(value):
            raise self.error(line_number, f"{what} '{text}' is out of range")
        return value

    def positive_number(self, text, line_number, what):
        value = self.number(text, line_number, what)
        if value <= 0.0:
            raise self.error(line_number, f"{what} must be positive, not '{text}'")
        return value

    def integer(self, text, line_number, what):
        if not _INTEGER.fullmatch(text):
            raise self.error(line_number, f"malformed {what} '{text}'")
        value = int(text)
        if value < 0:
            raise self.error(line_number, f"negative {what} {value}")
        return value

    def choice(self, text, line_number, keyword, allowed):
        if text not in allowed:
            raise self.error(line_number, f"{keyword} '{text}' is not one of {', '.join(allowed)}")
        return text


class _Coefficients:
    """The coefficient arrays being filled, with the line that set each (n, m)."""

    def __init__(self, max_degree, with_sigmas):
        shape = (max_degree + 1, max_degree + 1)
        self.max_degree = max_degree
        self.with_sigmas = with_sigmas
        self.C = np.zeros(shape)
        self.S = np.zeros(shape)
        self.sigma_C = np.zeros(shape) if with_sigmas else None
        self.sigma_S = np.zeros(shape) if with_sigmas else None
        self.source_line = {}

    def store(self, degree, order, values, line_number):
        """Store one row; returns what is wrong with it, or None."""
        if order > degree:
            return f"order {order} above degree {degree}"
        if degree > self.max_degree:
            return f"degree {degree} above max_degree {self.max_degree}"
        if (degree, order) in self.source_line:
            first = self.source_line[(degree, order)]
            return f"second row for degree {degree}, order {order} (first at line {first})"
        self.source_line[(degree, order)] = line_number
        self.C[degree, order], self.S[degree, order] = values[:2]
        if self.with_sigmas:
            self.sigma_C[degree, order], self.sigma_S[degree, order] = values[2:]
        return None
