"""The tidal changes at an epoch: its arguments through ERFA and the IERS table, the terms
switched one by one, the epochs and fields refused."""

import dataclasses
import datetime

import numpy as np
import pytest

import kestrine_harmonics
from kestrine_harmonics import eop, pole_tides, solid_tides
from kestrine_harmonics.propagation import EarthOrientation
from kestrine_harmonics.tidal_coefficients import GM_MOON, GM_SUN, delta_coefficients, tidal_arguments

erfa = pytest.importorskip("erfa")
pytest.importorskip("astropy_iers_data")

EPOCH = "2024-03-01T06:30:15.5"
MOON = np.array([2.9e8, -2.2e8, -1.1e8])
SUN = np.array([1.43e11, 0.38e11, 0.165e11])
SWITCHES = ("solid", "pole", "ocean_pole")


@pytest.fixture
def egm96():
    return kestrine_harmonics.bundled_egm96()


def test_the_arguments_are_erfas_with_the_earths_orientation():
    dut1, xp, yp = eop.at(EPOCH)
    orientation = EarthOrientation.from_iers(EPOCH)
    utc = erfa.dtf2d("UTC", 2024, 3, 1, 6, 30, 15.5)
    tt = erfa.taitt(*erfa.utctai(*utc))
    terrestrial = erfa.c2t06a(
        *tt, *erfa.utcut1(*utc, orientation.dut1), orientation.xp * erfa.DAS2R, orientation.yp * erfa.DAS2R
    )
    ut1 = erfa.utcut1(*utc, dut1)
    # theta_g's UT1: the table's UT1 - TAI interpolated as it is, the zonal tides left in.
    tai = erfa.utctai(*utc)
    plain = eop.ut1_minus_tai_at(eop.mjd_of(np.datetime64(EPOCH, "ns")))[0]
    ut1_of_the_rows = (tai[0], tai[1] + plain / 86400.0)
    arguments = tidal_arguments(EPOCH, MOON, SUN)
    np.testing.assert_allclose(arguments.moon, terrestrial @ MOON, rtol=1e-13)
    np.testing.assert_allclose(arguments.sun, terrestrial @ SUN, rtol=1e-13)
    assert arguments.gmst == pytest.approx(erfa.gmst06(*ut1_of_the_rows, *tt), abs=1e-12)
    assert arguments.gmst == pytest.approx(erfa.gmst06(*ut1, *tt), abs=1.9e-10)
    centuries = ((tt[0] - 2451545.0) + tt[1]) / 36525.0
    np.testing.assert_allclose(arguments.delaunay, solid_tides.delaunay_arguments(centuries), atol=1e-12)
    assert (arguments.xp, arguments.yp) == pytest.approx((xp / erfa.DAS2R, yp / erfa.DAS2R), rel=1e-14)
    assert arguments.year == pytest.approx(2024 + (31 + 29 + 0.27) / 366, abs=0.01)


def test_the_terms_add_up_and_each_lands_where_it_belongs(egm96):
    arguments = tidal_arguments(EPOCH, MOON, SUN)
    parts = {}
    for term in SWITCHES:
        only = {switch: switch == term for switch in SWITCHES}
        parts[term] = delta_coefficients(egm96, EPOCH, MOON, SUN, **only)
    whole = delta_coefficients(egm96, EPOCH, MOON, SUN)
    for index in (0, 1):
        np.testing.assert_allclose(whole[index], sum(part[index] for part in parts.values()), rtol=1e-14, atol=1e-25)
    m1, m2 = pole_tides.wobble(arguments.xp, arguments.yp, arguments.year)
    for term, tide in (("pole", pole_tides.solid_earth_pole_tide), ("ocean_pole", pole_tides.ocean_pole_tide)):
        expected_C, expected_S = np.zeros((5, 5)), np.zeros((5, 5))
        expected_C[2, 1], expected_S[2, 1] = tide(m1, m2)
        np.testing.assert_array_equal(parts[term][0], expected_C)
        np.testing.assert_array_equal(parts[term][1], expected_S)
    ratios = [GM_MOON / egm96.gm, GM_SUN / egm96.gm]
    solid = solid_tides.solid_earth_tide(egm96, [arguments.moon, arguments.sun], ratios, arguments.gmst, arguments.delaunay)
    np.testing.assert_array_equal(parts["solid"][0], solid[0])
    # Step 1 of the Moon and the Sun reaches 1e-8 in degree 2; the pole tides 1e-10.
    assert 1e-9 < np.abs(solid[0][2]).max() < 1e-7
    assert 1e-12 < abs(parts["pole"][1][2, 1]) < 2e-9


def test_the_mean_pole_is_the_callers_choice(egm96):
    secular = delta_coefficients(egm96, EPOCH, MOON, SUN, solid=False)
    conventional = delta_coefficients(egm96, EPOCH, MOON, SUN, solid=False, mean_pole="conventional_2010")
    assert secular[0][2, 1] != conventional[0][2, 1]
    with pytest.raises(ValueError, match="mean pole 'iers' is not one of"):
        delta_coefficients(egm96, EPOCH, MOON, SUN, mean_pole="iers")


def test_a_naive_datetime_is_utc(egm96):
    naive = delta_coefficients(egm96, datetime.datetime(2024, 3, 1, 6, 30, 15, 500000), MOON, SUN)
    zulu = delta_coefficients(egm96, EPOCH + "Z", MOON, SUN)
    np.testing.assert_array_equal(naive[0], zulu[0])
    np.testing.assert_array_equal(naive[1], zulu[1])


def test_refusals(egm96):
    with pytest.raises(ValueError, match="tides need the field's tide system"):
        delta_coefficients(dataclasses.replace(egm96, tide_system="unknown"), EPOCH, MOON, SUN)
    pole_only = delta_coefficients(dataclasses.replace(egm96, tide_system="unknown"), EPOCH, MOON, SUN, solid=False)
    assert pole_only[0][2, 1] != 0.0
    with pytest.raises(ValueError):
        delta_coefficients(egm96, "1960-01-01", MOON, SUN)


def test_the_fields_methods(egm96):
    arguments = tidal_arguments(EPOCH, MOON, SUN)
    with_step_two = egm96.solid_earth_tide(EPOCH, moon=MOON, sun=SUN)
    step_one = egm96.solid_earth_tide(EPOCH, frequency_dependent=False, moon=MOON, sun=SUN)
    step_two = solid_tides.frequency_dependent_changes(arguments.gmst, arguments.delaunay)
    for index in (0, 1):
        np.testing.assert_allclose(with_step_two[index] - step_one[index], step_two[index], rtol=1e-9, atol=1e-24)
    np.testing.assert_array_equal(
        with_step_two[0], delta_coefficients(egm96, EPOCH, MOON, SUN, pole=False, ocean_pole=False)[0]
    )
    every = egm96.delta_coefficients(EPOCH, moon=MOON, sun=SUN, mean_pole="conventional_2010")
    np.testing.assert_array_equal(every[1], delta_coefficients(egm96, EPOCH, MOON, SUN, mean_pole="conventional_2010")[1])


@pytest.fixture
def de421():
    pytest.importorskip("jplephem")
    pytest.importorskip("de421")
    from kestrine_harmonics import ephemeris

    return ephemeris


def test_the_bodies_come_from_the_ephemeris_where_not_given(egm96, de421):
    moon, sun = de421.position("moon", EPOCH), de421.position("sun", EPOCH)
    from_ephemeris = egm96.solid_earth_tide(EPOCH)
    given = egm96.solid_earth_tide(EPOCH, moon=moon, sun=sun)
    half = egm96.delta_coefficients(EPOCH, moon=moon)
    for index in (0, 1):
        np.testing.assert_array_equal(from_ephemeris[index], given[index])
        np.testing.assert_array_equal(half[index], egm96.delta_coefficients(EPOCH, moon=moon, sun=sun)[index])
    assert 3.5e8 < np.linalg.norm(moon) < 4.1e8 and 1.46e11 < np.linalg.norm(sun) < 1.53e11


def test_step_one_averages_to_the_permanent_tide_over_a_nodal_period(de421):
    # C20 of step 1 depends on the bodies' declinations from the CIP alone; over the Moon's
    # nodal period (18.6 years) its mean is the permanent tide A0 H0 k20 of equation 6.14,
    # what a zero-tide field holds.
    jpl = de421.load()
    steps = np.arange(0.0, 18.61 * 365.25, 0.3771)
    ratios = [GM_MOON / 3.986004418e14, GM_SUN / 3.986004418e14]
    total = 0.0
    for day in steps:
        tt = (2451545.0, day)
        to_date = erfa.pnm06a(*tt)
        bodies = jpl.positions(("moon", "sun"), tt) @ to_date.T
        total += solid_tides.step_one_changes(bodies, ratios, 6378136.3)[0][2, 0]
    assert total / len(steps) == pytest.approx(solid_tides.permanent_part("zero_tide"), rel=5e-3)
