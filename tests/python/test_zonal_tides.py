"""The zonal tides' variations of the Earth's rotation, Table 8.1 of the IERS Conventions:
every row's multipliers against the table's order by period, the sums against the test
values of the IERS's routine RG_ZONT2, and arrays of dates as the dates one by one. pyerfa
is optional (requirements-optional.txt)."""

import numpy as np
import pytest

pytest.importorskip("erfa", reason="pyerfa, optional, is not installed")

import erfa  # noqa: E402

from kestrine_harmonics import subdaily_eop, zonal_tides  # noqa: E402

DAYS_PER_YEAR = 365.25


def test_the_rows_run_by_period_from_5_64_days_to_18_6_years():
    # The Delaunay arguments' rates, rad/day, by a central difference over 0.01 day at
    # J2000 (chi, the first argument, left out), each step taken modulo 2 pi.
    step = 0.01
    dates = [(erfa.DJ00, -step / 2), (erfa.DJ00, step / 2)]
    early, late = (subdaily_eop.fundamental_arguments(date, date)[1:] for date in dates)
    rates = ((late - early + np.pi) % (2.0 * np.pi) - np.pi) / step
    periods = 2.0 * np.pi / np.abs(zonal_tides.ZONAL_TIDES[:, :5] @ rates)
    assert len(periods) == 62
    assert np.all(np.diff(periods) > 0.0), np.round(periods, 2)
    assert periods[0] == pytest.approx(5.64, abs=0.005)
    assert periods[-1] / DAYS_PER_YEAR == pytest.approx(18.61, abs=0.005)


# RG_ZONT2's test case, T = 0.07995893223819302 Julian centuries of TT (MJD 54465): DUT (s),
# DLOD (s per day) and DOMEGA (rad/s) as its header prints them. The header's digits go
# beyond a double's; the table summed in extended precision from the header's own
# fundamental arguments (those of its routine FUNDARG) agrees with them to 8e-14 s,
# 1.7e-15 s and 1.5e-24 rad/s (1e-12, 3.4e-11 and 3.4e-11 of the values), the tolerances
# below. A coefficient wrong by one in its last printed digit moves them by up to 1e-8 s,
# 1e-9 s and 1e-18 rad/s.
RG_ZONT2_CENTURIES = 0.07995893223819302
RG_ZONT2_VALUES = {
    "delta UT1": (0, 7.983287678576557467e-2, 1e-13),
    "delta LOD": (1, 5.035331113978199288e-5, 2e-15),
    "delta omega": (2, -4.249711616463017e-14, 2e-24),
}


@pytest.mark.parametrize("name", RG_ZONT2_VALUES)
def test_the_sums_are_the_iers_routines(name):
    index, expected, tolerance = RG_ZONT2_VALUES[name]
    value = zonal_tides.rotation_variations(RG_ZONT2_CENTURIES)[index]
    assert value.shape == ()
    assert float(value) == pytest.approx(expected, rel=0, abs=tolerance)


def test_an_array_of_dates_is_the_dates_one_by_one():
    centuries = np.array([[-0.27, 0.0, RG_ZONT2_CENTURIES], [0.1, 0.2463, -1.5]])
    together = zonal_tides.rotation_variations(centuries)
    # The sums of 62 terms, added in another order: within 1e-15 of the sum of the
    # amplitudes' sizes (0.17 s, 1.4e-3 s and 1.2e-12 rad/s).
    tolerances = [1e-15 * np.abs(zonal_tides.ZONAL_TIDES[:, 5 + 2 * k : 7 + 2 * k]).sum() for k in range(3)]
    for index in np.ndindex(centuries.shape):
        alone = zonal_tides.rotation_variations(centuries[index])
        for part, value, tolerance, unit in zip(together, alone, tolerances, (1e-4, 1e-5, 1e-14)):
            assert part.shape == centuries.shape
            assert part[index] == pytest.approx(float(value), rel=0, abs=tolerance * unit), index
