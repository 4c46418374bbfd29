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

The rows are read and checked by :mod:`kestrine_harmonics.io.icgem_time_variable`; this
module holds the field they make, :class:`TimeVariableField`, and its value at an epoch.
"""

from __future__ import annotations

import datetime as _datetime
import math
from dataclasses import replace
from typing import TYPE_CHECKING, Any

import numpy as np

from .io.icgem_time_variable import COSINE, REFERENCE, SINE, TREND, YEAR_SECONDS
from .timescales import iso_8601_parts

if TYPE_CHECKING:
    from .field import GravityField

__all__ = ["TimeVariableField"]


class TimeVariableField:
    """A gravity field whose low-degree coefficients vary in time, as an ICGEM file gives it.

    ``static`` is the :class:`GravityField` of the ``gfc`` rows (the coefficients given by
    ``gfct`` rows are zero there); the time-variable rows are kept as the file gives
    them (:attr:`rows`), and :meth:`at` gives the static field of one epoch.
    """

    def __init__(self, static: GravityField, terms: Any) -> None:
        self.static = static
        self._terms = terms
        self._kept = terms.degree <= static.max_degree
        self._rows = np.flatnonzero(self._kept)
        pairs = terms.degree[self._rows] * (static.max_degree + 1) + terms.order[self._rows]
        self._pairs, pair_of_row = np.unique(pairs, return_inverse=True)
        self._pair_of_row = pair_of_row.reshape(-1)
        periods = terms.period[self._rows]
        distinct, first = np.unique(periods[np.isfinite(periods)], return_index=True)
        self._periods = distinct[np.argsort(first)].tolist()  # in the order the file first lists them

    @property
    def format(self) -> str:
        """The ICGEM format of the time-variable rows: "1.0" or "2.0"."""
        return self._terms.format

    @property
    def rows(self) -> dict[str, Any]:
        """The time-variable rows up to the field's degree, as the file gives them.

        A dict of equal-length arrays: ``key`` (gfct, trnd, dot, acos, asin), ``degree``,
        ``order``, ``C``, ``S`` (fully normalised), ``sigma_C`` and ``sigma_S`` (None when
        the file has none), ``start`` and ``end`` (numpy datetime64 to the minute: the
        reference epoch t0 and, in 2.0, the end of the interval, NaT in 1.0), ``period``
        (years, NaN for gfct and trnd rows) and ``line`` (the row's line in the file).
        """
        terms, kept = self._terms, self._kept
        columns = ("key", "degree", "order", "C", "S", "sigma_C", "sigma_S", "start", "end", "period", "line")
        return {name: None if getattr(terms, name) is None else getattr(terms, name)[kept].copy() for name in columns}

    @property
    def name(self) -> str:
        return self.static.name

    @property
    def max_degree(self) -> int:
        return self.static.max_degree

    @property
    def tide_system(self) -> str:
        return self.static.tide_system

    def at(self, epoch: str | _datetime.date | np.datetime64) -> GravityField:
        """The static :class:`GravityField` of the coefficients at ``epoch``.

        Parameters
        ----------
        epoch : str, datetime.datetime, datetime.date or numpy.datetime64
            An ISO 8601 date or date and time, in the extended or the basic form
            (``"2010-07-01"``, ``"2010-07-01T12:00"``, ``"20100701"``, ``"20100701T1200"``),
            in the time scale of the file, to the second. A time zone, as a string's UTC
            offset or ``Z`` or as a datetime's ``tzinfo``, is refused: the scale is the
            file's, not a civil time.

        Returns
        -------
        GravityField
            The static field with every time-variable coefficient evaluated at ``epoch``
            by the formula of :mod:`kestrine_harmonics.time_variable`; only those
            coefficients differ from :attr:`static`.

        Raises
        ------
        ValueError
            If the epoch is not an ISO 8601 date to the second, has a time zone, or lies
            outside every interval of a coefficient's rows (format 2.0); the message
            names the coefficient and its intervals. A kind or period that has no row on
            the interval holding the epoch adds nothing.
        """
        t = _epoch_of(epoch)
        terms, rows, pair_of_row = self._terms, self._rows, self._pair_of_row
        valid = np.ones(len(rows), dtype=bool)
        if terms.format == "2.0":
            valid = (terms.start[rows] <= t) & (t < terms.end[rows])
        held = np.bincount(pair_of_row[valid], minlength=len(self._pairs)) > 0
        width = self.static.max_degree + 1
        if not held.all():
            n, m = divmod(int(self._pairs[np.argmin(held)]), width)
            raise ValueError(
                f"{self.name}: the time-variable rows of degree {n}, order {m} hold on {self._intervals(n, m)}, not at {t}"
            )
        n, m = np.divmod(self._pairs, width)
        C, S = self.static.C[n, m].copy(), self.static.S[n, m].copy()
        sigmas = None if self.static.sigma_C is None else [self.static.sigma_C.copy(), self.static.sigma_S.copy()]
        rows, pair = rows[valid], pair_of_row[valid]
        kind = terms.kind[rows]
        years = ((t - terms.start[rows]) // np.timedelta64(1, "s")).astype(float) / YEAR_SECONDS
        reference = kind == REFERENCE
        C[pair[reference]], S[pair[reference]] = terms.C[rows[reference]], terms.S[rows[reference]]
        if sigmas is not None:
            where = (n[pair[reference]], m[pair[reference]])
            sigmas[0][where], sigmas[1][where] = terms.sigma_C[rows[reference]], terms.sigma_S[rows[reference]]
        trend = kind == TREND
        C[pair[trend]] = C[pair[trend]] + terms.C[rows[trend]] * years[trend]
        S[pair[trend]] = S[pair[trend]] + terms.S[rows[trend]] * years[trend]
        for period in self._periods:
            term_C, term_S, listed = np.zeros(len(C)), np.zeros(len(C)), np.zeros(len(C), dtype=bool)
            for wave_kind, wave in ((COSINE, math.cos), (SINE, math.sin)):
                chosen = (kind == wave_kind) & (terms.period[rows] == period)
                angles = 2.0 * math.pi * years[chosen] / period
                waves = np.array([wave(angle) for angle in angles.tolist()], dtype=float)
                at_pairs = pair[chosen]
                term_C[at_pairs] = term_C[at_pairs] + terms.C[rows[chosen]] * waves
                term_S[at_pairs] = term_S[at_pairs] + terms.S[rows[chosen]] * waves
                listed[at_pairs] = True
            C[listed], S[listed] = C[listed] + term_C[listed], S[listed] + term_S[listed]
        all_C, all_S = self.static.C.copy(), self.static.S.copy()
        all_C[n, m], all_S[n, m] = C, S
        return replace(
            self.static,
            C=all_C,
            S=all_S,
            sigma_C=None if sigmas is None else sigmas[0],
            sigma_S=None if sigmas is None else sigmas[1],
        )

    def _intervals(self, n, m):
        terms = self._terms
        rows = (terms.degree == n) & (terms.order == m)
        spans = sorted(set(zip(terms.start[rows].tolist(), terms.end[rows].tolist())))
        return ", ".join(f"[{np.datetime64(start, 'm')}, {np.datetime64(end, 'm')})" for start, end in spans)


def _epoch_of(epoch):
    """``epoch`` as a numpy datetime64 to the second."""
    readable, zone = iso_8601_parts(epoch) if isinstance(epoch, str) else (epoch, None)
    if zone is not None or isinstance(epoch, _datetime.datetime) and epoch.tzinfo is not None:
        raise ValueError(f"epoch {epoch!r} has a time zone: give it in the file's time scale, without one")
    try:
        given = np.datetime64(readable)
    except ValueError:
        raise ValueError(f"epoch {epoch!r} is not an ISO 8601 date") from None
    t = given.astype("datetime64[s]")
    if np.isnat(t) or t != given:
        raise ValueError(f"epoch {epoch!r} is not a date to the second")
    return t
