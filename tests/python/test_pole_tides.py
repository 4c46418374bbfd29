"""Pole tides: the mean poles, the wobble variables and the changes of C21 and S21 by hand."""

import math

import numpy as np
import pytest

from kestrine_harmonics.pole_tides import mean_pole, ocean_pole_tide, solid_earth_pole_tide, wobble

# Hand values, milliarcseconds:
# secular pole at 2020.0: 55.0 + 1.677 * 20 = 88.54, 320.5 + 3.460 * 20 = 389.7;
# 2010 model at 2005.0: 55.974 + 1.8243 * 5 + 0.18413 * 25 + 0.007024 * 125 = 70.57675,
#   346.346 + 1.7896 * 5 - 0.10729 * 25 - 0.000908 * 125 = 352.49825;
# 2010 model at 2015.0: 23.513 + 7.6141 * 15 = 137.7245, 358.891 - 0.6287 * 15 = 349.4605.
MEAN_POLES = [
    ("secular", 2020.0, (88.54, 389.7)),
    ("secular", 2000.0, (55.0, 320.5)),
    ("conventional_2010", 2005.0, (70.57675, 352.49825)),
    ("conventional_2010", 2015.0, (137.7245, 349.4605)),
]


@pytest.mark.parametrize("model, year, expected", MEAN_POLES)
def test_mean_poles_by_hand(model, year, expected):
    assert mean_pole(year, model) == pytest.approx(tuple(value / 1000.0 for value in expected), rel=1e-12)


def test_the_2010_model_is_continuous_at_2010():
    # Its cubic and its line meet within the microarcsecond that their rounding leaves.
    before, after = mean_pole(2010.0 - 1e-9, "conventional_2010"), mean_pole(2010.0, "conventional_2010")
    assert before == pytest.approx(after, abs=2e-6)


def test_wobble_signs():
    x_mean, y_mean = mean_pole(2024.5)
    assert wobble(x_mean + 0.1, y_mean + 0.2, 2024.5) == pytest.approx((0.1, -0.2), abs=1e-15)
    assert wobble(0.2, 0.4, 2024.5, "conventional_2010") == pytest.approx(
        (0.2 - mean_pole(2024.5, "conventional_2010")[0], -(0.4 - mean_pole(2024.5, "conventional_2010")[1]))
    )


# m1 = 0.1", m2 = 0.3":
# solid: -1.333e-9 (0.1 + 0.00345) = -1.3789885e-10, -1.333e-9 (0.3 - 0.00115) = -3.9836705e-10;
# ocean: -2.1778e-10 (0.1 - 0.005172) = -2.06516418e-11, -1.7232e-10 (0.3 - 0.003365) = -5.11161432e-11.
POLE_TIDES = [
    (solid_earth_pole_tide, (-1.3789885e-10, -3.9836705e-10)),
    (ocean_pole_tide, (-2.06516418e-11, -5.11161432e-11)),
]


@pytest.mark.parametrize("tide, expected", POLE_TIDES)
def test_pole_tides_by_hand(tide, expected):
    assert tide(0.1, 0.3) == pytest.approx(expected, rel=1e-9)
    assert tide(0.0, 0.0) == (0.0, 0.0)


def test_an_unknown_mean_pole_is_refused():
    with pytest.raises(ValueError, match="mean pole 'cubic' is not one of secular, conventional_2010"):
        mean_pole(2020.0, "cubic")


def test_the_solid_coefficient_is_the_centrifugal_potentials():
    # dC21 = -Omega^2 R^3 / (sqrt(15) GM) k2^R m1 (m1 in radians), k2^R = 0.3077
    # (Conventions section 6.4); 1.333e-9 per arcsecond is its rounding.
    omega, radius, gm = 7.292115e-5, 6378136.6, 3.986004418e14
    per_arcsecond = omega**2 * radius**3 / (15**0.5 * gm) * 0.3077 * math.pi / 648000
    assert -solid_earth_pole_tide(1.0, 0.0)[0] == pytest.approx(per_arcsecond, rel=5e-4)
    assert solid_earth_pole_tide(0.0, 1.0)[1] == solid_earth_pole_tide(1.0, 0.0)[0]


def test_a_month_of_the_solid_pole_tide_against_itsg_grace2018():
    # ITSG-Grace2018's background model of the pole tide, the mean of December 2015
    # (file model_poleTide_2015-12.gfc): C21 -6.2775e-12, S21 -1.6462e-10; from the
    # secular pole and polar motion of the IERS table. C21 is sensitive to a milliarcsecond
    # of polar motion (1.3e-12), the difference of one IERS series from another.
    eop = pytest.importorskip("kestrine_harmonics.eop")
    pytest.importorskip("astropy_iers_data")
    mjd = 57357.0 + np.arange(0.0, 31.0, 0.25)
    _, xp, yp = eop.interpolated(mjd)
    arcseconds = 648000 / math.pi
    years = 2000.0 + (mjd - 51544.5) / 365.25
    changes = [solid_earth_pole_tide(*wobble(x * arcseconds, y * arcseconds, t)) for x, y, t in zip(xp, yp, years)]
    C21, S21 = np.mean(changes, axis=0)
    assert S21 == pytest.approx(-1.6462e-10, rel=5e-3)
    assert C21 == pytest.approx(-6.2775e-12, abs=2e-12)
