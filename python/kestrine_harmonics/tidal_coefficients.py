"""The tidal changes of an Earth field's coefficients at one epoch, summed.

The solid Earth tide (:mod:`kestrine_harmonics.solid_tides`, IERS Conventions (2010)
section 6.2), the solid Earth pole tide and the ocean pole tide's degree-2 terms
(:mod:`kestrine_harmonics.pole_tides`, sections 6.4 and 6.5) change the fully normalised
coefficients of degrees 2 to 4 alone. They are formed here from what an epoch gives them,
:class:`TidalArguments`, into (5, 5) arrays that add to the field's first rows; the sum
is a field like any other, so its accelerations and their derivatives stay exact.

At an epoch (UTC, as :mod:`kestrine_harmonics.timescales` takes it), :func:`tidal_arguments`
forms them: the bodies turned from the GCRS into the ITRS by the Earth's orientation
(:meth:`kestrine_harmonics.propagation.EarthOrientation.from_iers`, the IERS table with
its sub-daily corrections, or a rotation the caller gives) as A^T r with each sum taken
left to right, theta_g the Greenwich mean sidereal time of IAU 2006 (ERFA's ``gmst06``,
compiled as ``_kernel.greenwich_mean_sidereal_time``, so that a force model's compiled
stage forms the same bits) of TT and of the UT1 of the IERS table itself, the plain
interpolant of its UT1 - TAI (:func:`kestrine_harmonics.eop.ut1_minus_tai_at`; the
sub-daily corrections move theta_g by less than 1e-8 rad, the zonal tides that
:func:`kestrine_harmonics.eop.at` takes out of the rows and restores by less than 1.9e-10
rad, and leaving both out keeps theta_g the same whatever rotation turns the bodies), the
Delaunay arguments of TT, and for the pole tides x_p and y_p of that table
(:func:`kestrine_harmonics.eop.at`), whose wobble against the mean pole the pole tides
follow.

GM of the Moon and the Sun: the IERS numerical standards (Conventions Table 1.1), the
Moon's from the Earth-Moon mass ratio 0.0123000371 and GM of the Earth 3.986004418e14
m^3/s^2, the Sun's 1.32712442099e20 m^3/s^2; step 1 takes them over the field's GM.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _kernel, pole_tides, solid_tides
from .timescales import SECONDS_PER_DAY, _erfa

if TYPE_CHECKING:
    from .ephemeris import EphemerisSource
    from .field import GravityField
    from .timescales import Epoch

__all__ = [
    "GM_MOON",
    "GM_SUN",
    "TidalArguments",
    "TidalArgumentsAlongArc",
    "delta_coefficients",
    "delta_coefficients_from_arguments",
    "tidal_arguments",
]

GM_EARTH_IERS = 3.986004418e14  # m^3/s^2
GM_MOON = 0.0123000371 * GM_EARTH_IERS  # m^3/s^2
GM_SUN = 1.32712442099e20  # m^3/s^2
J2000_JULIAN_DATE = 2451545.0
DAYS_PER_CENTURY = 36525.0
DAYS_PER_YEAR = 365.25
RADIANS_PER_ARCSECOND = 4.848136811095359935899141e-6  # ERFA's DAS2R


@dataclass(frozen=True)
class TidalArguments:
    """What the tides of one epoch are formed from.

    Parameters
    ----------
    moon, sun : array_like
        The Moon's and the Sun's geocentric positions in the Earth-fixed frame of the
        field (ITRS), m.
    gmst : float
        The Greenwich mean sidereal time theta_g, radians.
    delaunay : array_like
        The Delaunay arguments l, l', F, D, Omega, radians
        (:func:`~kestrine_harmonics.solid_tides.delaunay_arguments`).
    xp, yp : float
        The pole's coordinates, arcseconds.
    year : float
        The epoch in Julian years, for the mean pole.
    """

    moon: np.ndarray
    sun: np.ndarray
    gmst: float
    delaunay: np.ndarray
    xp: float
    yp: float
    year: float


def delta_coefficients_from_arguments(
    field: GravityField,
    arguments: TidalArguments,
    solid: bool = True,
    frequency_dependent: bool = True,
    pole: bool = True,
    ocean_pole: bool = True,
    mean_pole: str = "secular",
) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """The tidal changes of ``field``'s coefficients of degrees 2 to 4.

    Parameters
    ----------
    field : GravityField
        An Earth field whose ``tide_system`` is stated (the permanent tide it holds is
        left out of the changes, see :mod:`kestrine_harmonics.solid_tides`).
    arguments : TidalArguments
        The bodies, angles and pole of the epoch.
    solid : bool
        The solid Earth tide, step 1 (degrees 2, 3 and 4).
    frequency_dependent : bool
        Its step 2 (C20, C21, S21, C22, S22), with ``solid``.
    pole, ocean_pole : bool
        The solid Earth pole tide and the ocean pole tide (C21, S21).
    mean_pole : {"secular", "conventional_2010"}
        The mean pole of the wobble variables (:func:`~kestrine_harmonics.pole_tides.mean_pole`).

    Returns
    -------
    delta_C, delta_S : numpy.ndarray
        (5, 5), degree n and order m at ``[n, m]``; zero where no term is switched on.

    Raises
    ------
    ValueError
        If the field's tide system is not stated (whenever the solid tide is asked
        for), or ``mean_pole`` is not a model's name.
    """
    if solid:
        bodies = (arguments.moon, arguments.sun)
        ratios = (GM_MOON / field.gm, GM_SUN / field.gm)
        delta_C, delta_S = solid_tides.solid_earth_tide(
            field, bodies, ratios, arguments.gmst, arguments.delaunay, frequency_dependent
        )
    else:
        delta_C, delta_S = np.zeros((5, 5)), np.zeros((5, 5))
    if pole or ocean_pole:
        m1, m2 = pole_tides.wobble(arguments.xp, arguments.yp, arguments.year, mean_pole)
        for on, tide in ((pole, pole_tides.solid_earth_pole_tide), (ocean_pole, pole_tides.ocean_pole_tide)):
            if on:
                change_C, change_S = tide(m1, m2)
                delta_C[2, 1] += change_C
                delta_S[2, 1] += change_S
    return delta_C, delta_S


def tidal_arguments(
    epoch: Epoch,
    moon: ArrayLike | None = None,
    sun: ArrayLike | None = None,
    predicted: bool = True,
    ephemeris: EphemerisSource = None,
    terrestrial_to_celestial: ArrayLike | None = None,
) -> TidalArguments:
    """The :class:`TidalArguments` of a UTC epoch.

    Parameters
    ----------
    epoch : str, datetime.datetime, datetime.date or numpy.datetime64
        A UTC epoch (a naive datetime is taken as UTC; see
        :mod:`kestrine_harmonics.timescales`).
    moon, sun : array_like, optional
        The Moon's and the Sun's geocentric positions in the GCRS axes, m; from the JPL
        ephemeris (:func:`kestrine_harmonics.ephemeris.position`) where not given.
    predicted : bool
        Whether the IERS table's predicted rows may be used (:func:`kestrine_harmonics.eop.at`).
    ephemeris : None, str, os.PathLike or JplEphemeris
        The ephemeris of the bodies not given: DE421 when None, else an SPK file
        (:func:`kestrine_harmonics.ephemeris.load`).
    terrestrial_to_celestial : array_like, optional
        The (3, 3) rotation A from the ITRS to the GCRS at the epoch that the bodies are
        turned back by (a force model's own, so that the tides and the field share one
        frame); by default ``EarthOrientation.from_iers`` of the epoch, with its sub-daily corrections.

    Returns
    -------
    TidalArguments
        The bodies in the ITRS, theta_g, the Delaunay arguments, the pole and the year
        (Julian years of TT).

    Raises
    ------
    ValueError
        If the epoch is not one, or lies outside the leap-second or the IERS table (or,
        for a body from the ephemeris, outside the ephemeris: its OutsideEphemerisError).
    """
    from . import timescales
    from .propagation import EarthOrientation

    instant = timescales.utc_datetime64(epoch)
    if moon is None or sun is None:
        moon, sun = _bodies_from_ephemeris(instant, moon, sun, ephemeris)
    if terrestrial_to_celestial is None:
        terrestrial_to_celestial = EarthOrientation.from_iers(instant, hold=True, predicted=predicted).matrix(0.0)
    return TidalArgumentsAlongArc(instant, predicted).at(0.0, moon, sun, terrestrial_to_celestial)


class TidalArgumentsAlongArc:
    """The :class:`TidalArguments` of the instants t seconds after a UTC epoch, for an
    integrator that asks for them at every stage.

    The time scales of the epoch are formed once and carried along: TAI(t) = TAI(epoch) + t
    and TT(t) = TT(epoch) + t (a leap second inside the arc is not counted), UT1(t) =
    TAI(t) + (UT1 - TAI) of the IERS table at the UTC date MJD(epoch) + t
    (:func:`kestrine_harmonics.eop.ut1_minus_tai_at`, with x_p and y_p: the plain
    interpolant of the rows' UT1 - TAI, within 2.6 microseconds of
    :func:`kestrine_harmonics.eop.interpolated_ut1_minus_tai`'s, whose zonal tides are
    taken out and restored; 1.9e-10 rad of theta_g); theta_g, the
    Delaunay arguments and the year are formed from them as :func:`tidal_arguments`
    describes, whose epoch is this one at t = 0.

    Parameters
    ----------
    epoch : str, datetime.datetime, datetime.date or numpy.datetime64
        The UTC epoch of t = 0.
    predicted : bool
        Whether the IERS table's predicted rows may be used.

    Raises
    ------
    ValueError
        If the epoch is not one, or lies outside the leap-second or the IERS table.
    """

    def __init__(self, epoch: Epoch, predicted: bool = True) -> None:
        from . import eop, timescales

        instant = timescales.utc_datetime64(epoch)
        erfa = _erfa()
        self.predicted = bool(predicted)
        self._mjd = eop.mjd_of(instant)
        self._tai = tuple(float(part) for part in erfa.utctai(*timescales.julian_date(instant, "utc")))
        self._tt = tuple(float(part) for part in erfa.taitt(*self._tai))
        self._table_at = eop.ut1_minus_tai_at
        self._table_at(self._mjd, self.predicted)

    def at(self, t: float, moon: ArrayLike, sun: ArrayLike, terrestrial_to_celestial: ArrayLike) -> TidalArguments:
        """The arguments t seconds after the epoch.

        Parameters
        ----------
        t : float
            Seconds after the epoch.
        moon, sun : array_like
            The Moon's and the Sun's geocentric positions in the GCRS axes at t, m.
        terrestrial_to_celestial : array_like
            The (3, 3) rotation from the ITRS to the GCRS at t that turns the bodies back.

        Returns
        -------
        TidalArguments

        Raises
        ------
        ValueError
            If t falls outside the IERS table.
        """
        days = t / SECONDS_PER_DAY
        ut1_minus_tai, xp, yp = self._table_at(self._mjd + days, self.predicted)
        tt = (self._tt[0], self._tt[1] + days)
        ut1 = (self._tai[0], self._tai[1] + days + ut1_minus_tai / SECONDS_PER_DAY)
        since_j2000 = (tt[0] - J2000_JULIAN_DATE) + tt[1]
        A = np.asarray(terrestrial_to_celestial, dtype=float)
        return TidalArguments(
            moon=_to_terrestrial(A, moon),
            sun=_to_terrestrial(A, sun),
            gmst=_kernel.greenwich_mean_sidereal_time(*ut1, *tt),
            delaunay=solid_tides.delaunay_arguments(since_j2000 / DAYS_PER_CENTURY),
            xp=xp / RADIANS_PER_ARCSECOND,
            yp=yp / RADIANS_PER_ARCSECOND,
            year=2000.0 + since_j2000 / DAYS_PER_YEAR,
        )

    def _compiled_form(self) -> dict[str, Any]:
        """What a compiled stage needs to form these arguments itself, with the same bits:
        the IERS rows that :func:`kestrine_harmonics.eop.ut1_minus_tai_at` interpolates, the
        span it may interpolate in, and the epoch's time scales.

        Returns
        -------
        dict
            ``ut1_minus_tai``, ``xp``, ``yp`` (the rows, s and arcseconds), ``span``
            (the first row's date, the first and last dates to interpolate at, the expiry of
            the leap seconds, UTC MJD) and ``epoch`` (the UTC MJD, and TAI and TT as two-part
            Julian dates).
        """
        from . import eop

        rows = eop.table()
        span = eop._interpolation_span(rows, self.predicted)
        return {
            "ut1_minus_tai": rows.ut1_minus_tai,
            "xp": rows.xp,
            "yp": rows.yp,
            "span": (float(rows.mjd[0]), *span),
            "epoch": (self._mjd, *self._tai, *self._tt),
        }


def _to_terrestrial(terrestrial_to_celestial, v):
    """A^T v for a (3,) v, each sum left to right: (A_0i v_0 + A_1i v_1) + A_2i v_2."""
    A, v = terrestrial_to_celestial, np.asarray(v, dtype=float)
    return (A[0] * v[0] + A[1] * v[1]) + A[2] * v[2]


def _bodies_from_ephemeris(instant, moon, sun, ephemeris):
    """The Moon and the Sun as given, each from the ephemeris where it is not."""
    from . import ephemeris as jpl

    found = jpl.load(ephemeris).positions(("moon", "sun"), jpl.tdb(instant))
    return (found[0] if moon is None else moon), (found[1] if sun is None else sun)


def delta_coefficients(
    field: GravityField,
    epoch: Epoch,
    moon: ArrayLike | None = None,
    sun: ArrayLike | None = None,
    solid: bool = True,
    frequency_dependent: bool = True,
    pole: bool = True,
    ocean_pole: bool = True,
    mean_pole: str = "secular",
    predicted: bool = True,
    ephemeris: EphemerisSource = None,
) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """The tidal changes of ``field``'s coefficients at a UTC epoch.

    :func:`delta_coefficients_from_arguments` of :func:`tidal_arguments`; the parameters
    are theirs.

    Returns
    -------
    delta_C, delta_S : numpy.ndarray
        (5, 5) changes of the fully normalised coefficients, degree n and order m at
        ``[n, m]``, to add to the field's.
    """
    arguments = tidal_arguments(epoch, moon, sun, predicted, ephemeris)
    return delta_coefficients_from_arguments(field, arguments, solid, frequency_dependent, pole, ocean_pole, mean_pole)
