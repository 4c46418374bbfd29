"""Earth orientation parameters from the finals2000A table of astropy-iers-data: the table's
values at its rows (its columns found from the table's own ReadMe), the Lagrange
interpolant with the zonal tides taken out of the rows and restored, no jump at a leap
second, refusals outside the table, and the rotation of EarthOrientation.from_iers as
ERFA's c2t06a gives it with those values. pyerfa and astropy-iers-data are optional
(requirements-optional.txt); these tests skip without them."""

import math
import re
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("erfa", reason="pyerfa, optional, is not installed")
iers_data = pytest.importorskip("astropy_iers_data", reason="astropy-iers-data, optional, is not installed")

import erfa  # noqa: E402

from kestrine_harmonics import eop, subdaily_eop, timescales, zonal_tides  # noqa: E402
from kestrine_harmonics.propagation import EarthOrientation  # noqa: E402

ARCSECOND = math.pi / 648000.0
# The ReadMe's labels of x_p, y_p and UT1 - UTC in Bulletin A's and Bulletin B's columns.
LABELS = {"A": ("PM_x_A", "PM_y_A", "UT1_UTC_A"), "B": ("PM_X_B", "PM_Y_B", "UT1_UTC_B")}


def readme_columns():
    """{label: (first, last)} from the byte-by-byte description of ReadMe.finals2000A."""
    text = Path(iers_data.IERS_A_README).read_text(encoding="ascii")
    columns = {}
    for first, last, label in re.findall(r"^\s*(\d+)-\s*(\d+)\s+F\S+\s+\S+\s+(\S+)", text, re.M):
        columns[label] = (int(first), int(last))
    return columns


def rows_of_the_file():
    """(MJD, {label: text}) for the lines of finals2000A.all, by the ReadMe's columns."""
    columns = readme_columns()
    lines = Path(iers_data.IERS_A_FILE).read_text(encoding="ascii").splitlines()
    return [{label: line[first - 1 : last].strip() for label, (first, last) in columns.items()} for line in lines]


@pytest.fixture(scope="module")
def file_rows():
    return [row for row in rows_of_the_file() if row["UT1_UTC_A"]]


def test_at_the_tables_rows_the_values_are_bulletin_bs_else_bulletin_as(file_rows):
    chosen = [file_rows[10], file_rows[len(file_rows) // 2]]
    chosen += [next(row for row in file_rows[10:] if not row["UT1_UTC_B"])]
    chosen += [row for row in file_rows if row["UT1_UTC_B"]][-1:]
    assert len({bool(row["UT1_UTC_B"]) for row in chosen}) == 2
    for row in chosen:
        xp_label, yp_label, dut1_label = LABELS["B" if row["UT1_UTC_B"] else "A"]
        epoch = np.datetime64("1858-11-17", "ns") + np.timedelta64(int(float(row["MJD"])), "D")
        dut1, xp, yp = eop.at(epoch)
        assert dut1 == pytest.approx(float(row[dut1_label]), abs=1e-12), row["MJD"]
        assert xp == pytest.approx(float(row[xp_label]) * ARCSECOND, rel=1e-15, abs=1e-22)
        assert yp == pytest.approx(float(row[yp_label]) * ARCSECOND, rel=1e-15, abs=1e-22)


def test_the_table_says_which_rows_are_final_and_which_predicted(file_rows):
    rows = eop.table()
    assert len(rows.mjd) == len(file_rows)
    assert rows.final.tolist() == [bool(row["UT1_UTC_B"]) for row in file_rows]
    assert rows.predicted.any() and not (rows.predicted & rows.final).any()
    assert np.all(np.diff(rows.mjd) == 1.0)


def zonal_ut1(mjd, tai_minus_utc):
    """The zonal tides' delta UT1 (s) at the TT of UTC modified Julian dates whose TAI - UTC
    (s) is given: TT = UTC + (TAI - UTC) + 32.184 s, in Julian centuries since J2000.0."""
    centuries = ((np.asarray(mjd) - 51544.5) + (tai_minus_utc + 32.184) / 86400.0) / 36525.0
    return zonal_tides.rotation_variations(centuries)[0]


def synthetic_table(values, leap_at=None):
    """A table of 12 rows from MJD 60000 whose x_p, y_p follow ``values(mjd)`` and UT1 - TAI
    ``values(mjd)`` plus the zonal tides' delta UT1 at the row's TT, TAI - UTC 37 s, 38 s
    from row ``leap_at`` on."""
    mjd = 60000.0 + np.arange(12.0)
    tai_minus_utc = np.where(np.arange(12) >= (leap_at if leap_at is not None else 99), 38.0, 37.0)
    ut1_minus_tai = values(mjd) + zonal_ut1(mjd, tai_minus_utc)
    none = np.zeros(12, dtype=bool)
    return eop.EopTable(mjd, values(mjd), 2.0 * values(mjd), ut1_minus_tai + tai_minus_utc, tai_minus_utc, none, none)


def cubic(mjd):
    x = mjd - 60005.0
    return 0.1 + 0.02 * x - 0.003 * x**2 + 0.0004 * x**3


def cubic_and_zonal_tides(mjd):
    """The synthetic table's UT1 - TAI at dates of ERFA's TAI - UTC, 37 s."""
    return cubic(mjd) + zonal_ut1(mjd, 37.0)


def plain_interpolant(column, rows, mjd):
    """The 4-point Lagrange interpolant of a column of ``rows`` at the dates ``mjd`` (k,),
    through the two rows before and the two after each date, the column as it is."""
    start = np.clip(np.floor(mjd).astype(int) - int(rows.mjd[0]) - 1, 0, len(rows.mjd) - 4)
    nodes = start[:, None] + np.arange(4)
    weights = eop._lagrange_weights(mjd, rows.mjd[nodes])
    return np.sum(weights * column[nodes], axis=1)


def test_the_interpolant_is_the_cubic_through_four_rows_with_the_zonal_tides_summed(monkeypatch):
    monkeypatch.setattr(eop, "table", lambda: synthetic_table(cubic))
    mjd = np.array([60001.0, 60002.25, 60005.5, 60009.75, 60010.0])
    ut1_minus_tai, xp, yp = eop.interpolated_ut1_minus_tai(mjd)
    np.testing.assert_allclose(xp, cubic(mjd) * ARCSECOND, rtol=0, atol=1e-14 * ARCSECOND)
    np.testing.assert_allclose(yp, 2.0 * cubic(mjd) * ARCSECOND, rtol=0, atol=1e-14 * ARCSECOND)
    np.testing.assert_allclose(ut1_minus_tai, cubic_and_zonal_tides(mjd), rtol=0, atol=1e-14)


def test_the_zonal_tides_interpolated_with_the_rows_miss_by_microseconds(monkeypatch):
    rows = synthetic_table(cubic)
    monkeypatch.setattr(eop, "table", lambda: rows)
    mjd = np.linspace(60001.0, 60010.0, 73)
    expected = cubic_and_zonal_tides(mjd)
    np.testing.assert_allclose(eop.interpolated_ut1_minus_tai(mjd)[0], expected, rtol=0, atol=1e-14)
    missed = np.abs(plain_interpolant(rows.ut1_minus_tai, rows, mjd) - expected)
    assert 1e-7 < missed.max() < 2.6e-6


def test_a_leap_second_in_the_rows_does_not_bend_the_interpolant(monkeypatch):
    monkeypatch.setattr(eop, "table", lambda: synthetic_table(cubic, leap_at=6))
    mjd = np.linspace(60004.0, 60008.0, 17)
    np.testing.assert_allclose(eop.interpolated_ut1_minus_tai(mjd)[0], cubic_and_zonal_tides(mjd), rtol=0, atol=1e-14)


@pytest.mark.parametrize("offset", [0, -1])
def test_no_interpolation_past_the_rows(monkeypatch, offset):
    monkeypatch.setattr(eop, "table", lambda: synthetic_table(cubic))
    edge = 60001.0 if offset == 0 else 60010.0
    outside = edge - 1e-6 if offset == 0 else edge + 1e-6
    eop.interpolated(edge)
    with pytest.raises(ValueError, match=r"outside the IERS table of astropy-iers-data, MJD 60001 to 60010"):
        eop.interpolated(outside)


def test_dut1_jumps_by_the_leap_second_and_ut1_minus_tai_does_not():
    before, after = "2016-12-31T23:59:59.999", "2017-01-01T00:00:00"
    assert eop.at(after)[0] - eop.at(before)[0] == pytest.approx(1.0, abs=1e-6)
    mjd = [eop.mjd_of(timescales.utc_datetime64(epoch)) for epoch in (before, after)]
    ut1_minus_tai = eop.interpolated_ut1_minus_tai(mjd)[0]
    assert abs(ut1_minus_tai[1] - ut1_minus_tai[0]) < 1e-6


def test_epochs_outside_the_table_and_its_predictions_are_refused():
    rows = eop.table()
    start = np.datetime64("1858-11-17") + np.timedelta64(int(rows.mjd[0]), "D")
    with pytest.raises(ValueError, match="outside the IERS table of astropy-iers-data, MJD .* to .*"):
        eop.at(start)
    eop.at(start + np.timedelta64(1, "D"))
    first_predicted = np.datetime64("1858-11-17") + np.timedelta64(int(rows.mjd[np.argmax(rows.predicted)]), "D")
    eop.at(first_predicted)
    with pytest.raises(ValueError, match="outside the IERS table's observed rows"):
        eop.at(first_predicted, predicted=False)


def test_a_bad_number_is_named_by_line_and_columns(tmp_path):
    lines = Path(iers_data.IERS_A_FILE).read_text(encoding="ascii").splitlines()[:5]
    lines[3] = lines[3][:60] + "x" + lines[3][61:]
    path = tmp_path / "finals2000A.all"
    path.write_text("\n".join(lines) + "\n", encoding="ascii")
    with pytest.raises(ValueError, match=r"line 4: columns 59-68 \(dut1_a\) hold .*, not a number"):
        eop.read_finals2000a(path)


@pytest.mark.parametrize("kept", [0, 1], ids=["empty", "a date without values"])
def test_a_file_without_a_row_of_values_is_refused_by_name(tmp_path, kept):
    lines = Path(iers_data.IERS_A_FILE).read_text(encoding="ascii").splitlines()
    path = tmp_path / "finals2000A.all"
    path.write_text("".join(line + "\n" for line in lines[-kept:][:kept]), encoding="ascii")
    with pytest.raises(ValueError, match=r"finals2000A\.all: no row holds Bulletin A's pole and UT1 values"):
        eop.read_finals2000a(path)


EPOCHS = ["2003-07-14T03:00:00", "2017-01-01T00:00:00", "2024-03-01T06:30:15.5"]


@pytest.mark.parametrize("epoch", EPOCHS)
@pytest.mark.parametrize("ocean_tides, libration", [(False, False), (True, False), (False, True), (True, True)])
def test_from_iers_is_c2t06a_with_the_tables_values_and_the_chosen_corrections(epoch, ocean_tides, libration):
    dut1, xp, yp = eop.at(epoch)
    utc = timescales.julian_date(epoch, "utc")
    tt = erfa.taitt(*erfa.utctai(*utc))
    correction = subdaily_eop.corrections(tt, erfa.utcut1(*utc, dut1), ocean_tides, libration)
    dut1, xp, yp = dut1 + correction[0], xp + correction[1], yp + correction[2]
    expected = erfa.c2t06a(*tt, *erfa.utcut1(*utc, dut1), xp, yp).T
    for hold in (False, True):
        earth = EarthOrientation.from_iers(epoch, hold=hold, ocean_tides=ocean_tides, libration=libration)
        np.testing.assert_allclose(earth.matrix(0.0), expected, rtol=0, atol=1e-15)
        assert earth.dut1 == pytest.approx(dut1, abs=1e-12)


@pytest.mark.parametrize("epoch", EPOCHS)
def test_from_iers_follows_the_table_along_the_arc(epoch):
    earth = EarthOrientation.from_iers(epoch)
    times = np.array([0.0, 3600.0, 86400.0 * 3.5, 86400.0 * 20])
    later = [timescales.utc_datetime64(epoch) + np.timedelta64(int(t * 1e9), "ns") for t in times]

    # Epochs later in UTC by t are later in SI seconds by t plus the leap seconds between.
    def tai_minus_utc(instant):
        return erfa.dat(*(int(part) for part in str(instant.astype("datetime64[D]")).split("-")), 0.0)

    leaps = [tai_minus_utc(instant) - tai_minus_utc(later[0]) for instant in later]
    expected = np.array([EarthOrientation.from_iers(instant).matrix(leap) for instant, leap in zip(later, leaps)])
    # Within the rounding of 20 days' Julian dates (3e-10 s, 2e-14 rad of Earth rotation).
    np.testing.assert_allclose(earth.matrix(times), expected, rtol=0, atol=1e-13)


def test_from_iers_needs_the_table_at_every_time_of_the_arc():
    rows = eop.table()
    last = np.datetime64("1858-11-17") + np.timedelta64(int(rows.mjd[np.argmax(rows.predicted)]), "D")
    earth = EarthOrientation.from_iers(last - np.timedelta64(3, "D"), predicted=False)
    earth.matrix(86400.0)
    with pytest.raises(ValueError, match="outside the IERS table's observed rows"):
        earth.matrix(86400.0 * 1.5)


def test_from_iers_repr_rebuilds_it():
    earth = EarthOrientation.from_iers("2024-03-01T06:30:15.5", hold=True, predicted=False, libration=False)
    again = eval(repr(earth), {"EarthOrientation": EarthOrientation})
    assert repr(again) == repr(earth)
    np.testing.assert_array_equal(again.matrix(100.0), earth.matrix(100.0))


def test_the_table_is_read_once():
    assert eop.table() is eop.table()


def last_interpolated_day(rows):
    """The last date of the table that both the rows and the leap seconds reach."""
    return min(rows.mjd[-2], eop._leap_second_expiry() - 1.0)


def test_at_the_rows_the_zonal_tides_restored_give_the_rows_values():
    rows = eop.table()
    inside = slice(1, int(last_interpolated_day(rows) - rows.mjd[0]) + 1)
    ut1_minus_tai = eop.interpolated_ut1_minus_tai(rows.mjd[inside])[0]
    assert np.all(np.abs(ut1_minus_tai - rows.ut1_minus_tai[inside]) <= np.spacing(np.abs(rows.ut1_minus_tai[inside])))
    np.testing.assert_allclose(eop.interpolated(rows.mjd[inside])[0], rows.dut1[inside], rtol=0, atol=2e-14)


def test_between_the_rows_the_zonal_tides_move_ut1_by_at_most_2_6_microseconds():
    rows = eop.table()
    mjd = np.arange(rows.mjd[1], last_interpolated_day(rows), 0.125)
    moved = np.abs(eop.interpolated_ut1_minus_tai(mjd)[0] - plain_interpolant(rows.ut1_minus_tai, rows, mjd))
    assert 1e-6 < moved.max() < 2.6e-6


def test_one_date_at_a_time_keeps_the_plain_interpolants_bits():
    rows = eop.table()
    last = last_interpolated_day(rows)
    dates = np.concatenate([np.random.default_rng(7).uniform(rows.mjd[1], last, 500), rows.mjd[1:-300:97], [60461.0 + 2**-40]])
    for predicted in (True, False):
        for mjd in dates[dates <= (last if predicted else rows.mjd[rows.last_observed - 1])]:
            one = eop.ut1_minus_tai_at(mjd, predicted)
            many = [float(part[0]) for part in eop.interpolated_ut1_minus_tai(mjd, predicted)]
            plain = float(plain_interpolant(rows.ut1_minus_tai, rows, np.array([mjd]))[0])
            expected = [plain, *many[1:]]
            assert np.array_equal(np.array(one).view(np.uint64), np.array(expected).view(np.uint64)), mjd
            assert abs(one[0] - many[0]) < 2.6e-6, mjd


@pytest.mark.parametrize("predicted", [True, False])
def test_one_date_at_a_time_refuses_as_the_interpolant_does(predicted):
    rows = eop.table()
    last = rows.mjd[-2] if predicted else rows.mjd[rows.last_observed - 1]
    for mjd in (rows.mjd[1] - 1e-6, last + 1e-3, eop._leap_second_expiry()):
        with pytest.raises(ValueError) as refused:
            eop.interpolated_ut1_minus_tai(mjd, predicted)
        with pytest.raises(ValueError, match=re.escape(str(refused.value))):
            eop.ut1_minus_tai_at(mjd, predicted)
