"""The pole tides in C21 and S21: IERS Conventions (2010), sections 6.4 and 6.5.

Polar motion relative to a mean pole deforms the solid Earth and the oceans through the
centrifugal potential. With the wobble variables, in seconds of arc,

    m1 = x_p - x_mean,    m2 = -(y_p - y_mean),

the solid Earth pole tide (section 6.4, equation 6.22, from the Love number k2 =
0.3077 + 0.0036 i) changes

    dC21 = -1.333e-9 (m1 + 0.0115 m2),    dS21 = -1.333e-9 (m2 - 0.0115 m1),

and the ocean pole tide's degree-2 terms (section 6.5, equation 6.24, from the
self-consistent equilibrium model of Desai 2002) are

    dC21 = -2.1778e-10 (m1 - 0.01724 m2),    dS21 = -1.7232e-10 (m2 - 0.03365 m1).

Two mean poles are offered, both in milliarcseconds with t in years:

- ``"secular"``, the secular pole of the Conventions' 2018 update of section 7.1.4,
  x_s = 55.0 + 1.677 (t - 2000), y_s = 320.5 + 3.460 (t - 2000), the IERS mean pole for
  epochs from 2018 on and the default here;
- ``"conventional_2010"``, the IERS (2010) conventional mean pole of Table 7.7: a cubic in
  (t - 2000) up to 2010.0 and a line after it.

t is the epoch in Julian years, 2000.0 + (MJD - 51544.5) / 365.25 (the models are smooth
to far below what a day's difference in the year's definition would change).
"""

from __future__ import annotations

__all__ = ["MEAN_POLES", "mean_pole", "ocean_pole_tide", "solid_earth_pole_tide", "wobble"]

MEAN_POLES = ("secular", "conventional_2010")

# Milliarcseconds, polynomials in (t - 2000).
_SECULAR = ((55.0, 1.677), (320.5, 3.460))
_CONVENTIONAL_UNTIL_2010 = ((55.974, 1.8243, 0.18413, 0.007024), (346.346, 1.7896, -0.10729, -0.000908))
_CONVENTIONAL_FROM_2010 = ((23.513, 7.6141), (358.891, -0.6287))


def _polynomial(coefficients, years):
    value = 0.0
    for coefficient in reversed(coefficients):
        value = value * years + coefficient
    return value


def mean_pole(year: float, model: str = "secular") -> tuple[float, float]:
    """The IERS mean pole (x_mean, y_mean) at ``year``, seconds of arc.

    Parameters
    ----------
    year : float
        The epoch in Julian years (2000.0 at J2000.0).
    model : {"secular", "conventional_2010"}
        The 2018 update's secular pole or the 2010 conventional mean pole.

    Returns
    -------
    tuple of float
        x_mean, y_mean, arcseconds.

    Raises
    ------
    ValueError
        For another model.
    """
    if model == "secular":
        polynomials = _SECULAR
    elif model == "conventional_2010":
        polynomials = _CONVENTIONAL_UNTIL_2010 if year < 2010.0 else _CONVENTIONAL_FROM_2010
    else:
        raise ValueError(f"mean pole {model!r} is not one of {', '.join(MEAN_POLES)}")
    years = year - 2000.0
    return tuple(_polynomial(coefficients, years) / 1000.0 for coefficients in polynomials)


def wobble(xp: float, yp: float, year: float, model: str = "secular") -> tuple[float, float]:
    """The wobble variables m1 = x_p - x_mean and m2 = -(y_p - y_mean), seconds of arc.

    Parameters
    ----------
    xp, yp : float
        The pole's coordinates, arcseconds.
    year : float
        The epoch in Julian years.
    model : {"secular", "conventional_2010"}
        The mean pole (:func:`mean_pole`).

    Returns
    -------
    tuple of float
        m1, m2, arcseconds.
    """
    x_mean, y_mean = mean_pole(year, model)
    return xp - x_mean, -(yp - y_mean)


def solid_earth_pole_tide(m1: float, m2: float) -> tuple[float, float]:
    """The solid Earth pole tide's (dC21, dS21) (equation 6.22).

    Parameters
    ----------
    m1, m2 : float
        The wobble variables, arcseconds.

    Returns
    -------
    tuple of float
        The changes of the fully normalised C21 and S21.
    """
    return -1.333e-9 * (m1 + 0.0115 * m2), -1.333e-9 * (m2 - 0.0115 * m1)


def ocean_pole_tide(m1: float, m2: float) -> tuple[float, float]:
    """The ocean pole tide's degree-2 (dC21, dS21) (equation 6.24).

    Parameters
    ----------
    m1, m2 : float
        The wobble variables, arcseconds.

    Returns
    -------
    tuple of float
        The changes of the fully normalised C21 and S21.
    """
    return -2.1778e-10 * (m1 - 0.01724 * m2), -1.7232e-10 * (m2 - 0.03365 * m1)
