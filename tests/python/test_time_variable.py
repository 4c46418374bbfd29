"""Time-variable ICGEM fields: the formula at an epoch, by hand, bit for bit; the validity
intervals of format 2.0; the epochs of format 1.0; the defects of time-variable rows."""

import datetime
import math

import numpy as np
import pytest

from kestrine_harmonics import IcgemFormatError, read_icgem
from kestrine_harmonics.io import reader
from kestrine_harmonics.io.icgem import IcgemFormat
from kestrine_harmonics.time_variable import TimeVariableField
from support import write


def read_compiled(path):
    return reader._read_compiled(path, None, IcgemFormat())


def read_by_rows(path):
    return reader._read_by_rows(path, None, IcgemFormat())


HEADER = """a time-variable field made by the tests
begin_of_head
modelname TIMED
earth_gravity_constant 3.986004415E+14
radius 6378136.3
max_degree 3
errors formal
tide_system zero_tide
end_of_head
"""
STATIC_ROWS = """gfc 0 0 1.0 0.0 0.0 0.0
gfc 2 1 -2.0D-10 1.4D-09 1.0E-12 1.0E-12
gfc 2 2 2.4E-06 -1.4E-06 1.0E-12 1.0E-12
gfc 3 0 9.5E-07 0.0 1.0E-12 0.0
"""
# The static rows that every pair up to the header's degree needs, after the
# time-variable rows (whose lines the cases below name).
COMPLETING_ROWS = """gfc 3 2 9.0E-07 -6.2E-07 1.0E-12 1.0E-12
gfc 3 3 7.2E-07 1.4E-06 1.0E-12 1.0E-12
"""
# Degree 2, order 0 on two intervals (with a second period on the first); degree 3,
# order 1 on one interval spanning both, with sine coefficients.
FORMAT_2_ROWS = (
    """gfct 2 0 -4.841E-04 0.0 1.0E-11 0.0 20000101.0000 20100101.0000
trnd 2 0 1.2E-11 0.0 1.0E-13 0.0 20000101.0000 20100101.0000
acos 2 0 3.1E-11 0.0 1.0E-13 0.0 20000101.0000 20100101.0000 1.0
asin 2 0 -1.7E-11 0.0 1.0E-13 0.0 20000101.0000 20100101.0000 1.0
acos 2 0 0.6E-11 0.0 1.0E-13 0.0 20000101.0000 20100101.0000 0.5
gfct 2 0 -4.842E-04 0.0 2.0E-11 0.0 20100101.0000 20200101.0000
trnd 2 0 -0.8E-11 0.0 1.0E-13 0.0 20100101.0000 20200101.0000
acos 2 0 2.9E-11 0.0 1.0E-13 0.0 20100101.0000 20200101.0000 1.0
asin 2 0 -1.5E-11 0.0 1.0E-13 0.0 20100101.0000 20200101.0000 1.0
gfct 3 1 2.03E-06 2.5E-07 1.0E-12 1.0E-12 20000101.0000 20200101.0000
trnd 3 1 4.0E-12 -3.0E-12 1.0E-14 1.0E-14 20000101.0000 20200101.0000
"""
    + COMPLETING_ROWS
)
FORMAT_1_ROWS = (
    """gfct 2 0 -4.841E-04 0.0 1.0E-11 0.0 20050101.1230
dot 2 0 1.2E-11 0.0 1.0E-13 0.0
acos 2 0 3.1E-11 0.0 1.0E-13 0.0 1.0
asin 2 0 -1.7E-11 0.0 1.0E-13 0.0 1.0
gfct 3 1 2.03E-06 2.5E-07 1.0E-12 1.0E-12 20050101.1230
"""
    + COMPLETING_ROWS
)


def years(start, end):
    return (end - start).total_seconds() / (365.25 * 86400)


def wave(a, b, start, t, period):
    angle = 2.0 * math.pi * years(start, t) / period
    return a * math.cos(angle) + b * math.sin(angle)


def hand_C20_format_2(t):
    """C20 at t by the formula, with the numbers of FORMAT_2_ROWS."""
    if t < datetime.datetime(2010, 1, 1):
        t0 = datetime.datetime(2000, 1, 1)
        return (-4.841e-04 + 1.2e-11 * years(t0, t)) + wave(3.1e-11, -1.7e-11, t0, t, 1.0) + wave(0.6e-11, 0.0, t0, t, 0.5)
    t0 = datetime.datetime(2010, 1, 1)
    return (-4.842e-04 + -0.8e-11 * years(t0, t)) + wave(2.9e-11, -1.5e-11, t0, t, 1.0)


@pytest.fixture
def format_2(tmp_path):
    return write(tmp_path / "timed.gfc", HEADER + STATIC_ROWS + FORMAT_2_ROWS)


class TestFormat2:
    @pytest.mark.parametrize(
        "t",
        [
            datetime.datetime(2005, 3, 1, 6, 30),
            datetime.datetime(2010, 1, 1),
            datetime.datetime(2019, 12, 31, 23, 59, 59),
            datetime.datetime(2000, 1, 1),
        ],
    )
    def test_coefficients_at_an_epoch_are_the_formula_bit_for_bit(self, format_2, t):
        field = read_icgem(format_2)
        assert isinstance(field, TimeVariableField) and field.format == "2.0"
        at = field.at(t)
        assert at.C[2, 0] == hand_C20_format_2(t)
        t0 = datetime.datetime(2000, 1, 1)
        assert (at.C[3, 1], at.S[3, 1]) == (2.03e-06 + 4.0e-12 * years(t0, t), 2.5e-07 + -3.0e-12 * years(t0, t))
        assert at.sigma_C[2, 0] == (1.0e-11 if t < datetime.datetime(2010, 1, 1) else 2.0e-11)
        changed = np.argwhere((at.C != field.static.C) | (at.S != field.static.S)).tolist()
        assert changed == [[2, 0], [3, 1]]
        assert (at.name, at.gm, at.tide_system) == ("TIMED", 3.986004415e14, "zero_tide")

    def test_every_form_of_epoch_gives_the_same_field(self, format_2):
        field = read_icgem(format_2)
        forms = ["2005-03-01T06:30", datetime.datetime(2005, 3, 1, 6, 30), np.datetime64("2005-03-01T06:30:00.000")]
        fields = [field.at(epoch) for epoch in forms]
        for other in fields[1:]:
            np.testing.assert_array_equal(other.C, fields[0].C)
        np.testing.assert_array_equal(field.at(datetime.date(2005, 3, 1)).C, field.at("2005-03-01").C)

    @pytest.mark.parametrize(
        "epoch, words",
        [
            (
                "2020-01-01",
                "the time-variable rows of degree 2, order 0 hold on [2000-01-01T00:00, 2010-01-01T00:00), "
                "[2010-01-01T00:00, 2020-01-01T00:00), not at 2020-01-01T00:00:00",
            ),
            ("1999-12-31T23:59:59", "not at 1999-12-31T23:59:59"),
            (datetime.datetime(2005, 1, 1, tzinfo=datetime.timezone.utc), "has a time zone"),
            ("2005-01-01T00:00:00.5", "not a date to the second"),
            ("first of May", "not an ISO 8601 date"),
        ],
    )
    def test_an_epoch_outside_every_interval_or_unreadable_is_refused(self, format_2, epoch, words):
        with pytest.raises(ValueError) as raised:
            read_icgem(format_2).at(epoch)
        assert words in str(raised.value)

    # The same epoch written in ISO 8601's basic and extended forms, and as a datetime.
    SAME_EPOCHS = [
        ("20040229", "2004-02-29", datetime.datetime(2004, 2, 29)),
        ("20050301T0630", "2005-03-01T06:30", datetime.datetime(2005, 3, 1, 6, 30)),
        ("20050301T063015", "2005-03-01T06:30:15", datetime.datetime(2005, 3, 1, 6, 30, 15)),
        ("20050301T06", "2005-03-01T06", datetime.datetime(2005, 3, 1, 6)),
        ("20191231T235959.000", "2019-12-31 23:59:59", datetime.datetime(2019, 12, 31, 23, 59, 59)),
        ("2010", "2010-01-01", datetime.datetime(2010, 1, 1)),
        ("2010-07", "2010-07-01T00:00:00", datetime.datetime(2010, 7, 1)),
    ]

    @pytest.mark.parametrize("basic, extended, moment", SAME_EPOCHS, ids=[c[0] for c in SAME_EPOCHS])
    def test_basic_and_extended_dates_are_the_same_epoch(self, format_2, basic, extended, moment):
        field = read_icgem(format_2)
        assert field.at(basic).C[2, 0] == field.at(extended).C[2, 0] == hand_C20_format_2(moment)
        np.testing.assert_array_equal(field.at(basic).C, field.at(moment).C)

    # A time zone, in a string or a datetime, is refused alike: the epoch is in the file's scale.
    ZONED_OR_UNREAD = [
        ("2005-03-01T06:30+02:00", "has a time zone"),
        ("2005-03-01T06:30Z", "has a time zone"),
        ("20050301T0630-0500", "has a time zone"),
        ("20050301T063000+01", "has a time zone"),
        (datetime.datetime(2005, 3, 1, 6, 30, tzinfo=datetime.timezone(datetime.timedelta(hours=2))), "has a time zone"),
        (datetime.datetime(2005, 3, 1, 6, 30, tzinfo=datetime.timezone.utc), "has a time zone"),
        ("20050230", "not an ISO 8601 date"),
        ("200503", "not an ISO 8601 date"),
        ("2005-0301", "not an ISO 8601 date"),
        ("20050301T6", "not an ISO 8601 date"),
        ("now", "not an ISO 8601 date"),
        ("today", "not an ISO 8601 date"),
        ("", "not an ISO 8601 date"),
    ]

    @pytest.mark.parametrize("epoch, words", ZONED_OR_UNREAD, ids=[str(c[0]) for c in ZONED_OR_UNREAD])
    def test_a_zoned_or_unreadable_epoch_is_refused_whatever_its_type(self, format_2, epoch, words):
        with pytest.raises(ValueError) as raised:
            read_icgem(format_2).at(epoch)
        assert words in str(raised.value)

    def test_rows_are_kept_as_the_file_gives_them(self, format_2):
        rows = read_icgem(format_2).rows
        assert rows["key"].tolist()[:5] == ["gfct", "trnd", "acos", "asin", "acos"]
        assert rows["period"][4] == 0.5 and math.isnan(rows["period"][0])
        assert rows["start"][5] == np.datetime64("2010-01-01T00:00") and rows["end"][5] == np.datetime64("2020-01-01")
        assert rows["line"][0] == len((HEADER + STATIC_ROWS).splitlines()) + 1

    def test_the_row_reader_gives_the_same_field(self, format_2):
        compiled, by_rows = read_compiled(format_2), read_by_rows(format_2)
        for t in ("2003-07-01", "2015-07-01"):
            np.testing.assert_array_equal(compiled.at(t).C, by_rows.at(t).C)
            np.testing.assert_array_equal(compiled.at(t).sigma_C, by_rows.at(t).sigma_C)

    def test_a_truncated_read_keeps_the_rows_up_to_its_degree(self, format_2):
        field = read_icgem(format_2, max_degree=2)
        assert field.rows["degree"].max() == 2
        assert field.at("2005-03-01T06:30").C[2, 0] == hand_C20_format_2(datetime.datetime(2005, 3, 1, 6, 30))


class TestFormat1:
    def test_rows_take_the_epoch_of_their_gfct_row_and_hold_at_any_date(self, tmp_path):
        field = read_icgem(write(tmp_path / "timed.gfc", HEADER + STATIC_ROWS + FORMAT_1_ROWS))
        assert field.format == "1.0"
        t0 = datetime.datetime(2005, 1, 1, 12, 30)
        for t in (datetime.datetime(1980, 5, 17, 3), datetime.datetime(2030, 1, 1)):
            at = field.at(t)
            assert at.C[2, 0] == (-4.841e-04 + 1.2e-11 * years(t0, t)) + wave(3.1e-11, -1.7e-11, t0, t, 1.0)
            assert (at.C[3, 1], at.S[3, 1]) == (2.03e-06, 2.5e-07)


DEFECTS = [
    (
        "an interval overlapping another",
        FORMAT_2_ROWS.replace(
            "trnd 2 0 -0.8E-11 0.0 1.0E-13 0.0 20100101.0000", "trnd 2 0 -0.8E-11 0.0 1.0E-13 0.0 20091231.0000"
        ),
        "the interval [2009-12-31T00:00, 2020-01-01T00:00) of this trnd row for degree 2, order 0 overlaps "
        "[2000-01-01T00:00, 2010-01-01T00:00) (line 15)",
    ),
    (
        "an interval ending at its start",
        FORMAT_2_ROWS.replace("20000101.0000 20200101.0000", "20200101.0000 20200101.0000", 1),
        "ends at 2020-01-01T00:00, not after its start 2020-01-01T00:00",
    ),
    (
        "a gfct row beside a gfc row",
        FORMAT_2_ROWS.replace("gfct 3 1", "gfct 2 1"),
        "a gfct row for degree 2, order 1, which a gfc row gives too",
    ),
    (
        "rows of both formats",
        FORMAT_2_ROWS + "dot 3 1 1.0 0.0 0.0 0.0\n",
        "a dot row of format 1.0 in a file whose first time-variable row (line 14) is of format 2.0",
    ),
    (
        "a second gfct row in format 1.0",
        FORMAT_1_ROWS + FORMAT_1_ROWS.splitlines()[0] + "\n",
        "second gfct row for degree 2, order 0 (first at line 14)",
    ),
    ("a time of day past 23:59", FORMAT_1_ROWS.replace("20050101.1230", "20050101.2460", 1), "malformed epoch '20050101.2460'"),
    ("a degree above the header's", FORMAT_1_ROWS.replace("gfct 3 1", "gfct 4 1"), "degree 4 above max_degree 3"),
]


FIRST_TIMED_LINE = len((HEADER + STATIC_ROWS).splitlines()) + 1
# Epochs and periods no date or angle can be made of, and terms without a reference
# term on part of their interval, with the line they are found at.
UNREADABLE_TERMS = [
    ("an epoch of 1e19", FORMAT_1_ROWS.replace("20050101.1230", "1e19", 1), 0, "malformed epoch '1e+19'"),
    ("an epoch of 1e300", FORMAT_2_ROWS.replace("20100101.0000", "1e300", 1), 0, "malformed epoch '1e+300'"),
    ("an epoch of -1e300", FORMAT_2_ROWS.replace("20000101.0000", "-1e300", 1), 0, "malformed epoch '-1e+300'"),
    (
        "a period of 1e-320 in 1.0",
        FORMAT_1_ROWS.replace("0.0 1.0\nasin", "0.0 1e-320\nasin"),
        2,
        f"the period of an acos row must be at least a second ({1.0 / (365.25 * 86400.0)!r} years), not 1e-320",
    ),
    (
        "a period of 1e-320 in 2.0",
        FORMAT_2_ROWS.replace("20100101.0000 0.5", "20100101.0000 1e-320"),
        4,
        "the period of an acos row must be at least a second",
    ),
    (
        "a reference term ending before the trend",
        FORMAT_2_ROWS.replace("1.0E-12 1.0E-12 20000101.0000 20200101.0000", "1.0E-12 1.0E-12 20000101.0000 20100101.0000"),
        10,
        "the interval [2000-01-01T00:00, 2020-01-01T00:00) of this trnd row for degree 3, order 1 has no gfct row "
        "from 2010-01-01T00:00",
    ),
    (
        "a reference term starting after the trend",
        FORMAT_2_ROWS.replace("1.0E-12 1.0E-12 20000101.0000 20200101.0000", "1.0E-12 1.0E-12 20010101.0000 20200101.0000"),
        10,
        "has no gfct row from 2000-01-01T00:00",
    ),
    (
        "periodic terms on an interval without a reference term",
        FORMAT_2_ROWS.replace("gfct 2 0 -4.842E-04 0.0 2.0E-11 0.0 20100101.0000 20200101.0000\n", ""),
        5,
        "the interval [2010-01-01T00:00, 2020-01-01T00:00) of this trnd row for degree 2, order 0 has no gfct row "
        "from 2010-01-01T00:00",
    ),
    (
        "a trend without any reference term",
        FORMAT_2_ROWS.replace("gfct 3 1 2.03E-06 2.5E-07 1.0E-12 1.0E-12 20000101.0000 20200101.0000\n", "")
        + "gfc 3 1 2.03E-06 2.5E-07 1.0E-12 1.0E-12\n",
        9,
        "of this trnd row for degree 3, order 1 has no gfct row from 2000-01-01T00:00",
    ),
    (
        "a file of trends alone",
        "trnd 3 1 4.0E-12 -3.0E-12 1.0E-14 1.0E-14 20000101.0000 20200101.0000\n"
        + COMPLETING_ROWS
        + "gfc 2 0 -4.841E-04 0.0 1.0E-11 0.0\ngfc 3 1 2.03E-06 2.5E-07 1.0E-12 1.0E-12\n",
        0,
        "of this trnd row for degree 3, order 1 has no gfct row from 2000-01-01T00:00",
    ),
]


@pytest.mark.parametrize("label, rows, row, reason", UNREADABLE_TERMS, ids=[d[0] for d in UNREADABLE_TERMS])
def test_terms_no_value_can_be_made_of_are_refused_at_their_line(tmp_path, label, rows, row, reason):
    path = write(tmp_path / "timed.gfc", HEADER + STATIC_ROWS + rows)
    for read in (read_compiled, read_by_rows):
        with pytest.raises(IcgemFormatError) as raised:
            read(path)
        assert reason in raised.value.reason
        assert raised.value.line_number == FIRST_TIMED_LINE + row


def test_a_reference_term_may_cover_a_trend_in_intervals_that_meet(tmp_path):
    rows = FORMAT_2_ROWS.replace(
        "gfct 3 1 2.03E-06 2.5E-07 1.0E-12 1.0E-12 20000101.0000 20200101.0000\n",
        "gfct 3 1 2.03E-06 2.5E-07 1.0E-12 1.0E-12 20000101.0000 20100101.0000\n"
        "gfct 3 1 2.05E-06 2.4E-07 1.0E-12 1.0E-12 20100101.0000 20200101.0000\n",
    )
    field = read_icgem(write(tmp_path / "timed.gfc", HEADER + STATIC_ROWS + rows))
    t, t0 = datetime.datetime(2015, 1, 1), datetime.datetime(2000, 1, 1)
    at = field.at(t)
    assert (at.C[3, 1], at.S[3, 1]) == (2.05e-06 + 4.0e-12 * years(t0, t), 2.4e-07 + -3.0e-12 * years(t0, t))


@pytest.mark.parametrize("label, rows, reason", DEFECTS, ids=[d[0] for d in DEFECTS])
def test_defects_of_time_variable_rows_name_their_line(tmp_path, label, rows, reason):
    path = write(tmp_path / "timed.gfc", HEADER + STATIC_ROWS + rows)
    lines = (HEADER + STATIC_ROWS + rows).splitlines()
    for read in (read_compiled, read_by_rows):
        with pytest.raises(IcgemFormatError) as raised:
            read(path)
        assert reason in raised.value.reason
        assert lines[raised.value.line_number - 1].split()[0] in ("gfct", "trnd", "dot", "acos", "asin")
