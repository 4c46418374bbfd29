"""Time-variable gravity fields of ICGEM files (formats 1.0 and 2.0).

Besides the static ``gfc`` rows, such a file gives some coefficients (mostly the low
degrees) as a value at a reference epoch (``gfct``), a rate per year (``trnd``, in 1.0
also ``dot``) and amplitudes of periodic terms (``acos``, ``asin``, with a period in
years). In format 1.0 a ``gfct`` row gives its epoch t0 and the other rows of the
coefficient take it; in format 2.0 every row holds on its own interval [t0, t1) and
refers to its own t0, and a coefficient has one row of each kind per interval.

The value at an epoch t is

    C(t) = C_gfct + C_trnd (t - t0) + sum over periods P of
           [C_acos cos(2 pi (t - t0) / P) + C_asin sin(2 pi (t - t0) / P)],

and the same for S, with (t - t0) in years of 365.25 days of 86400 s (decimal years:
the files do not state the year, and this is what their producers use). It is formed
in this order: the trend added to the reference value, then each period's term
(cosine part plus sine part) in the order in which the file first lists the period;
the angle is (2 pi (t - t0)) / P with (t - t0) the whole seconds between the epochs
divided by 31557600, and cos and sin are the C library's. A coefficient with a ``gfc``
row only is static.

Epochs are read and taken in the time scale of the file, which ICGEM files do not name
(the producers' processing scale, GPS time or TT for most); they are written
``yyyymmdd.hhmm`` and kept to the minute.
"""

import datetime as _datetime
import math
from dataclasses import replace

import numpy as np

from .fieldfile import integer_problem, number_problem

__all__ = ["TimeVariableField"]

YEAR_SECONDS = 365.25 * 86400.0
# Epoch and period fields after the values, per key: (format 1.0, format 2.0).
EXTRA_COUNTS = {"gfct": (1, 2), "trnd": (0, 2), "dot": (0, 2), "acos": (1, 3), "asin": (1, 3)}
_EXTRA_NAMES = {1: ("epoch",), 2: ("epoch", "epoch"), 3: ("epoch", "epoch", "period")}
_KIND = {"gfct": "reference", "trnd": "trend", "dot": "trend", "acos": "cosine", "asin": "sine"}
_NOT_A_TIME = np.datetime64("NaT", "m")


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
        raise error(line_number, f"a {key} row of this file has {allowed[0]} (format 1.0) or {allowed[1]} "
                                 f"(format 2.0) fields, this one has {len(words)}")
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
    extras = numbers[fixed - 3:] + [math.nan] * (3 - extra_count)
    return key, int(words[1]), int(words[2]), line_number, extra_count, numbers[: fixed - 3], extras


def timed_rows_of(rows, with_sigmas):
    """The rows of :func:`checked_timed_row` in the compiled reader's form (a dict of arrays)."""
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


def field_with_timed_rows(static, timed, file_degree, listed_at, error, convert=None):
    """``static`` itself when the file has no time-variable rows, else the
    :class:`TimeVariableField` of ``static`` and the rows ``timed`` (the compiled
    reader's dict), checked with ``error(line_number, reason)``.

    ``listed_at`` is the table of the lines of the static rows, nonzero where a ``gfc``
    row listed (n, m); ``convert(value, degree, order)`` normalises the values.
    """
    if not timed["key"]:
        return static
    return TimeVariableField(static, _checked_rows(timed, file_degree, listed_at, error, convert))


def _epoch(value, line_number, error):
    """The epoch yyyymmdd.hhmm as a numpy datetime64 to the minute."""
    day = math.floor(value)
    minutes = (value - day) * 10000.0
    hhmm = round(minutes)
    text = f"{value:.4f}"
    try:
        if abs(minutes - hhmm) > 1e-3 or day < 0:
            raise ValueError
        year, month_day = divmod(int(day), 10000)
        moment = _datetime.datetime(year, month_day // 100, month_day % 100, hhmm // 100, hhmm % 100)
    except ValueError:
        raise error(line_number, f"malformed epoch '{text}' (epochs are yyyymmdd.hhmm)") from None
    return np.datetime64(moment, "m")


def _checked_rows(timed, file_degree, listed_at, error, convert):
    keys, degree, order, lines = timed["key"], timed["degree"], timed["order"], timed["line"]
    counts = timed["extra_count"]
    first_format = EXTRA_COUNTS[keys[0]].index(counts[0])
    rows = []
    for i, key in enumerate(keys):
        n, m, line = int(degree[i]), int(order[i]), int(lines[i])
        if counts[i] != EXTRA_COUNTS[key][first_format]:
            raise error(line, f"a {key} row of format {('1.0', '2.0')[1 - first_format]} in a file whose first "
                              f"time-variable row (line {int(lines[0])}) is of format {('1.0', '2.0')[first_format]}")
        if m > n:
            raise error(line, f"order {m} above degree {n}")
        if n > file_degree:
            raise error(line, f"degree {n} above max_degree {file_degree}")
        if key == "gfct" and listed_at[n, m]:
            raise error(line, f"a gfct row for degree {n}, order {m}, which a gfc row gives too")
        extras = timed["extras"][i]
        start, end, period = _NOT_A_TIME, _NOT_A_TIME, math.nan
        if first_format == 1:
            start, end = _epoch(extras[0], line, error), _epoch(extras[1], line, error)
            if end <= start:
                raise error(line, f"the interval of this {key} row ends at {end}, not after its start {start}")
        elif key == "gfct":
            start = _epoch(extras[0], line, error)
        if key in ("acos", "asin"):
            period = float(extras[2] if first_format == 1 else extras[0])
            if not period > 0.0:
                raise error(line, f"the period of an {key} row must be positive, not {period!r}")
        values = [float(v) for v in timed["values"][i]]
        if convert is not None:
            values = [convert(v, n, m) for v in values]
        rows.append((key, _KIND[key], n, m, values, start, end, period, line))
    terms = _Terms(rows, format_name=("1.0", "2.0")[first_format])
    terms.check(error)
    return terms


class _Terms:
    """The time-variable rows of a file, column by column, as the file gives them."""

    def __init__(self, rows, format_name):
        self.format = format_name
        self.key = np.array([row[0] for row in rows])
        self.kind = np.array([row[1] for row in rows])
        self.degree = np.array([row[2] for row in rows], dtype=np.int64)
        self.order = np.array([row[3] for row in rows], dtype=np.int64)
        values = np.array([row[4] for row in rows], dtype=float)
        self.C, self.S = values[:, 0], values[:, 1]
        self.sigma_C, self.sigma_S = (values[:, 2], values[:, 3]) if values.shape[1] == 4 else (None, None)
        self.start = np.array([row[5] for row in rows], dtype="datetime64[m]")
        self.end = np.array([row[6] for row in rows], dtype="datetime64[m]")
        self.period = np.array([row[7] for row in rows], dtype=float)
        self.line = np.array([row[8] for row in rows], dtype=np.int64)

    def groups(self):
        """Row indices per (kind, period, degree, order), in the order of the file."""
        grouped = {}
        for i in range(len(self.line)):
            period = None if math.isnan(self.period[i]) else float(self.period[i])
            grouped.setdefault((str(self.kind[i]), period, int(self.degree[i]), int(self.order[i])), []).append(i)
        return grouped

    def check(self, error):
        """One row per group in 1.0; disjoint intervals in 2.0; 1.0 rows with their epoch."""
        grouped = self.groups()
        references = {(n, m): rows[0] for (kind, _, n, m), rows in grouped.items() if kind == "reference"}
        for (kind, _, n, m), rows in grouped.items():
            if self.format == "1.0":
                if len(rows) > 1:
                    raise error(int(self.line[rows[1]]), f"second {self.key[rows[1]]} row for degree {n}, order {m}"
                                                         f" (first at line {int(self.line[rows[0]])})")
                if kind != "reference":
                    if (n, m) not in references:
                        raise error(int(self.line[rows[0]]), f"a {self.key[rows[0]]} row for degree {n}, order {m} "
                                                             "without the gfct row that gives its epoch")
                    self.start[rows[0]] = self.start[references[n, m]]
                continue
            ordered = sorted(rows, key=lambda i: self.start[i])
            for before, after in zip(ordered, ordered[1:]):
                if self.end[before] > self.start[after]:
                    raise error(int(self.line[after]), f"the interval {self.interval(after)} of this {self.key[after]} "
                                f"row for degree {n}, order {m} overlaps {self.interval(before)} "
                                f"(line {int(self.line[before])})")
        self.grouped = grouped

    def interval(self, i):
        return f"[{self.start[i]}, {self.end[i]})"


class TimeVariableField:
    """A gravity field whose low-degree coefficients vary in time, as an ICGEM file gives it.

    ``static`` is the :class:`GravityField` of the ``gfc`` rows (the coefficients given by
    ``gfct`` rows are zero there); the time-variable rows are kept as the file gives
    them (:attr:`rows`), and :meth:`at` gives the static field of one epoch.
    """

    def __init__(self, static, terms):
        self.static = static
        self._terms = terms
        kept = terms.degree <= static.max_degree
        self._kept_groups = [(group, rows) for group, rows in terms.grouped.items() if group[2] <= static.max_degree]
        self._kept = kept

    @property
    def format(self):
        """The ICGEM format of the time-variable rows: "1.0" or "2.0"."""
        return self._terms.format

    @property
    def rows(self):
        """The time-variable rows up to the field's degree, as the file gives them.

        A dict of equal-length arrays: ``key`` (gfct, trnd, dot, acos, asin), ``degree``,
        ``order``, ``C``, ``S`` (fully normalised), ``sigma_C`` and ``sigma_S`` (None when
        the file has none), ``start`` and ``end`` (numpy datetime64 to the minute: the
        reference epoch t0 and, in 2.0, the end of the interval, NaT in 1.0), ``period``
        (years, NaN for gfct and trnd rows) and ``line`` (the row's line in the file).
        """
        terms, kept = self._terms, self._kept
        columns = ("key", "degree", "order", "C", "S", "sigma_C", "sigma_S", "start", "end", "period", "line")
        return {name: None if getattr(terms, name) is None else getattr(terms, name)[kept].copy()
                for name in columns}

    @property
    def name(self):
        return self.static.name

    @property
    def max_degree(self):
        return self.static.max_degree

    @property
    def tide_system(self):
        return self.static.tide_system

    def at(self, epoch):
        """The static :class:`GravityField` of the coefficients at ``epoch``.

        Parameters
        ----------
        epoch : str, datetime.datetime, datetime.date or numpy.datetime64
            An ISO 8601 date or date and time (``"2010-07-01"``, ``"2010-07-01T12:00"``),
            in the time scale of the file, to the second (a timezone-aware datetime is
            refused: the scale is the file's, not a civil time).

        Returns
        -------
        GravityField
            The static field with every time-variable coefficient evaluated at ``epoch``
            by the formula of :mod:`kestrine_harmonics.time_variable`; only those
            coefficients differ from :attr:`static`.

        Raises
        ------
        ValueError
            If the epoch lies outside every interval of a coefficient's rows (format
            2.0); the message names the coefficient and its intervals. A kind or period
            that has no row on the interval holding the epoch adds nothing.
        """
        t = _epoch_of(epoch)
        terms = self._terms
        C, S = self.static.C.copy(), self.static.S.copy()
        sigmas = None if self.static.sigma_C is None else [self.static.sigma_C.copy(), self.static.sigma_S.copy()]
        chosen = {}
        for (kind, period, n, m), rows in self._kept_groups:
            row = next((i for i in rows if terms.format == "1.0" or terms.start[i] <= t < terms.end[i]), None)
            parts = chosen.setdefault((n, m), [])
            if row is not None:
                parts.append((kind, period, row))
        for (n, m), parts in chosen.items():
            if not parts:
                raise ValueError(f"{self.name}: the time-variable rows of degree {n}, order {m} hold on "
                                 f"{self._intervals(n, m)}, not at {t}")
            C[n, m], S[n, m] = self._value(parts, C[n, m], S[n, m], t)
            reference = next((row for kind, _, row in parts if kind == "reference"), None)
            if sigmas is not None and reference is not None:
                sigmas[0][n, m], sigmas[1][n, m] = terms.sigma_C[reference], terms.sigma_S[reference]
        return replace(self.static, C=C, S=S, sigma_C=None if sigmas is None else sigmas[0],
                       sigma_S=None if sigmas is None else sigmas[1])

    def _intervals(self, n, m):
        terms = self._terms
        rows = (terms.degree == n) & (terms.order == m)
        spans = sorted(set(zip(terms.start[rows].tolist(), terms.end[rows].tolist())))
        return ", ".join(f"[{np.datetime64(start, 'm')}, {np.datetime64(end, 'm')})" for start, end in spans)

    def _value(self, parts, C, S, t):
        """(C, S) of one coefficient from its rows chosen for epoch ``t``."""
        terms = self._terms
        for kind, _, row in parts:
            if kind == "reference":
                C, S = terms.C[row], terms.S[row]
        for kind, _, row in parts:
            if kind == "trend":
                years = _years_between(terms.start[row], t)
                C, S = C + terms.C[row] * years, S + terms.S[row] * years
        periods = []
        for kind, period, _ in parts:
            if period is not None and period not in periods:
                periods.append(period)
        for period in periods:
            term_C = term_S = 0.0
            for kind, row_period, row in parts:
                if row_period != period:
                    continue
                angle = 2.0 * math.pi * _years_between(terms.start[row], t) / period
                wave = math.cos(angle) if kind == "cosine" else math.sin(angle)
                term_C, term_S = term_C + terms.C[row] * wave, term_S + terms.S[row] * wave
            C, S = C + term_C, S + term_S
        return C, S


def _years_between(start, t):
    return float((t - start) // np.timedelta64(1, "s")) / YEAR_SECONDS


def _epoch_of(epoch):
    """``epoch`` as a numpy datetime64 to the second."""
    if isinstance(epoch, _datetime.datetime) and epoch.tzinfo is not None:
        raise ValueError(f"epoch {epoch!r} has a time zone: give it in the file's time scale, without one")
    try:
        given = np.datetime64(epoch)
    except ValueError:
        raise ValueError(f"epoch {epoch!r} is not an ISO 8601 date") from None
    t = given.astype("datetime64[s]")
    if np.isnat(t) or t != given:
        raise ValueError(f"epoch {epoch!r} is not a date to the second")
    return t
