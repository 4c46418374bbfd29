"""Vectorised reading of coefficient rows written in fixed columns.

Gravity-field files are written by programs with fixed formats (``gfc %5d %5d %22.15E
...``): every row has the same length and each column plays the same part in every row
(a digit of the mantissa, the decimal point, the exponent letter, ...). Such a block of
rows is read here as a two-dimensional byte array, column by column, about ten times
faster than row by row. Anything that does not fit the fixed layout exactly makes
:func:`read_fixed_rows` return None, and the caller reads the rows one by one instead;
so whatever is accepted here is read exactly as the row-by-row reader reads it.

Decimal to binary conversion is exact: a number is M x 10^E with an integer mantissa
M < 10^19. The product is formed in double-double arithmetic (Dekker's exact product,
the power of ten held to 106 bits), whose relative error is below 2^-100; the rounded
double is the correctly rounded value of M x 10^E unless the double-double lies within
2^-95 (relative) of a midpoint between two doubles. Those rare numbers, and those
outside the range where the double-double steps neither overflow nor underflow, are
converted by Python's float(), which rounds correctly by construction.
"""

from fractions import Fraction

import numpy as np

# Character classes, one bit each; a column's classes are the union over all rows.
BLANK, DIGIT, POINT, EXPONENT, SIGN, COMMA, KEY, LINE_END, OTHER = (1 << bit for bit in range(9))
_MAX_MANTISSA_DIGITS = 19  # 10^19 - 1 < 2^64
_MAX_EXPONENT_DIGITS = 3
_MAX_INTEGER_DIGITS = 9


def _class_table(key, commas):
    table = np.full(256, OTHER, dtype=np.uint16)
    for characters, kind in ((b" \t", BLANK), (b"0123456789", DIGIT), (b".", POINT), (b"EeDd", EXPONENT),
                             (b"+-", SIGN), (b"\r\n", LINE_END)):
        table[list(characters)] = kind
    if commas:
        table[ord(",")] = COMMA
    if key:
        table[list(key)] = KEY
    return table


def read_fixed_rows(block, key, value_count, commas):
    """Read a block of complete rows (ending in a newline) written in fixed columns.

    A row is ``[key] integer integer value * value_count``, the fields separated by
    blanks (and, where ``commas``, by one comma between every two fields). Returns
    (integers, values), arrays of shapes (rows, 2) int64 and (rows, value_count) float64,
    or None when the block is not in one fixed layout.

    Parameters
    ----------
    block : bytes
        Complete rows.
    key : bytes or None
        The word that begins each row, if any.
    value_count : int
        The decimals after the two integers.
    commas : bool
        Whether commas separate the fields.

    Returns
    -------
    tuple of numpy.ndarray or None
    """
    if not block:
        return None
    codes = np.frombuffer(block, dtype=np.uint8)
    row_length = block.index(b"\n") + 1
    if len(codes) % row_length:
        return None
    table = codes.reshape(-1, row_length)
    if not np.all(table[:, -1] == ord("\n")):
        return None
    classes = np.take(_class_table(key, commas), table)
    union = np.bitwise_or.reduce(classes, axis=0)
    if np.any(union & OTHER):
        return None
    width = _content_width(table, union)
    if width is None:
        return None
    slots = _slots(union[:width], value_count + 2 + bool(key))
    if slots is None:
        return None
    if key:
        (start, end), slots = slots[0], slots[1:]
        if end - start != len(key) or not np.all(table[:, start:end] == np.frombuffer(key, dtype=np.uint8)):
            return None
    integers = [_integers(table, classes, union, start, end) for start, end in slots[:2]]
    values = [_decimals(table, union, start, end) for start, end in slots[2:]]
    if any(column is None for column in integers + values):
        return None
    return np.stack(integers, axis=1), np.stack(values, axis=1)


def _content_width(table, union):
    """Columns before the line end ('\\n', or '\\r\\n' in every row); None if it varies."""
    width = table.shape[1] - 1
    if width and union[width - 1] == LINE_END:
        if not np.all(table[:, width - 1] == ord("\r")):
            return None
        width -= 1
    if np.any(union[:width] & LINE_END):
        return None
    return width


def _slots(union, expected):
    """(start, end) of each field: runs of columns that hold something but a separator.

    A separator column is blank in every row or a comma in every row; between every two
    fields lies the same number of comma columns (none, or one), and none before the
    first field or after the last.
    """
    separator = (union == BLANK) | (union == COMMA)
    if np.any(((union & COMMA) != 0) & (union != COMMA)):
        return None
    boundaries = np.flatnonzero(np.diff(np.concatenate(([1], separator.astype(np.int8), [1]))))
    slots = list(zip(boundaries[0::2].tolist(), boundaries[1::2].tolist()))
    if len(slots) != expected:
        return None
    commas = union == COMMA
    edges = [0] + [bound for slot in slots for bound in slot] + [len(union)]
    gaps = [int(np.count_nonzero(commas[a:b])) for a, b in zip(edges[0::2], edges[1::2])]
    if gaps[0] or gaps[-1] or len(set(gaps[1:-1])) > 1 or gaps[1] > 1:
        return None
    return slots


def _integers(table, classes, union, start, end):
    """A right-aligned field of digits (blanks in front only); None otherwise."""
    if end - start > _MAX_INTEGER_DIGITS or union[end - 1] != DIGIT:
        return None
    if np.any((union[start:end] | BLANK | DIGIT) != BLANK | DIGIT):
        return None
    digit = classes[:, start:end] == DIGIT
    if np.any(digit[:, :-1] & ~digit[:, 1:]):
        return None
    value = np.zeros(len(table), dtype=np.int64)
    for column in range(start, end):
        value = value * 10 + np.where(digit[:, column - start], table[:, column] - 48, 0)
    return value


def _decimals(table, union, start, end):
    """A field [sign] digits [. digits] [exponent [sign] digits], each part in fixed columns.

    Only the first column may be blank in some rows (where the sign is left out).
    """
    roles = union[start:end].tolist()
    signed = roles[0] in (SIGN, SIGN | BLANK)
    mantissa = roles[1:] if signed else roles
    if EXPONENT in mantissa:
        split = mantissa.index(EXPONENT)
        mantissa, exponent = mantissa[:split], mantissa[split + 1:]
        exponent_signed = bool(exponent) and exponent[0] == SIGN
        exponent_digits = exponent[1:] if exponent_signed else exponent
        if not 1 <= len(exponent_digits) <= _MAX_EXPONENT_DIGITS or set(exponent_digits) != {DIGIT}:
            return None
    else:
        exponent_signed, exponent_digits = False, []
    points = mantissa.count(POINT)
    mantissa_digits = len(mantissa) - points
    if points > 1 or not 1 <= mantissa_digits <= _MAX_MANTISSA_DIGITS:
        return None
    if any(role not in (DIGIT, POINT) for role in mantissa):
        return None
    first = start + signed
    point = first + mantissa.index(POINT) if points else first + len(mantissa)
    digit_columns = [c for c in range(first, first + len(mantissa)) if c != point]
    mantissa_value = np.zeros(len(table), dtype=np.uint64)
    for column in digit_columns:
        mantissa_value = mantissa_value * np.uint64(10) + (table[:, column] - 48)
    exponent_start = first + len(mantissa) + 1
    exponent_value = np.zeros(len(table), dtype=np.int64)
    for column in range(exponent_start + exponent_signed, end):
        exponent_value = exponent_value * 10 + (table[:, column] - 48)
    if exponent_signed:
        exponent_value = np.where(table[:, exponent_start] == ord("-"), -exponent_value, exponent_value)
    fraction_digits = sum(1 for column in digit_columns if column > point)
    negative = table[:, start] == ord("-") if signed else np.zeros(len(table), dtype=bool)
    values = decimal_to_double(mantissa_value, exponent_value - fraction_digits)
    inexact = np.flatnonzero(np.isnan(values))
    for row in inexact.tolist():
        text = table[row, start:end].tobytes().strip().replace(b"D", b"E").replace(b"d", b"e")
        values[row] = abs(float(text))
    return np.where(negative, -values, values)


# Powers of ten as double-double pairs (hi, lo): hi = round(10^e), lo = round(10^e - hi).
_LOWEST_POWER, _HIGHEST_POWER = -290, 290
_POWERS = [Fraction(10) ** e for e in range(_LOWEST_POWER, _HIGHEST_POWER + 1)]
_POWER_HI = np.array([float(p) for p in _POWERS])
_POWER_LO = np.array([float(p - Fraction(float(p))) for p in _POWERS])
_SPLITTER = 134217729.0  # 2^27 + 1, Veltkamp's constant for binary64
_SAFE_MIN, _SAFE_MAX = 2.0 ** -900, 2.0 ** 900
_MIDPOINT_MARGIN = 2.0 ** -95


def _split(a):
    c = _SPLITTER * a
    hi = c - (c - a)
    return hi, a - hi


def _exact_product(a, b):
    """p, e with p = fl(a b) and p + e = a b exactly (Dekker), away from over/underflow."""
    p = a * b
    a_hi, a_lo = _split(a)
    b_hi, b_lo = _split(b)
    return p, ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo


def decimal_to_double(mantissa, exponent):
    """The correctly rounded binary64 value of mantissa x 10^exponent, elementwise.

    ``mantissa`` is uint64, ``exponent`` int64. Elements this arithmetic cannot decide
    are NaN, for the caller to convert otherwise.

    Parameters
    ----------
    mantissa : numpy.ndarray
        uint64 mantissas.
    exponent : numpy.ndarray
        int64 powers of ten.

    Returns
    -------
    numpy.ndarray
    """
    in_table = (exponent >= _LOWEST_POWER) & (exponent <= _HIGHEST_POWER)
    index = np.where(in_table, exponent - _LOWEST_POWER, 0)
    power_hi, power_lo = _POWER_HI[index], _POWER_LO[index]
    mantissa_hi = mantissa.astype(np.float64)
    mantissa_lo = (mantissa - mantissa_hi.astype(np.uint64)).view(np.int64).astype(np.float64)
    with np.errstate(over="ignore", invalid="ignore"):
        product, error = _exact_product(mantissa_hi, power_hi)
        error = error + (mantissa_hi * power_lo + mantissa_lo * power_hi)
        rounded = product + error
        remainder = error - (rounded - product)
        magnitude = np.abs(rounded)
        half_ulp = np.spacing(magnitude) / 2
        half_ulp = np.where(np.frexp(magnitude)[0] == 0.5, half_ulp / 2, half_ulp)
        decided = (np.abs(remainder) + _MIDPOINT_MARGIN * magnitude < half_ulp) & in_table
        decided &= (magnitude >= _SAFE_MIN) & (magnitude <= _SAFE_MAX)
    decided |= mantissa == 0
    return np.where(mantissa == 0, 0.0, np.where(decided, rounded, np.nan))
