"""Epochs and their time scales: UTC as given, TAI, TT, TDB and UT1 as ERFA forms them.

An epoch is a UTC instant given as a :class:`datetime.datetime` (a naive one is taken as
UTC, an aware one is converted to UTC), a :class:`datetime.date` (its midnight, UTC), a
:class:`numpy.datetime64` (taken as UTC) or an ISO 8601 string, in the extended or the
basic form (``"2026-12-18T12:00:00"``, ``"20261218T120000"``), with ``Z`` or a UTC offset
(``+hh``, ``+hhmm``, ``+hh:mm``) converted and none taken as UTC. Epochs are held to the
nanosecond. The inserted second 23:59:60 of a leap-second day cannot be written in these
forms and is refused.

The scales, each as a two-part Julian date (jd1, jd2) as ERFA takes them:

- UTC: ERFA's quasi Julian date of the calendar date and time (``erfa.dtf2d``);
- TAI = UTC + (TAI - UTC), the leap seconds (``erfa.utctai``);
- TT = TAI + 32.184 s (``erfa.taitt``);
- TDB = TT + (TDB - TT), the periodic terms of ``erfa.dtdb`` at the geocentre (under
  2 ms; the topocentric terms, under 2 us, are left out);
- UT1 = UTC + (UT1 - UTC), with UT1 - UTC from the IERS table of
  :func:`kestrine_harmonics.eop.at` (``erfa.utcut1``).

Leap seconds: the table built into ERFA (``erfa.dat``) is the one used; on first use it is
checked against ``Leap_Second.dat`` of the ``astropy-iers-data`` package (the IERS
Bulletin C table), and a disagreement is an error that names the dates, so the two are
the same table wherever a result is given. Epochs before the table's first entry
(1972-01-01) or after its expiry date (the file's "File expires on") are refused: their
TAI - UTC is not known.
"""

from __future__ import annotations

import datetime as _datetime
import os
import re
from functools import cache
from typing import Any, Union

import numpy as np

__all__ = ["SCALES", "Epoch", "iso_8601_parts", "julian_date", "leap_second_span", "read_leap_seconds", "utc_datetime64"]

SCALES = ("utc", "tai", "tt", "tdb", "ut1")
# What every function of the package that takes a UTC epoch accepts.
Epoch = Union[str, _datetime.date, np.datetime64]
SECONDS_PER_DAY = 86400.0
_NANOSECONDS_PER_SECOND = 1_000_000_000

# ISO 8601 dates and times of day, basic (20040229T1230) or extended (2004-02-29T12:30),
# the time with an optional zone (Z, +hh, +hhmm, +hh:mm).
_ISO_8601 = re.compile(
    r"(?P<year>\d{4})(?:-(?P<month>\d{2})(?:-(?P<day>\d{2}))?|(?P<basic_month>\d{2})(?P<basic_day>\d{2}))?"
    r"(?:[T ](?P<hour>\d{2})(?::?(?P<minute>\d{2})(?::?(?P<second>\d{2}(?:[.,]\d+)?))?)?"
    r"(?P<zone>Z|[+-]\d{2}(?::?\d{2})?)?)?"
)


def iso_8601_parts(text: str) -> tuple[str, str | None]:
    """(``text`` in ISO 8601's extended form without its zone, the zone or None).

    Parameters
    ----------
    text : str
        An ISO 8601 date, or date and time, basic or extended.

    Returns
    -------
    extended : str
        The same instant written ``yyyy-mm-ddThh:mm:ss.fff`` (as far as ``text`` goes),
        readable by :class:`numpy.datetime64`.
    zone : str or None
        ``"Z"``, the UTC offset as written (``"+01"``, ``"-0530"``, ``"+05:30"``), or None.

    Raises
    ------
    ValueError
        If ``text`` is not of that form.
    """
    parts = _ISO_8601.fullmatch(text)
    if parts is None:
        raise ValueError(f"epoch {text!r} is not an ISO 8601 date")
    month, day = parts["month"] or parts["basic_month"], parts["day"] or parts["basic_day"]
    date = "-".join(part for part in (parts["year"], month, day) if part)
    time = ":".join(part for part in (parts["hour"], parts["minute"], parts["second"]) if part)
    return (f"{date}T{time.replace(',', '.')}" if time else date), parts["zone"]


def utc_datetime64(epoch: Epoch) -> np.datetime64:
    """The UTC instant of ``epoch`` as a :class:`numpy.datetime64` to the nanosecond.

    Parameters
    ----------
    epoch : str, datetime.datetime, datetime.date or numpy.datetime64
        A UTC epoch, in any of the forms of :mod:`kestrine_harmonics.timescales`.

    Returns
    -------
    numpy.datetime64
        ``datetime64[ns]``, UTC.

    Raises
    ------
    ValueError
        If ``epoch`` is not a date, is NaT, or has finer digits than the nanosecond.
    TypeError
        If ``epoch`` is of none of the types above.
    """
    offset = np.timedelta64(0, "ns")
    if isinstance(epoch, str):
        readable, zone = iso_8601_parts(epoch)
        offset = _offset_of(zone)
    elif isinstance(epoch, _datetime.datetime):
        if epoch.tzinfo is not None and epoch.utcoffset() is not None:
            epoch = epoch.astimezone(_datetime.timezone.utc).replace(tzinfo=None)
        readable = epoch
    elif isinstance(epoch, (_datetime.date, np.datetime64)):
        readable = epoch
    else:
        raise TypeError(f"an epoch is a datetime, a date, a numpy.datetime64 or an ISO 8601 string, not {type(epoch).__name__}")
    try:
        given = np.datetime64(readable)
    except ValueError:
        raise ValueError(f"epoch {epoch!r} is not an ISO 8601 date") from None
    instant = given.astype("datetime64[ns]")
    if np.isnat(instant) or instant != given:
        raise ValueError(f"epoch {epoch!r} is not a date to the nanosecond")
    return instant - offset


def _offset_of(zone):
    """The UTC offset of an ISO 8601 zone (None or ``Z``: none) as a timedelta64."""
    if zone is None or zone == "Z":
        return np.timedelta64(0, "ns")
    digits = zone[1:].replace(":", "")
    minutes = int(digits[:2]) * 60 + (int(digits[2:]) if digits[2:] else 0)
    return np.timedelta64((-1 if zone[0] == "-" else 1) * minutes, "m").astype("timedelta64[ns]")


def julian_date(epoch: Epoch, scale: str = "tt") -> tuple[float, float]:
    """``epoch`` (UTC) as a two-part Julian date in ``scale``.

    Parameters
    ----------
    epoch : str, datetime.datetime, datetime.date or numpy.datetime64
        A UTC epoch (see :mod:`kestrine_harmonics.timescales`).
    scale : {"utc", "tai", "tt", "tdb", "ut1"}
        The time scale (UTC as ERFA's quasi Julian date).

    Returns
    -------
    (float, float)
        jd1 + jd2, days; jd1 the Julian date of the UTC day's start (a half-integer),
        jd2 the rest, so that jd2 keeps the digits of the time of day.

    Raises
    ------
    ValueError
        If ``scale`` is not one of the five, the epoch is not one (see
        :func:`utc_datetime64`), lies outside the leap-second table, or (for UT1) outside
        the IERS table of :mod:`kestrine_harmonics.eop`.
    """
    if scale not in SCALES:
        raise ValueError(f"time scale {scale!r} is not one of {', '.join(SCALES)}")
    instant = utc_datetime64(epoch)
    erfa = _erfa()
    _check_leap_second_span(instant)
    utc = _utc_julian_date(instant)
    if scale == "utc":
        return utc
    if scale == "ut1":
        from . import eop

        return _floats(erfa.utcut1(*utc, eop.at(instant)[0]))
    tai = erfa.utctai(*utc)
    if scale == "tai":
        return _floats(tai)
    tt = erfa.taitt(*tai)
    if scale == "tt":
        return _floats(tt)
    day_fraction = utc[1] + 0.5 - np.floor(utc[1] + 0.5)
    tdb_minus_tt = erfa.dtdb(*tt, day_fraction, 0.0, 0.0, 0.0)
    return float(tt[0]), float(tt[1] + tdb_minus_tt / SECONDS_PER_DAY)


def _floats(julian_date: tuple[Any, Any]) -> tuple[float, float]:
    """ERFA's two-part Julian date as Python floats."""
    first, second = julian_date
    return float(first), float(second)


def _utc_julian_date(instant):
    """ERFA's UTC quasi Julian date of a datetime64[ns] instant."""
    day = instant.astype("datetime64[D]")
    nanoseconds = int((instant - day) // np.timedelta64(1, "ns"))
    year, month, date = (int(part) for part in str(day).split("-"))
    hours, rest = divmod(nanoseconds, 3600 * _NANOSECONDS_PER_SECOND)
    minutes, rest = divmod(rest, 60 * _NANOSECONDS_PER_SECOND)
    seconds = rest / _NANOSECONDS_PER_SECOND
    jd1, jd2 = _erfa().dtf2d("UTC", year, month, date, hours, minutes, seconds)
    return float(jd1), float(jd2)


def _check_leap_second_span(instant):
    start, expiry = leap_second_span()
    if not start <= instant < expiry:
        raise ValueError(
            f"epoch {np.datetime_as_string(instant, 's')} UTC is outside the leap-second table"
            f" [{start.astype('datetime64[D]')}, {expiry.astype('datetime64[D]')}) of astropy-iers-data:"
            " its TAI - UTC is not known"
        )


def leap_second_span() -> tuple[np.datetime64, np.datetime64]:
    """The UTC epochs from which and until which TAI - UTC is known.

    Returns
    -------
    (numpy.datetime64, numpy.datetime64)
        The first leap-second entry (1972-01-01) and the expiry date of
        ``Leap_Second.dat`` of ``astropy-iers-data``, both datetime64[ns], the end
        excluded.
    """
    return _leap_second_table()[1]


@cache
def _leap_second_table():
    """(the rows of Leap_Second.dat as (datetime64[D], TAI - UTC), its span), checked once
    against ERFA's own table."""
    entries, expiry = read_leap_seconds(_iers_data_file("IERS_LEAP_SECOND_FILE"))
    erfa = _erfa()
    for day, offset in entries:
        year, month, date = (int(part) for part in str(day).split("-"))
        if float(erfa.dat(year, month, date, 0.0)) != offset:
            raise RuntimeError(
                f"the leap seconds of pyerfa (TAI - UTC {float(erfa.dat(year, month, date, 0.0))} s on {day})"
                f" differ from astropy-iers-data's ({offset} s): install matching releases of the two"
            )
    span = (entries[0][0].astype("datetime64[ns]"), expiry.astype("datetime64[ns]"))
    return entries, span


_MONTHS = ("january", "february", "march", "april", "may", "june", "july", "august", "september")
_MONTHS += ("october", "november", "december")


def read_leap_seconds(path: str | os.PathLike[str]) -> tuple[list[tuple[np.datetime64, float]], np.datetime64]:
    """The rows and the expiry date of an IERS ``Leap_Second.dat`` file.

    Parameters
    ----------
    path : str or os.PathLike
        The file: comment lines starting with ``#`` (one of them
        ``#  File expires on 28 June 2027``), then rows ``MJD day month year TAI-UTC``.

    Returns
    -------
    entries : list of (numpy.datetime64, float)
        The UTC day from which each TAI - UTC (s) holds, in the file's order.
    expiry : numpy.datetime64
        The day the file expires (datetime64[D]).

    Raises
    ------
    ValueError
        If a row cannot be read or no expiry date is given, naming the line.
    """
    entries, expiry = [], None
    with open(path, encoding="ascii") as lines:
        for number, line in enumerate(lines, start=1):
            expires = re.search(r"File expires on\s+(\d+)\s+(\w+)\s+(\d{4})", line)
            if expires:
                day, month, year = expires.groups()
                if month.lower() not in _MONTHS:
                    raise ValueError(f"{path}, line {number}: {month!r} is not a month")
                expiry = np.datetime64(f"{year}-{_MONTHS.index(month.lower()) + 1:02d}-{int(day):02d}")
            if line.startswith("#") or not line.strip():
                continue
            fields = line.split()
            if len(fields) != 5:
                raise ValueError(f"{path}, line {number}: a row is MJD day month year TAI-UTC, not {line.strip()!r}")
            day, month, year = (int(part) for part in fields[1:4])
            entries.append((np.datetime64(f"{year:04d}-{month:02d}-{day:02d}"), float(fields[4])))
    if expiry is None or not entries:
        raise ValueError(f"{path}: no rows or no 'File expires on' line")
    return entries, expiry


def _iers_data_file(name):
    try:
        import astropy_iers_data
    except ImportError as error:
        raise ImportError(
            "the IERS tables come from astropy-iers-data: pip install 'kestrine-harmonics-native[scipy]' (or astropy-iers-data)"
        ) from error
    return getattr(astropy_iers_data, name)


def _erfa():
    try:
        import erfa
    except ImportError as error:
        raise ImportError("the time scales need pyerfa: pip install 'kestrine-harmonics-native[scipy]' (or pyerfa)") from error
    return erfa
