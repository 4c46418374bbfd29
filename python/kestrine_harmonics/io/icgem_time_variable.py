"""The time-variable rows of ICGEM files (formats 1.0 and 2.0), read and checked.

Besides the static ``gfc`` rows, such a file gives some coefficients as a value at a
reference epoch (``gfct``), a rate per year (``trnd``, in 1.0 also ``dot``) and amplitudes of
periodic terms (``acos``, ``asin``, with a period in years); :mod:`kestrine_harmonics.time_variable`
says what they mean and evaluates them. Here each row is checked field by field
(:func:`checked_timed_row`, for the row-by-row reader), the rows are gathered in the
compiled reader's form (:func:`timed_rows_of`) and checked against each other and the
header (:func:`checked_terms`): one format per file, epochs ``yyyymmdd.hhmm`` kept to the
minute, periods of at least a second, one row per kind and period of a coefficient in 1.0,
intervals that do not overlap in 2.0 and a gfct row at every epoch of a coefficient's other
rows.
"""

import datetime as _datetime
import math

import numpy as np

from .files import integer_problem, number_problem

# Epoch and period fields after the values, per key: (format 1.0, format 2.0).
EXTRA_COUNTS = {"gfct": (1, 2), "trnd": (0, 2), "dot": (0, 2), "acos": (1, 3), "asin": (1, 3)}
_EXTRA_NAMES = {1: ("epoch",), 2: ("epoch", "epoch"), 3: ("epoch", "epoch", "period")}
_NOT_A_TIME = np.datetime64("NaT", "m")
_LARGEST_EPOCH = 1e8  # yyyymmdd of the year 10000, after datetime's last
YEAR_SECONDS = 365.25 * 86400.0  # the year of (t - t0) and of the periods
# The shortest period: epochs are taken to the second, and a period of at least one keeps
# the angle 2 pi (t - t0) / P finite over every interval numpy's dates span.
SHORTEST_PERIOD = 1.0 / YEAR_SECONDS


def checked_timed_row(words, line_number, with_sigmas, error):
    """The row of a ``gfct``, ``trnd``, ``dot``, ``acos`` or ``asin`` line, as the
    compiled reader gives it, checked field by field in the row-by-row reader.

    Parameters
    ----------
    words : list of str
        The fields of the line.
    line_number : int
        Its number, for the error.
    with_sigmas : bool
        Whether the rows of the file carry two standard deviations.
    error : callable
        ``error(line_number, reason)``, the reader's exception.

    Returns
    -------
    tuple
        (key, degree, order, line, extra count, values, extras padded with NaN to 3).
    """
    key = words[0]
    fixed = 3 + (4 if with_sigmas else 2)
    allowed = [fixed + count for count in EXTRA_COUNTS[key]]
    if len(words) not in allowed:
        raise error(
            line_number,
            f"a {key} row of this file has {allowed[0]} (format 1.0) or {allowed[1]} "
            f"(format 2.0) fields, this one has {len(words)}",
        )
    for word, what in ((words[1], "degree"), (words[2], "order")):
        problem = integer_problem(word, what)
        if problem:
            raise error(line_number, problem)
    extra_count = len(words) - fixed
    names = ("coefficient",) * (fixed - 3) + _EXTRA_NAMES.get(extra_count, ())
    if key in ("acos", "asin") and extra_count == 1:
        names = names[:-1] + ("period",)
    for word, what in zip(words[3:], names):
        problem = number_problem(word, what)
        if problem:
            raise error(line_number, problem)
    numbers = [float(word.replace("D", "E").replace("d", "e")) for word in words[3:]]
    extras = numbers[fixed - 3 :] + [math.nan] * (3 - extra_count)
    return key, int(words[1]), int(words[2]), line_number, extra_count, numbers[: fixed - 3], extras


def timed_rows_of(rows, with_sigmas):
    """The rows of :func:`checked_timed_row` in the compiled reader's form.

    Parameters
    ----------
    rows : list of tuple
        What :func:`checked_timed_row` gave, line by line.
    with_sigmas : bool
        Whether the rows carry two standard deviations.

    Returns
    -------
    dict
        key (list of str), degree, order, line, extra_count, values and extras (arrays).
    """
    columns = list(zip(*rows)) if rows else [[]] * 7
    value_count = 4 if with_sigmas else 2
    return {
        "key": list(columns[0]),
        "degree": np.array(columns[1], dtype=np.int64),
        "order": np.array(columns[2], dtype=np.int64),
        "line": np.array(columns[3], dtype=np.int64),
        "extra_count": np.array(columns[4], dtype=np.int8),
        "values": np.array(columns[5], dtype=float).reshape(-1, value_count),
        "extras": np.array(columns[6], dtype=float).reshape(-1, 3),
    }


def _epoch(value, line_number, error):
    """The epoch yyyymmdd.hhmm as a numpy datetime64 to the minute."""
    day = math.floor(value)
    minutes = (value - day) * 10000.0
    hhmm = round(minutes)
    text = f"{value:.4f}" if abs(value) < _LARGEST_EPOCH else f"{value:g}"
    try:
        if abs(minutes - hhmm) > 1e-3 or not 0 <= day < _LARGEST_EPOCH:
            raise ValueError
        year, month_day = divmod(int(day), 10000)
        moment = _datetime.datetime(year, month_day // 100, month_day % 100, hhmm // 100, hhmm % 100)
    except ValueError:
        raise error(line_number, f"malformed epoch '{text}' (epochs are yyyymmdd.hhmm)") from None
    return np.datetime64(moment, "m")


def _epochs(values, lines, error):
    """The epochs of a column of yyyymmdd.hhmm numbers (files hold few distinct ones)."""
    distinct, first, inverse = np.unique(values, return_index=True, return_inverse=True)
    converted = [_epoch(float(value), int(lines[i]), error) for value, i in zip(distinct, first)]
    return np.array(converted, dtype="datetime64[m]")[inverse.reshape(-1)]


def _raise_first(error, lines, checks):
    """Raise the error of the earliest row that fails a check; checks are (mask, reason(i))."""
    failing = [(int(np.argmax(mask)), order, reason) for order, (mask, reason) in enumerate(checks) if mask.any()]
    if failing:
        row, _, reason = min(failing, key=lambda item: (int(lines[item[0]]), item[1]))
        raise error(int(lines[row]), reason(row))


_FORMATS = ("1.0", "2.0")


def checked_terms(timed, file_degree, listed_at, error, convert):
    """The time-variable rows of a file, checked against each other and the header.

    Parameters
    ----------
    timed : dict
        The time-variable rows, as ``CoefficientRows.timed_rows`` gives them.
    file_degree : int
        The header's max_degree.
    listed_at : numpy.ndarray
        Nonzero at (n, m) where a ``gfc`` row listed the pair.
    error : callable
        ``error(line_number, reason)``, the reader's exception.
    convert : callable or None
        ``convert(value, degree, order)``, for unnormalised files.

    Returns
    -------
    Terms
    """
    keys, degree, order, lines = np.array(timed["key"]), timed["degree"], timed["order"], timed["line"]
    counts, extras = timed["extra_count"], timed["extras"]
    first_format = EXTRA_COUNTS[keys[0]].index(counts[0])
    expected = np.zeros(len(keys), dtype=np.int8)
    for key, allowed in EXTRA_COUNTS.items():
        expected[keys == key] = allowed[first_format]
    periodic = np.isin(keys, ("acos", "asin"))
    period = np.where(periodic, extras[:, 2] if first_format else extras[:, 0], math.nan)
    in_range = (order <= degree) & (degree <= file_degree)
    gfct = keys == "gfct"
    beside_gfc = np.zeros(len(keys), dtype=bool)
    beside_gfc[in_range] = gfct[in_range] & (listed_at[degree[in_range], order[in_range]] != 0)
    _raise_first(
        error,
        lines,
        [
            (
                counts != expected,
                lambda i: (
                    f"a {keys[i]} row of format {_FORMATS[1 - first_format]} in a file whose "
                    f"first time-variable row (line {int(lines[0])}) is of format "
                    f"{_FORMATS[first_format]}"
                ),
            ),
            (order > degree, lambda i: f"order {order[i]} above degree {degree[i]}"),
            (degree > file_degree, lambda i: f"degree {degree[i]} above max_degree {file_degree}"),
            (beside_gfc, lambda i: f"a gfct row for degree {degree[i]}, order {order[i]}, which a gfc row gives too"),
            (
                periodic & ~(period > 0.0),
                lambda i: f"the period of an {keys[i]} row must be positive, not {float(period[i])!r}",
            ),
            (
                periodic & (period < SHORTEST_PERIOD),
                lambda i: (
                    f"the period of an {keys[i]} row must be at least a second ({SHORTEST_PERIOD!r} years), "
                    f"not {float(period[i])!r}"
                ),
            ),
        ],
    )
    start = np.full(len(keys), _NOT_A_TIME)
    end = np.full(len(keys), _NOT_A_TIME)
    if first_format:
        start, end = _epochs(extras[:, 0], lines, error), _epochs(extras[:, 1], lines, error)
        _raise_first(
            error,
            lines,
            [(end <= start, lambda i: f"the interval of this {keys[i]} row ends at {end[i]}, not after its start {start[i]}")],
        )
    elif gfct.any():
        start[gfct] = _epochs(extras[gfct, 0], lines[gfct], error)
    values = timed["values"]
    if convert is not None:
        values = np.array(
            [[convert(float(v), int(n), int(m)) for v in row] for row, n, m in zip(values, degree, order)]
        ).reshape(values.shape)
    terms = Terms(keys, degree, order, values, start, end, period, lines, _FORMATS[first_format])
    terms.check(error)
    return terms


REFERENCE, TREND, COSINE, SINE = range(4)
_KIND_OF_KEY = {"gfct": REFERENCE, "trnd": TREND, "dot": TREND, "acos": COSINE, "asin": SINE}


class Terms:
    """The time-variable rows of a file, column by column, as the file gives them."""

    def __init__(self, keys, degree, order, values, start, end, period, lines, format_name):
        self.format = format_name
        self.key = keys
        self.kind = np.zeros(len(keys), dtype=np.int8)
        for key, kind in _KIND_OF_KEY.items():
            self.kind[keys == key] = kind
        self.degree, self.order = degree, order
        self.C, self.S = values[:, 0].copy(), values[:, 1].copy()
        self.sigma_C, self.sigma_S = (values[:, 2].copy(), values[:, 3].copy()) if values.shape[1] == 4 else (None, None)
        self.start, self.end, self.period, self.line = start, end, period, lines

    def check(self, error):
        """One row per kind and period of a coefficient in 1.0, each taking the epoch of
        its gfct row; in 2.0, intervals that do not overlap and gfct rows that cover the
        intervals of the coefficient's other rows."""
        pair = self.degree * (int(self.degree.max()) + 1) + self.order
        period = np.nan_to_num(self.period, nan=-1.0)
        by_group = np.lexsort((self.start, period, self.kind, pair))
        same_group = (
            (pair[by_group][1:] == pair[by_group][:-1])
            & (self.kind[by_group][1:] == self.kind[by_group][:-1])
            & (period[by_group][1:] == period[by_group][:-1])
        )
        before, after = by_group[:-1][same_group], by_group[1:][same_group]
        if self.format == "1.0":
            reference = dict(zip(pair[self.kind == REFERENCE].tolist(), np.flatnonzero(self.kind == REFERENCE)))
            taken = np.array([reference.get(p, -1) for p in pair.tolist()], dtype=np.int64)
            second = np.zeros(len(pair), dtype=bool)
            second[np.maximum(before, after)] = True
            first_of = dict(zip(np.maximum(before, after).tolist(), np.minimum(before, after).tolist()))
            _raise_first(
                error,
                self.line,
                [
                    (
                        second,
                        lambda i: (
                            f"second {self.key[i]} row for degree {self.degree[i]}, order {self.order[i]} "
                            f"(first at line {int(self.line[first_of[i]])})"
                        ),
                    ),
                    (
                        taken < 0,
                        lambda i: (
                            f"a {self.key[i]} row for degree {self.degree[i]}, order {self.order[i]} "
                            "without the gfct row that gives its epoch"
                        ),
                    ),
                ],
            )
            self.start = self.start[taken]
            return
        overlapping = np.zeros(len(pair), dtype=bool)
        overlapping[after[self.end[before] > self.start[after]]] = True
        earlier = dict(zip(after.tolist(), before.tolist()))
        uncovered = self._first_epochs_without_reference(pair)
        _raise_first(
            error,
            self.line,
            [
                (
                    overlapping,
                    lambda i: (
                        f"the interval {self.interval(i)} of this {self.key[i]} row for degree "
                        f"{self.degree[i]}, order {self.order[i]} overlaps "
                        f"{self.interval(earlier[i])} (line {int(self.line[earlier[i]])})"
                    ),
                ),
                (
                    ~np.isnat(uncovered),
                    lambda i: (
                        f"the interval {self.interval(i)} of this {self.key[i]} row for degree {self.degree[i]}, "
                        f"order {self.order[i]} has no gfct row from {uncovered[i]}"
                    ),
                ),
            ],
        )

    def _first_epochs_without_reference(self, pair):
        """Per row of format 2.0, the first epoch of its interval that no gfct row of its
        coefficient holds at (NaT where they cover it, as they do their own): a term adds
        to the reference value of its epoch, which must be there."""
        count = len(pair)
        pair_id = np.unique(pair, return_inverse=True)[1].reshape(-1)
        times, time_id = np.unique(np.concatenate([self.start, self.end]), return_inverse=True)
        start, end = time_id.reshape(-1)[:count], time_id.reshape(-1)[count:]
        key = pair_id * len(times) + start  # by coefficient, then by start
        reference = np.flatnonzero(self.kind == REFERENCE)
        reference = reference[np.argsort(key[reference], kind="stable")]
        # The gfct intervals of each coefficient, those that meet or overlap joined.
        reach = np.maximum.accumulate(pair_id[reference] * len(times) + end[reference]) - pair_id[reference] * len(times)
        joins = np.ones(len(reference), dtype=bool)
        joins[1:] = (pair_id[reference][1:] != pair_id[reference][:-1]) | (start[reference][1:] > reach[:-1])
        # Each span by the key of its start, after one that holds no coefficient.
        span_key = np.concatenate([[-1], key[reference][joins]])
        span_pair = np.concatenate([[-1], pair_id[reference][joins]])
        span_end = np.concatenate([[-1], np.maximum.reduceat(end[reference], np.flatnonzero(joins))])
        others = np.flatnonzero(self.kind != REFERENCE)
        span = np.searchsorted(span_key, key[others], side="right") - 1
        held = (span_pair[span] == pair_id[others]) & (span_end[span] > start[others])
        cut = held & (span_end[span] < end[others])
        first = np.full(count, _NOT_A_TIME)
        first[others[~held]] = self.start[others[~held]]
        first[others[cut]] = times[span_end[span][cut]]
        return first

    def interval(self, i):
        return f"[{self.start[i]}, {self.end[i]})"
