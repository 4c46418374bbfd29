"""Earth orientation parameters from the IERS table ``finals2000A.all`` of ``astropy-iers-data``.

The table has one row a day, at 0 h UTC, from 1973-01-02 to about a year after its
release: the pole coordinates x_p, y_p (arcseconds) and UT1 - UTC (seconds), as IERS
Bulletin A gives them (columns 19-27, 38-46, 59-68, flagged ``I`` for the IERS's values
and ``P`` for its predictions) and, for the days that Bulletin B has reached, as Bulletin
B gives them (columns 135-144, 145-154, 155-165, the final values). Each row's values are
Bulletin B's where the row has them and Bulletin A's otherwise, so the predicted part of
the table (Bulletin A's predictions, about a year beyond the last observed day) is used
unless asked not to be (``predicted=False``); :func:`table` says for each row where its
values come from.

Interpolation, as the IERS recommends (IERS Conventions (2010), sections 5.5.1 and 8.1;
the IERS's ``interp`` routine): 4-point Lagrange interpolation in UTC days through the two
rows before and the two after the epoch, of x_p, y_p and of UT1 - TAI = (UT1 - UTC) -
(TAI - UTC), the leap seconds taken out so that the interpolant does not jump at a leap
second; TAI - UTC at the epoch is then added back. The zonal tides' delta UT1 (Table 8.1,
:func:`kestrine_harmonics.zonal_tides.rotation_variations`, at the TT of each row and of
the epoch, TT = UTC + (TAI - UTC) + 32.184 s) is taken out of the rows' UT1 - TAI before
the interpolation and added back at the epoch: its terms of 5.6 days to a month, which a
cubic through four daily rows follows only to 2.6 microseconds, are summed, not
interpolated. At a row the interpolant is the row's value, to the rounding of the removal
and the restoring (one unit in the last place of UT1 - TAI, 7e-15 s). An epoch needs two
rows on each side, so the span of :func:`at` is from the table's second row to its last
but one; outside it is an error, never an extrapolation. :func:`ut1_minus_tai_at`, one
date at a time for the tides' sidereal time, interpolates UT1 - TAI itself, the zonal
tides left in.

The sub-daily variations that the table does not hold (the ocean tides of the IERS
Conventions (2010), section 8.2, and the libration of section 5.5.1) are corrections of
the rotation (:class:`kestrine_harmonics.propagation.EarthOrientation`), not of
:func:`at`.
"""

from __future__ import annotations

import math
import os
from dataclasses import dataclass, field
from functools import cache
from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import ArrayLike, NDArray

from .timescales import SECONDS_PER_DAY, _erfa, _iers_data_file, leap_second_span, utc_datetime64
from .zonal_tides import rotation_variations

if TYPE_CHECKING:
    from .timescales import Epoch

__all__ = [
    "EopTable",
    "at",
    "interpolated",
    "interpolated_ut1_minus_tai",
    "mjd_of",
    "read_finals2000a",
    "table",
    "tai_minus_utc",
    "ut1_minus_tai_at",
]

ARCSECONDS_TO_RADIANS = np.pi / (180.0 * 3600.0)
_MJD_ZERO = np.datetime64("1858-11-17", "ns")
_TT_MINUS_TAI = 32.184  # s
_J2000_MJD = 51544.5  # 2000-01-01 12:00, as a modified Julian date
_DAYS_PER_CENTURY = 36525.0
# finals2000A column ranges (1-based, inclusive, as its ReadMe numbers the bytes).
_COLUMNS = {
    "mjd": (8, 15),
    "pole_flag": (17, 17),
    "xp_a": (19, 27),
    "yp_a": (38, 46),
    "ut1_flag": (58, 58),
    "dut1_a": (59, 68),
    "xp_b": (135, 144),
    "yp_b": (145, 154),
    "dut1_b": (155, 165),
}


@dataclass(frozen=True)
class EopTable:
    """The rows of a finals2000A table that hold values, one a day at 0 h UTC.

    Attributes
    ----------
    mjd : numpy.ndarray
        The rows' UTC modified Julian dates (days, whole numbers).
    xp, yp : numpy.ndarray
        The pole coordinates, arcseconds.
    dut1 : numpy.ndarray
        UT1 - UTC, seconds.
    tai_minus_utc : numpy.ndarray
        TAI - UTC at each row (ERFA's leap seconds), seconds.
    final : numpy.ndarray
        True where the values are Bulletin B's, False where they are Bulletin A's.
    predicted : numpy.ndarray
        True where Bulletin A's pole or UT1 flag is ``P`` and the row has no Bulletin B
        values: a prediction.
    ut1_minus_tai : numpy.ndarray
        dut1 - tai_minus_utc, what :func:`ut1_minus_tai_at` interpolates (formed from the
        others).
    ut1_minus_tai_without_zonal_tides : numpy.ndarray
        ut1_minus_tai less the zonal tides' delta UT1 at the row's TT, what
        :func:`interpolated_ut1_minus_tai` interpolates (formed from the others).
    last_observed : int
        The index of the last row that is not predicted (formed from ``predicted``).
    """

    mjd: np.ndarray
    xp: np.ndarray
    yp: np.ndarray
    dut1: np.ndarray
    tai_minus_utc: np.ndarray
    final: np.ndarray
    predicted: np.ndarray
    ut1_minus_tai: np.ndarray = field(init=False)
    ut1_minus_tai_without_zonal_tides: np.ndarray = field(init=False)
    last_observed: int = field(init=False)

    def __post_init__(self):
        ut1_minus_tai = self.dut1 - self.tai_minus_utc
        object.__setattr__(self, "ut1_minus_tai", ut1_minus_tai)
        zonal = _zonal_tides_in_ut1(self.mjd, self.tai_minus_utc)
        object.__setattr__(self, "ut1_minus_tai_without_zonal_tides", ut1_minus_tai - zonal)
        object.__setattr__(self, "last_observed", int(np.flatnonzero(~self.predicted)[-1]))


def read_finals2000a(path: str | os.PathLike[str]) -> EopTable:
    """The rows of a finals2000A file (``finals2000A.all``, ``.data`` or ``.daily``).

    Parameters
    ----------
    path : str or os.PathLike
        The fixed-width file, whose columns its ReadMe gives (see
        :mod:`kestrine_harmonics.eop`).

    Returns
    -------
    EopTable
        Every row with Bulletin A's pole and UT1 values; rows after the last of them
        (the dates the file lists without values) are left out.

    Raises
    ------
    ValueError
        If a row's numbers cannot be read, or the rows are not one a day, naming the
        line.
    """
    with open(path, encoding="ascii") as file:
        lines = file.read().splitlines()
    rows = {name: [] for name in (*_COLUMNS, "line")}
    for number, line in enumerate(lines, start=1):
        fields = {name: line[first - 1 : last].strip() for name, (first, last) in _COLUMNS.items()}
        if not fields["xp_a"] or not fields["dut1_a"]:
            continue
        for name, value in fields.items():
            rows[name].append(value)
        rows["line"].append(number)
    if not rows["line"]:
        raise ValueError(f"{path}: no row holds Bulletin A's pole and UT1 values")
    lines_of_rows = np.array(rows.pop("line"))
    final = np.array([bool(value) for value in rows["dut1_b"]])
    numbers = {}
    for name in ("mjd", "xp_a", "yp_a", "dut1_a", "xp_b", "yp_b", "dut1_b"):
        numbers[name] = _numbers(rows[name], lines_of_rows, path, name, required=name.endswith("_a") or name == "mjd")
    mjd = numbers["mjd"]
    steps = np.flatnonzero(np.diff(mjd) != 1.0)
    if steps.size or np.any(mjd != np.round(mjd)):
        bad = lines_of_rows[steps[0] + 1] if steps.size else lines_of_rows[np.argmax(mjd != np.round(mjd))]
        raise ValueError(f"{path}, line {bad}: the rows are not one a day at 0 h UTC")
    predicted = ~final & ((np.array(rows["pole_flag"]) == "P") | (np.array(rows["ut1_flag"]) == "P"))

    def chosen(name):
        return np.where(final, numbers[f"{name}_b"], numbers[f"{name}_a"])

    return EopTable(mjd, chosen("xp"), chosen("yp"), chosen("dut1"), tai_minus_utc(mjd), final, predicted)


def _numbers(texts, lines_of_rows, path, name, required):
    values = np.full(len(texts), np.nan)
    for index, text in enumerate(texts):
        if not text and not required:
            continue
        try:
            values[index] = float(text)
        except ValueError:
            first, last = _COLUMNS[name]
            raise ValueError(
                f"{path}, line {lines_of_rows[index]}: columns {first}-{last} ({name}) hold {text!r}, not a number"
            ) from None
    return values


@cache
def table() -> EopTable:
    """The finals2000A table of ``astropy-iers-data``, read once.

    Returns
    -------
    EopTable
        Its rows (see :func:`read_finals2000a`).
    """
    return read_finals2000a(_iers_data_file("IERS_A_FILE"))


def at(epoch: Epoch, predicted: bool = True) -> tuple[float, float, float]:
    """UT1 - UTC and the pole coordinates at ``epoch``, interpolated in the IERS table.

    Parameters
    ----------
    epoch : str, datetime.datetime, datetime.date or numpy.datetime64
        A UTC epoch (see :mod:`kestrine_harmonics.timescales`).
    predicted : bool
        Whether the predicted rows of the table may be used (the default); with False an
        epoch whose interpolation needs a predicted row is refused.

    Returns
    -------
    dut1 : float
        UT1 - UTC, seconds.
    xp, yp : float
        The pole coordinates x_p and y_p, radians.

    Raises
    ------
    ValueError
        If the epoch lies outside the table's span (it needs two rows on each side), or
        needs a predicted row with ``predicted=False``; the message gives the span.
    """
    dut1, xp, yp = interpolated(mjd_of(utc_datetime64(epoch)), predicted)
    return float(dut1[0]), float(xp[0]), float(yp[0])


def interpolated(
    mjd: ArrayLike, predicted: bool = True
) -> tuple[NDArray[np.float64], NDArray[np.float64], NDArray[np.float64]]:
    """UT1 - UTC (s), x_p and y_p (rad) at UTC modified Julian dates, as :func:`at`.

    Parameters
    ----------
    mjd : float or array_like
        UTC modified Julian dates (days).
    predicted : bool
        Whether the predicted rows may be used.

    Returns
    -------
    (numpy.ndarray, numpy.ndarray, numpy.ndarray)
        dut1, xp and yp, each of the shape of ``mjd`` (at least 1-d).

    Raises
    ------
    ValueError
        As :func:`at`.
    """
    mjd = np.atleast_1d(np.asarray(mjd, dtype=float))
    ut1_minus_tai, xp, yp = interpolated_ut1_minus_tai(mjd, predicted)
    return ut1_minus_tai + tai_minus_utc(mjd), xp, yp


def interpolated_ut1_minus_tai(
    mjd: ArrayLike, predicted: bool = True
) -> tuple[NDArray[np.float64], NDArray[np.float64], NDArray[np.float64]]:
    """UT1 - TAI, x_p and y_p at UTC modified Julian dates: the interpolants of
    :func:`interpolated` before TAI - UTC is added back.

    UT1 - TAI is the interpolant of the rows' UT1 - TAI less the zonal tides' delta UT1,
    plus delta UT1 at the date (IERS Conventions (2010), section 8.1; see
    :mod:`kestrine_harmonics.eop`).

    Parameters
    ----------
    mjd : float or array_like
        UTC modified Julian dates (days).
    predicted : bool
        Whether the predicted rows may be used.

    Returns
    -------
    (numpy.ndarray, numpy.ndarray, numpy.ndarray)
        UT1 - TAI (s), x_p and y_p (rad), each at least 1-d.

    Raises
    ------
    ValueError
        As :func:`at`.
    """
    rows = table()
    mjd = np.atleast_1d(np.asarray(mjd, dtype=float))
    _check_within_table(rows, mjd, predicted)
    start = np.clip(np.floor(mjd).astype(int) - int(rows.mjd[0]) - 1, 0, len(rows.mjd) - 4)
    nodes = start[:, None] + np.arange(4)
    weights = _lagrange_weights(mjd, rows.mjd[nodes])
    xp = np.sum(weights * rows.xp[nodes], axis=1)
    yp = np.sum(weights * rows.yp[nodes], axis=1)
    ut1_minus_tai = np.sum(weights * rows.ut1_minus_tai_without_zonal_tides[nodes], axis=1)
    ut1_minus_tai += _zonal_tides_in_ut1(mjd, tai_minus_utc(mjd))
    return ut1_minus_tai, xp * ARCSECONDS_TO_RADIANS, yp * ARCSECONDS_TO_RADIANS


def _zonal_tides_in_ut1(mjd, leap_seconds):
    """The zonal tides' delta UT1 (s) at the TT of UTC modified Julian dates whose TAI - UTC
    is ``leap_seconds`` (s)."""
    tt = (mjd - _J2000_MJD) + (leap_seconds + _TT_MINUS_TAI) / SECONDS_PER_DAY
    return rotation_variations(tt / _DAYS_PER_CENTURY)[0]


def ut1_minus_tai_at(mjd: float, predicted: bool = True) -> tuple[float, float, float]:
    """UT1 - TAI, x_p and y_p of one date, as floats, for the callers that ask at every
    step of an integration (a few microseconds where the array form costs tens): the tides'
    sidereal time theta_g.

    x_p and y_p have the bits of :func:`interpolated_ut1_minus_tai`'s. UT1 - TAI is the
    4-point Lagrange interpolant of the rows' UT1 - TAI itself, the zonal tides left in
    the rows: it differs from :func:`interpolated_ut1_minus_tai`'s by the interpolation
    error of the zonal tides' delta UT1 alone, at most 2.6 microseconds over the table
    (2.55e-6 s near MJD 53792.5), 1.9e-10 rad of theta_g: well within what theta_g
    serves, the tides' arguments, which the sub-daily corrections, also left out, move by
    up to 1e-8 rad.

    Parameters
    ----------
    mjd : float
        A UTC modified Julian date (days).
    predicted : bool
        Whether the predicted rows may be used.

    Returns
    -------
    tuple of float
        UT1 - TAI (s), x_p and y_p (rad).

    Raises
    ------
    ValueError
        As :func:`at`.
    """
    rows = table()
    mjd = float(mjd)
    if not (rows.mjd[1] <= mjd <= rows.mjd[_last_row(rows, predicted)]) or mjd >= _leap_second_expiry():
        _check_within_table(rows, np.array([mjd]), predicted)
    start = min(max(math.floor(mjd) - int(rows.mjd[0]) - 1, 0), len(rows.mjd) - 4)
    w = _cubic_weights(mjd - float(rows.mjd[start]))
    sums = []
    for column in (rows.ut1_minus_tai, rows.xp, rows.yp):
        v = column[start : start + 4].tolist()
        sums.append(((w[0] * v[0] + w[1] * v[1]) + w[2] * v[2]) + w[3] * v[3])
    return sums[0], sums[1] * ARCSECONDS_TO_RADIANS, sums[2] * ARCSECONDS_TO_RADIANS


def _last_row(rows, predicted):
    """The last row an interpolation may end its span on."""
    return len(rows.mjd) - 2 if predicted else rows.last_observed - 1


def _interpolation_span(rows, predicted):
    """The first and last UTC dates :func:`ut1_minus_tai_at` interpolates at, and the expiry
    of the leap seconds, from which it refuses (MJD)."""
    return float(rows.mjd[1]), float(rows.mjd[_last_row(rows, predicted)]), float(_leap_second_expiry())


def _check_within_table(rows, mjd, predicted):
    """Refuse dates outside the rows an interpolation may use, or past the leap seconds."""
    first_day, last_day = rows.mjd[1], rows.mjd[_last_row(rows, predicted)]
    outside = ~((mjd >= first_day) & (mjd <= last_day))
    if outside.any():
        kind = "table" if predicted else "table's observed rows"
        raise ValueError(
            f"epoch MJD {mjd[np.argmax(outside)]} (UTC) is outside the IERS {kind} of astropy-iers-data,"
            f" MJD {first_day:.0f} to {last_day:.0f} ({_date_of(first_day)} to {_date_of(last_day)})"
        )
    _check_leap_seconds_known(mjd)


def _check_leap_seconds_known(mjd):
    """Refuse dates past the leap-second table, whose TAI - UTC the rows' UT1 - TAI needs
    (the predicted rows can reach beyond it)."""
    expiry = _leap_second_expiry()
    if np.any(mjd >= expiry):
        raise ValueError(
            f"epoch MJD {mjd[np.argmax(mjd >= expiry)]} (UTC) is past the expiry of the leap-second table of"
            f" astropy-iers-data, MJD {expiry:.0f} ({_date_of(expiry)}): its TAI - UTC is not known"
        )


@cache
def _leap_second_expiry():
    """The UTC modified Julian date at which the leap-second table expires."""
    return mjd_of(leap_second_span()[1])


def _lagrange_weights(x, nodes):
    """The weights of the cubic Lagrange polynomial through four daily ``nodes`` (k, 4)
    at ``x`` (k,), with u = x - nodes[:, 0] (the rows are one a day)."""
    return np.hstack(_cubic_weights((x - nodes[:, 0])[:, None]))


def _cubic_weights(u):
    """The four Lagrange weights at u days after the first of four daily nodes (u a float
    or an array)."""
    return (
        -(u - 1.0) * (u - 2.0) * (u - 3.0) / 6.0,
        u * (u - 2.0) * (u - 3.0) / 2.0,
        -u * (u - 1.0) * (u - 3.0) / 2.0,
        u * (u - 1.0) * (u - 2.0) / 6.0,
    )


def tai_minus_utc(mjd: ArrayLike) -> NDArray[np.float64]:
    """TAI - UTC (s, ERFA's leap seconds) at UTC modified Julian dates, as an array.

    Parameters
    ----------
    mjd : float or array_like
        UTC modified Julian dates (days).

    Returns
    -------
    numpy.ndarray
        At least 1-d.
    """
    mjd = np.atleast_1d(np.asarray(mjd, dtype=float))
    erfa = _erfa()
    years, months, days, fractions = erfa.jd2cal(2400000.5, mjd)
    return np.asarray(erfa.dat(years, months, days, fractions), dtype=float)


def mjd_of(instant: np.datetime64) -> float:
    """The UTC modified Julian date of a UTC instant, days of 86400 s.

    Parameters
    ----------
    instant : numpy.datetime64
        A UTC instant, as :func:`kestrine_harmonics.timescales.utc_datetime64` gives it.

    Returns
    -------
    float
        Days since 1858-11-17T00:00 UTC, not counting leap seconds.
    """
    return ((instant - _MJD_ZERO) // np.timedelta64(1, "ns")) / (SECONDS_PER_DAY * 1e9)


def _date_of(mjd):
    return str(_MJD_ZERO.astype("datetime64[D]") + np.timedelta64(int(mjd), "D"))
