"""Pole tides: the mean poles, the wobble variables and the changes of C21 and S21 by hand."""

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
