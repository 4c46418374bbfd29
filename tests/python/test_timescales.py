"""UTC epochs in every accepted form, the time scales ERFA derives from them, and the
leap-second table of astropy-iers-data held to ERFA's. pyerfa and astropy-iers-data are
optional (requirements-optional.txt); the tests that need them skip without them."""

import datetime

import numpy as np
import pytest

from kestrine_harmonics import timescales

INSTANT = np.datetime64("2020-03-04T05:06:07.250", "ns")
SAME_INSTANT = [
    "2020-03-04T05:06:07.250",
    "2020-03-04T05:06:07,25",
    "20200304T050607.25",
    "2020-03-04T05:06:07.25Z",
    "2020-03-04T07:06:07.25+02",
    "2020-03-04T10:36:07.25+05:30",
    "20200304T103607.25+0530",
    "2020-03-03T21:06:07.25-08:00",
    datetime.datetime(2020, 3, 4, 5, 6, 7, 250000),
    datetime.datetime(2020, 3, 4, 14, 6, 7, 250000, tzinfo=datetime.timezone(datetime.timedelta(hours=9))),
    np.datetime64("2020-03-04T05:06:07.25"),
    np.datetime64("2020-03-04T05:06:07.250000000"),
]


@pytest.mark.parametrize("epoch", SAME_INSTANT, ids=repr)
def test_every_form_of_an_epoch_is_the_same_utc_instant(epoch):
    assert timescales.utc_datetime64(epoch) == INSTANT


@pytest.mark.parametrize(
    "epoch, midnight",
    [
        ("2020-03-04", "2020-03-04"),
        ("20200304", "2020-03-04"),
        (datetime.date(2020, 3, 4), "2020-03-04"),
        ("2020-03-04T00:30+01:00", "2020-03-03T23:30"),
    ],
)
def test_dates_are_their_midnight_and_offsets_cross_days(epoch, midnight):
    assert timescales.utc_datetime64(epoch) == np.datetime64(midnight, "ns")


@pytest.mark.parametrize(
    "epoch, error, words",
    [
        ("2016-12-31T23:59:60", ValueError, "not an ISO 8601 date"),
        ("2020-13-01", ValueError, "not an ISO 8601 date"),
        ("04/03/2020", ValueError, "not an ISO 8601 date"),
        ("2020-03-04T05:06:07.1234567891", ValueError, "to the nanosecond"),
        (np.datetime64("NaT", "ns"), ValueError, "to the nanosecond"),
        (1583298367.25, TypeError, "not float"),
    ],
    ids=repr,
)
def test_what_is_not_an_epoch_is_refused_by_name(epoch, error, words):
    with pytest.raises(error, match=words):
        timescales.utc_datetime64(epoch)


@pytest.fixture
def erfa():
    pytest.importorskip("astropy_iers_data", reason="astropy-iers-data, optional, is not installed")
    return pytest.importorskip("erfa", reason="pyerfa, optional, is not installed")


# TAI - UTC from the IERS Bulletin C history: 32 s through 2005, 37 s since 2017 (not on
# a leap-second day, whose quasi Julian date ERFA stretches to 86401 s).
@pytest.mark.parametrize(
    "epoch, leap_seconds", [("2005-12-30T23:59:59", 32.0), ("2006-01-01", 33.0), ("2026-06-30T12:00", 37.0)]
)
def test_tai_and_tt_are_utc_plus_the_leap_seconds(erfa, epoch, leap_seconds):
    utc = timescales.julian_date(epoch, "utc")
    for scale, offset in (("tai", leap_seconds), ("tt", leap_seconds + 32.184)):
        jd = timescales.julian_date(epoch, scale)
        seconds = ((jd[0] - utc[0]) + (jd[1] - utc[1])) * 86400.0
        assert seconds == pytest.approx(offset, abs=2e-6), scale


def test_utc_is_erfas_calendar_date_and_tdb_is_tt_plus_its_periodic_terms(erfa):
    assert timescales.julian_date(INSTANT, "utc") == tuple(erfa.dtf2d("UTC", 2020, 3, 4, 5, 6, 7.25))
    tt, tdb = timescales.julian_date(INSTANT, "tt"), timescales.julian_date(INSTANT, "tdb")
    assert tdb[0] == tt[0]
    tdb_minus_tt = (tdb[1] - tt[1]) * 86400.0
    assert 1e-5 < abs(tdb_minus_tt) < 1.7e-3  # the annual term is 1.657 ms
    assert tdb_minus_tt == pytest.approx(erfa.dtdb(*tt, 0.0, 0.0, 0.0, 0.0), abs=1e-9)


def test_ut1_is_utc_plus_the_tables_dut1(erfa):
    from kestrine_harmonics import eop

    utc, ut1 = timescales.julian_date(INSTANT, "utc"), timescales.julian_date(INSTANT, "ut1")
    assert ((ut1[0] - utc[0]) + (ut1[1] - utc[1])) * 86400.0 == pytest.approx(eop.at(INSTANT)[0], abs=2e-6)


def test_ut1_runs_on_through_a_leap_second_while_utc_inserts_one(erfa):
    before = timescales.julian_date("2016-12-31T23:59:59.5", "ut1")
    after = timescales.julian_date("2017-01-01T00:00:00.5", "ut1")
    # 2 SI seconds pass between the two (23:59:60 comes between); UT1 keeps to them
    # within its rate's difference from TAI's (about 1e-8).
    assert ((after[0] - before[0]) + (after[1] - before[1])) * 86400.0 == pytest.approx(2.0, abs=1e-5)


@pytest.mark.parametrize("epoch", ["1971-12-31T23:59:59", "2099-01-01"])
def test_epochs_outside_the_leap_second_table_are_refused(erfa, epoch):
    with pytest.raises(ValueError, match="outside the leap-second table .* TAI - UTC is not known"):
        timescales.julian_date(epoch, "tt")


def test_an_unknown_scale_is_refused(erfa):
    with pytest.raises(ValueError, match="time scale 'gps' is not one of utc, tai, tt, tdb, ut1"):
        timescales.julian_date(INSTANT, "gps")


def test_the_packages_leap_seconds_are_erfas(erfa):
    import astropy_iers_data

    entries, expiry = timescales.read_leap_seconds(astropy_iers_data.IERS_LEAP_SECOND_FILE)
    assert len(entries) >= 28 and entries[0] == (np.datetime64("1972-01-01"), 10.0)

    def erfa_offset(day):
        return erfa.dat(*(int(part) for part in str(day).split("-")), 0.0)

    for (_, previous), (day, offset) in zip(entries, entries[1:]):
        assert erfa_offset(day) == offset
        assert erfa_offset(day - np.timedelta64(1, "D")) == previous
    assert timescales.leap_second_span() == (np.datetime64("1972-01-01", "ns"), expiry.astype("datetime64[ns]"))


@pytest.mark.parametrize(
    "text, words",
    [
        ("#  File expires on 28 June 2027\n    41317.0    1  1 1972       10 extra\n", "line 2: a row is MJD day month year"),
        ("#  File expires on 28 Juin 2027\n    41317.0    1  1 1972       10\n", "line 1: 'Juin' is not a month"),
        ("    41317.0    1  1 1972       10\n", "no 'File expires on' line"),
    ],
)
def test_bad_leap_second_files_are_refused_by_line(tmp_path, text, words):
    path = tmp_path / "Leap_Second.dat"
    path.write_text(text, encoding="ascii")
    with pytest.raises(ValueError, match=words):
        timescales.read_leap_seconds(path)
