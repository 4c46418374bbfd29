"""The Sun, the Moon and the planets from a JPL ephemeris: geocentric positions in metres.

Positions are in the axes of the ephemeris, the ICRF's, which are the GCRS's: the vector
from the Earth's centre to the body (to the system barycentre for a planet with moons, as
the ephemeris gives it) at a TDB, geometric (no light time, no aberration).

The ephemeris is DE421 (Folkner et al. 2008) from the ``de421`` package through
jplephem's ``Ephemeris``, unless an SPK file is given (DE440, say), read through
``jplephem.spk``. Either way the Chebyshev records are taken once, as numpy arrays (an SPK
file's memory map), and evaluated by compiled code in jplephem's own arithmetic, so a
position costs about a microsecond and keeps jplephem's bits. jplephem and de421 are
imported here alone (``pip install jplephem de421``).

Masses: DE421's own constants (GMS, GM1 to GM9, GMB and EMRAT, in au^3/day^2 with its au);
for an SPK file, which carries none, the IERS numerical standards (IERS Conventions 2010,
Table 1.1: GM of the Sun, TDB-compatible, and of the Earth with the Moon-Earth mass ratio)
and, for the planets, which that table leaves to the IAU, the IAU 2009 system's mass ratios
(Luzum et al. 2011).
"""

from __future__ import annotations

import math
import os
from collections.abc import Sequence
from functools import cache
from pathlib import Path
from typing import Any, Union

import numpy as np
from numpy.typing import NDArray

from . import _kernel
from .timescales import Epoch, julian_date

# A UTC epoch, or a TDB as a two-part Julian date (jd1, jd2).
EpochOrTdb = Union[Epoch, tuple[float, float]]
# A path to an SPK file, an ephemeris loaded, or None for DE421.
EphemerisSource = Union[None, str, "os.PathLike[str]", "JplEphemeris"]

BODIES = ("sun", "moon", "mercury", "venus", "mars", "jupiter", "saturn", "uranus", "neptune", "pluto")

SECONDS_PER_DAY = 86400.0
UNIX_EPOCH_JULIAN_DATE = 2440587.5

# The IERS numerical standards (IERS Conventions 2010, Table 1.1).
IERS_GM_SUN_TCB = 1.32712442099e20  # m^3/s^2, TCB-compatible
IERS_L_B = 1.550519768e-8  # 1 - d(TDB)/d(TCB)
IERS_GM_EARTH_TT = 3.986004415e14  # m^3/s^2, TT-compatible
IERS_MOON_EARTH_MASS_RATIO = 0.0123000371
# The IAU 2009 system of astronomical constants (Luzum et al. 2011, Table 1): the mass of the
# Sun over that of each planet (its system: the planet with its moons).
IAU_2009_SUN_PLANET_MASS_RATIOS = {
    "mercury": 6.0236e6,
    "venus": 4.08523719e5,
    "mars": 3.09870359e6,
    "jupiter": 1.047348644e3,
    "saturn": 3.4979018e3,
    "uranus": 2.290298e4,
    "neptune": 1.941226e4,
    "pluto": 1.36566e8,
}

# The series of the de421 package, and its constants' names for the bodies' GM.
_PACKAGE_SERIES = {body: body for body in BODIES}
_PACKAGE_GM = {
    "sun": "GMS",
    "mercury": "GM1",
    "venus": "GM2",
    "mars": "GM4",
    "jupiter": "GM5",
    "saturn": "GM6",
    "uranus": "GM7",
    "neptune": "GM8",
    "pluto": "GM9",
}
# NAIF codes: the barycentres of the planets' systems, the Sun, the Earth-Moon barycentre,
# the Earth and the Moon.
_SPK_TARGETS = {
    "sun": 10,
    "mercury": 1,
    "venus": 2,
    "mars": 4,
    "jupiter": 5,
    "saturn": 6,
    "uranus": 7,
    "neptune": 8,
    "pluto": 9,
}
_SOLAR_SYSTEM_BARYCENTRE, _EARTH_MOON_BARYCENTRE, _EARTH, _MOON = 0, 3, 399, 301


class OutsideEphemerisError(ValueError):
    """An epoch outside the span of the ephemeris's records."""


class JplEphemeris:
    """The Chebyshev records of a JPL ephemeris, ready for compiled evaluation.

    Made by :func:`load`; immutable, so one may be shared by threads.

    Attributes
    ----------
    name : str
        ``"DE421"`` for the de421 package, else the SPK file's name.
    bodies : tuple of str
        The bodies it can place (of :data:`BODIES`).
    span : tuple of float
        The first and the last TDB (Julian dates) of the records every body has.
    gm : dict
        Each body's gravitational parameter, m^3/s^2.
    gm_source : str
        Where those come from.
    """

    def __init__(
        self,
        name: str,
        tables: list[Any],
        earth: tuple[int, int, float],
        rules: dict[str, Any],
        spans: dict[int, tuple[float, float]],
        gm: dict[str, float],
        gm_source: str,
    ) -> None:
        self.name = name
        self._tables = tables
        self._earth = earth
        self._rules = rules
        self._spans = spans
        self.bodies = tuple(body for body in BODIES if body in rules)
        self.span = (max(start for start, _ in spans.values()), min(end for _, end in spans.values()))
        self.gm = gm
        self.gm_source = gm_source
        self._compiled: dict[tuple[str, ...], _kernel.Ephemeris] = {}

    def __repr__(self):
        return f"<JplEphemeris {self.name}, TDB {_date(self.span[0])} to {_date(self.span[1])}>"

    def compiled(self, bodies: tuple[str, ...]) -> _kernel.Ephemeris:
        """The compiled positions of ``bodies`` (a tuple of checked names), made once."""
        made = self._compiled.get(bodies)
        if made is None:
            used = sorted({index for body in bodies for index in self._rules[body][0]} | set(self._earth[:2]))
            renumbered = {index: new for new, index in enumerate(used)}
            tables = [self._tables[index] for index in used]
            earth = (renumbered[self._earth[0]], renumbered[self._earth[1]], self._earth[2])
            rules = [self._compiled_rule(self._rules[body][1], renumbered) for body in bodies]
            made = self._compiled[bodies] = _kernel.Ephemeris(tables, earth, rules)
        return made

    @staticmethod
    def _compiled_rule(rule, renumbered):
        table, less, less_table = rule
        return (renumbered[table], less, renumbered.get(less_table, 0))

    def checked_bodies(self, bodies: str | Sequence[str]) -> tuple[str, ...]:
        """``bodies`` (a name or names) as a tuple of names this ephemeris has."""
        names = (bodies,) if isinstance(bodies, str) else tuple(bodies)
        for body in names:
            if body not in self.bodies:
                raise ValueError(f"unknown body {body!r}: {self.name} has {', '.join(self.bodies)}")
        if len(set(names)) != len(names):
            raise ValueError(f"bodies {list(names)} name a body twice")
        return names

    def positions(self, bodies: str | Sequence[str], tdb: tuple[float, float]) -> NDArray[np.float64]:
        """The geocentric positions of ``bodies`` at a TDB.

        Parameters
        ----------
        bodies : str or sequence of str
            Names of :attr:`bodies`.
        tdb : tuple of float
            The TDB as a two-part Julian date ``(jd1, jd2)`` (see :func:`tdb`).

        Returns
        -------
        numpy.ndarray
            (n, 3) positions in metres, GCRS axes, one row per body.

        Raises
        ------
        OutsideEphemerisError
            For a TDB outside :attr:`span`.
        """
        return self.placed(self.compiled(self.checked_bodies(bodies)), tdb)

    def placed(self, compiled: _kernel.Ephemeris, tdb: tuple[float, float]) -> NDArray[np.float64]:
        """The positions of a :meth:`compiled` set of bodies at a TDB pair, refusing one
        outside :attr:`span` with :class:`OutsideEphemerisError`."""
        found = compiled.positions(*tdb)
        if found is None:
            raise OutsideEphemerisError(
                f"TDB {_date(tdb[0] + tdb[1])} is outside {self.name}, which spans TDB "
                f"{_date(self.span[0])} to {_date(self.span[1])}"
            )
        return found


def _date(julian_date):
    """A Julian date as an ISO 8601 date and time to the second."""
    seconds = round((julian_date - UNIX_EPOCH_JULIAN_DATE) * SECONDS_PER_DAY)
    return str(np.datetime64(seconds, "s"))


@cache
def _de421():
    import de421
    from jplephem import Ephemeris

    package = Ephemeris(de421)
    au = float(package.AU) * 1000.0  # m
    to_si = au**3 / SECONDS_PER_DAY**2
    tables, rules, spans = [], {}, {}
    for body in ("earthmoon",) + BODIES:
        records = package.load(_PACKAGE_SERIES.get(body, body))
        count, days = records.shape[2], (package.jomega - package.jalpha) / records.shape[0]
        tables.append(("package_days", records.reshape(-1), records.shape[0], 3 * count, count, package.jalpha, days))
        spans[len(tables) - 1] = (float(package.jalpha), float(package.jomega))
    earthmoon, moon = 0, 1 + BODIES.index("moon")
    for index, body in enumerate(BODIES, start=1):
        rules[body] = ((index,), (index, "nothing", 0) if body == "moon" else (index, "earth", 0))
    gm = {body: float(getattr(package, constant)) * to_si for body, constant in _PACKAGE_GM.items()}
    gm["moon"] = float(package.GMB) / (1.0 + float(package.EMRAT)) * to_si
    earth = (earthmoon, moon, package.earth_share)
    return JplEphemeris("DE421", tables, earth, rules, spans, gm, "DE421's constants (GMS, GM1 to GM9, GMB, EMRAT, AU)")


@cache
def _spk(path):
    from jplephem.spk import SPK

    kernel = SPK.open(path)
    try:
        pairs = {(_EARTH_MOON_BARYCENTRE, _EARTH): "the Earth", (_EARTH_MOON_BARYCENTRE, _MOON): "the Moon"}
        pairs[_SOLAR_SYSTEM_BARYCENTRE, _EARTH_MOON_BARYCENTRE] = "the Earth-Moon barycentre"
        for body, target in _SPK_TARGETS.items():
            pairs[_SOLAR_SYSTEM_BARYCENTRE, target] = body
        tables, spans, index_of = [], {}, {}
        for pair in pairs:
            if pair not in kernel.pairs:
                continue
            segment = kernel.pairs[pair]
            if segment.data_type != 2:
                raise ValueError(
                    f"{Path(path).name}: segment {pair[0]} -> {pair[1]} is of SPK type {segment.data_type}; only type 2 is read"
                )
            start, length, record_size, records = segment.daf.read_array(segment.end_i - 3, segment.end_i)
            raw = segment.daf.map_array(segment.start_i, segment.end_i - 4)
            count = (int(record_size) - 2) // 3
            # Each record is its midpoint and radius, then the x, y and z series.
            tables.append(
                (
                    "spk_seconds",
                    np.ascontiguousarray(raw[2:], dtype=np.float64),
                    int(records),
                    int(record_size),
                    count,
                    float(start),
                    float(length),
                )
            )
            spans[len(tables) - 1] = (float(segment.start_jd), float(segment.end_jd))
            index_of[pair] = len(tables) - 1
    finally:
        kernel.close()
    needed = [(_SOLAR_SYSTEM_BARYCENTRE, _EARTH_MOON_BARYCENTRE), (_EARTH_MOON_BARYCENTRE, _EARTH)]
    missing = [pairs[pair] for pair in needed if pair not in index_of]
    if missing:
        raise ValueError(f"{Path(path).name} has no segment for {' nor '.join(missing)}: geocentric positions need both")
    barycentre, earth_offset = (index_of[pair] for pair in needed)
    rules = {}
    if (_EARTH_MOON_BARYCENTRE, _MOON) in index_of:
        moon = index_of[_EARTH_MOON_BARYCENTRE, _MOON]
        rules["moon"] = ((moon, earth_offset), (moon, "table", earth_offset))
    for body, target in _SPK_TARGETS.items():
        if (_SOLAR_SYSTEM_BARYCENTRE, target) in index_of:
            table = index_of[_SOLAR_SYSTEM_BARYCENTRE, target]
            rules[body] = ((table,), (table, "earth", 0))
    used = {index for uses, _ in rules.values() for index in uses} | {barycentre, earth_offset}
    spans = {index: span for index, span in spans.items() if index in used}
    return JplEphemeris(
        Path(path).name, tables, (barycentre, earth_offset, -1.0), rules, spans, _standard_gm(), _STANDARD_GM_SOURCE
    )


_STANDARD_GM_SOURCE = "IERS Conventions (2010) Table 1.1 (Sun, Moon) and the IAU 2009 system (planets)"


def _standard_gm():
    """The bodies' GM (m^3/s^2) of the IERS numerical standards and the IAU 2009 system."""
    gm_sun = IERS_GM_SUN_TCB * (1.0 - IERS_L_B)  # TDB-compatible
    gm = {"sun": gm_sun, "moon": IERS_MOON_EARTH_MASS_RATIO * IERS_GM_EARTH_TT}
    gm.update({body: gm_sun / ratio for body, ratio in IAU_2009_SUN_PLANET_MASS_RATIOS.items()})
    return gm


def load(ephemeris: EphemerisSource = None) -> JplEphemeris:
    """A JPL ephemeris, read once.

    Parameters
    ----------
    ephemeris : None, str, os.PathLike or JplEphemeris
        None for DE421 from the de421 package; the path of an SPK file (type 2 segments:
        DE430, DE440 and the like); a :class:`JplEphemeris`, returned as it is.

    Returns
    -------
    JplEphemeris
        The same object for the same file at every call.
    """
    if isinstance(ephemeris, JplEphemeris):
        return ephemeris
    if ephemeris is None:
        return _de421()
    path = Path(ephemeris)
    if not path.is_file():
        raise FileNotFoundError(f"no SPK file at {str(path)!r}")
    return _spk(str(path.resolve()))


def tdb(epoch: EpochOrTdb) -> tuple[float, float]:
    """A UTC epoch as TDB, a two-part Julian date.

    Parameters
    ----------
    epoch : datetime.datetime, datetime.date, numpy.datetime64, str or tuple of float
        UTC, in any form of :mod:`kestrine_harmonics.timescales` (a naive datetime taken
        as UTC, an aware one converted, an ISO 8601 string). A pair of floats is taken as
        a TDB two-part Julian date already and returned as it is.

    Returns
    -------
    tuple of float
        ``(jd1, jd2)``, TDB = jd1 + jd2 days (ERFA's form), from
        :func:`kestrine_harmonics.timescales.julian_date`.
    """
    if isinstance(epoch, tuple) and len(epoch) == 2:
        jd1, jd2 = (float(part) for part in epoch)
        if not (math.isfinite(jd1) and math.isfinite(jd2)):
            raise ValueError(f"a TDB must be finite, not {epoch}")
        return jd1, jd2
    return julian_date(epoch, "tdb")


def position(body: str, epoch: EpochOrTdb, ephemeris: EphemerisSource = None) -> NDArray[np.float64]:
    """A body's geocentric position, GCRS axes.

    Parameters
    ----------
    body : str
        One of :data:`BODIES` (those the ephemeris has): ``"sun"``, ``"moon"``, or a
        planet (its system's barycentre).
    epoch : datetime.datetime, numpy.datetime64, str or tuple of float
        UTC (see :func:`tdb`), or a TDB pair ``(jd1, jd2)``.
    ephemeris : None, str, os.PathLike or JplEphemeris
        DE421 when None; else an SPK file (see :func:`load`).

    Returns
    -------
    numpy.ndarray
        (3,) position in metres.

    Raises
    ------
    ValueError
        For an unknown body.
    OutsideEphemerisError
        For an epoch outside the ephemeris's span.
    """
    return load(ephemeris).positions(body, tdb(epoch))[0]
