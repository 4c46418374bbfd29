"""The sub-daily corrections to Earth orientation: every row of the IERS tables against its
own Doodson number and period, and the sums against the test values that the IERS
Conventions' routines publish. pyerfa is optional (requirements-optional.txt)."""

import numpy as np
import pytest

pytest.importorskip("erfa", reason="pyerfa, optional, is not installed")

import erfa  # noqa: E402

from kestrine_harmonics import subdaily_eop  # noqa: E402

TABLES_WITH_DOODSON_NUMBERS = {"ocean tides": subdaily_eop.OCEAN_TIDES, "libration of the pole": subdaily_eop.LIBRATION_POLE}
TABLES = {**TABLES_WITH_DOODSON_NUMBERS, "libration of UT1": subdaily_eop.LIBRATION_UT1}


def doodson_number(n):
    """The Doodson number of the multipliers of (chi, l, l', F, D, Omega): with tau = chi - s,
    s = F + Omega, h = s - D, p = s - l, N' = -Omega, p_s = s - D - l'."""
    k = (n[0], n[0] + n[1] + n[3] + n[4], n[2] - n[4], -n[1], n[3] - n[5], -n[2])
    digits = [k[0]] + [value + 5 for value in k[1:]]
    return float(f"{digits[0]}{digits[1]}{digits[2]}.{digits[3]}{digits[4]}{digits[5]}")


@pytest.mark.parametrize("name", TABLES_WITH_DOODSON_NUMBERS)
def test_every_rows_multipliers_give_its_doodson_number(name):
    table = TABLES[name]
    for row in table:
        assert doodson_number(row[:6].astype(int)) == row[6], row[:7]


@pytest.mark.parametrize("name", TABLES)
def test_every_rows_multipliers_give_its_period(name):
    table = TABLES[name]
    period_column = 6 if name == "libration of UT1" else 7
    # The arguments' rates, rad/day, by a central difference over 0.01 day at J2000
    # (UT1 = TT), each step taken modulo 2 pi.
    step = 0.01
    dates = [(erfa.DJ00, -step / 2), (erfa.DJ00, step / 2)]
    early, late = (subdaily_eop.fundamental_arguments(date, date) for date in dates)
    rates = ((late - early + np.pi) % (2.0 * np.pi) - np.pi) / step
    periods = 2.0 * np.pi / np.abs(table[:, :6] @ rates)
    np.testing.assert_allclose(periods, table[:, period_column], rtol=2e-6)


# The test cases of the IERS Conventions' routines PMSDNUT2 (the libration of the pole,
# microarcseconds) and UTLIBR (of UT1, microseconds), at modified Julian dates taken as
# both TT and UT1, as those routines do.
@pytest.mark.parametrize(
    "mjd, pole, ut1",
    [
        (54335.0, (24.83144238273364834, -14.09240692041837661), None),
        (44239.1, None, 2.441143834386761746),
        (55227.4, None, -2.655705844335680244),
    ],
)
def test_the_libration_is_the_iers_routines(mjd, pole, ut1):
    date = (2400000.5, mjd)
    dut1, dxp, dyp = subdaily_eop.corrections(date, date, ocean_tides=False)
    if pole is not None:
        microarcseconds = np.array([dxp, dyp]) / subdaily_eop.MICROARCSECONDS_TO_RADIANS
        np.testing.assert_allclose(microarcseconds, pole, rtol=0, atol=1e-5)
    if ut1 is not None:
        assert dut1 / subdaily_eop.MICROSECONDS == pytest.approx(ut1, abs=1e-5)


def test_the_ocean_tides_are_the_iers_routines_within_the_tables_rounding():
    # ORTHO_EOP's test case at MJD 47100 (x_p, y_p in microarcseconds, UT1 in
    # microseconds): the same ocean-tide model as Tables 8.2 and 8.3 in its orthotide
    # form; the tables' 71 rounded rows keep to it within about 0.5 microarcseconds.
    date = (2400000.5, 47100.0)
    dut1, dxp, dyp = subdaily_eop.corrections(date, date, libration=False)
    microarcseconds = np.array([dxp, dyp]) / subdaily_eop.MICROARCSECONDS_TO_RADIANS
    np.testing.assert_allclose(microarcseconds, [-162.8386373279636530, 117.7907525842668974], rtol=0, atol=0.6)
    assert dut1 / subdaily_eop.MICROSECONDS == pytest.approx(-23.39092370609808214, abs=0.05)


def test_the_corrections_switch_off_one_by_one():
    days = np.linspace(0.0, 2.0, 9)
    date = (2460000.5 + np.zeros(9), days)
    both = np.array(subdaily_eop.corrections(date, date))
    ocean = np.array(subdaily_eop.corrections(date, date, libration=False))
    libration = np.array(subdaily_eop.corrections(date, date, ocean_tides=False))
    np.testing.assert_allclose(both, ocean + libration, rtol=1e-14, atol=0)
    assert np.all(np.array(subdaily_eop.corrections(date, date, False, False)) == 0.0)
    assert np.abs(ocean[1:]).max() > 10 * np.abs(libration[1:]).max() > 0.0
