"""The ICGEM reader against small hand-made files and the bundled EGM96 field."""

import math
from pathlib import Path

import numpy as np
import pytest

import kestrine_harmonics
from kestrine_harmonics import GravityField, IcgemFormatError, read_icgem
from kestrine_harmonics.io.coefficients import fully_normalised

FIXTURES = Path(__file__).resolve().parent / "data" / "icgem"


def squared_normalisation(n, m):
    """N_nm^2 = (2 - delta_m0)(2n + 1)(n - m)!/(n + m)!, written out for degrees 2 and 3."""
    table = {(2, 0): 5.0, (2, 1): 10.0 / 6.0, (2, 2): 10.0 / 24.0, (3, 0): 7.0, (3, 3): 14.0 / 720.0}
    return table[(n, m)]


class TestStaticFiles:
    def test_fully_normalised_rows_are_taken_as_they_are(self):
        field = read_icgem(FIXTURES / "static_fully_normalized.gfc")
        expected_C = np.zeros((4, 4))
        expected_S = np.zeros((4, 4))
        expected_C[0, 0] = 1.0
        expected_C[2, 0] = -0.484165371736e-03
        expected_C[2, 2], expected_S[2, 2] = 0.243914352398e-05, -0.140016683654e-05
        expected_C[3, 1], expected_S[3, 1] = 2.02998882184e-6, 0.248513158716e-06
        expected_C[3, 3], expected_S[3, 3] = 7.21072657057e-07, 1.41435626958e-6
        np.testing.assert_array_equal(field.C, expected_C)
        np.testing.assert_array_equal(field.S, expected_S)
        assert (field.name, field.gm, field.radius) == ("HANDMADE3", 3.986004415e14, 6378136.3)
        assert (field.max_degree, field.tide_system) == (3, "zero_tide")
        assert field.sigma_C is None and field.sigma_S is None

    def test_unnormalised_rows_and_their_errors_are_normalised(self):
        field = read_icgem(FIXTURES / "static_unnormalized.gfc")
        rows = {
            (2, 0): (-1.0826266836e-03, 0.0, 1.0e-10, 0.0),
            (2, 1): (-2.4140000000e-10, 1.5431000000e-09, 4.0e-12, 3.0e-12),
            (2, 2): (1.5744603746e-06, -9.0380380664e-07, 1.0e-12, 2.0e-12),
            (3, 0): (2.5326564853e-06, 0.0, 5.0e-11, 0.0),
            (3, 3): (1.0054877806e-07, 1.9722255901e-07, 1.0e-13, 1.0e-13),
        }
        for (n, m), unnormalised in rows.items():
            expected = np.array(unnormalised) / math.sqrt(squared_normalisation(n, m))
            read = [field.C[n, m], field.S[n, m], field.sigma_C[n, m], field.sigma_S[n, m]]
            np.testing.assert_allclose(read, expected, rtol=1e-15, err_msg=f"degree {n}, order {m}")
        assert (field.name, field.gm) == ("EGM96_UNNORMALIZED_PART", 3.986004415e14)
        assert field.tide_system == "unknown"

    def test_unnormalised_egm96_terms_give_back_the_published_normalised_ones(self):
        converted = read_icgem(FIXTURES / "static_unnormalized.gfc")
        published = kestrine_harmonics.bundled_egm96()
        for n, m in [(2, 0), (2, 1), (2, 2), (3, 0), (3, 3)]:
            np.testing.assert_allclose(converted.C[n, m], published.C[n, m], rtol=1e-9)
            np.testing.assert_allclose(converted.S[n, m], published.S[n, m], rtol=1e-9)

    @pytest.mark.parametrize("degree, order", [(150, 150), (300, 100), (2190, 7)])
    def test_normalisation_holds_where_the_factorials_overflow(self, degree, order):
        unnormalised = 1e-300
        log_squared_norm = math.log(2 * (2 * degree + 1)) + math.lgamma(degree - order + 1) - math.lgamma(degree + order + 1)
        expected = math.exp(math.log(unnormalised) - 0.5 * log_squared_norm)
        assert fully_normalised(unnormalised, degree, order) == pytest.approx(expected, rel=1e-9)
        assert fully_normalised(-unnormalised, degree, order) == pytest.approx(-expected, rel=1e-9)


class TestGravityField:
    def test_coefficients_cannot_be_changed_through_the_field(self):
        field = read_icgem(FIXTURES / "static_fully_normalized.gfc")
        with pytest.raises(ValueError, match="read-only"):
            field.C[2, 0] = 0.0

    def test_field_keeps_its_own_copy_of_the_callers_arrays(self):
        C, S = np.zeros((3, 3)), np.zeros((3, 3))
        C[2, 0] = -0.484165371736e-03
        field = GravityField("J2", 3.986004415e14, 6378136.3, 2, "unknown", C, S)
        C[2, 0] = 1.0
        assert field.C[2, 0] == -0.484165371736e-03
        assert C.flags.writeable

    @pytest.mark.parametrize("shape", [(3, 4), (2, 2), (4, 4)])
    def test_arrays_must_be_square_with_max_degree_plus_one_rows(self, shape):
        with pytest.raises(ValueError, match=r"must be an array of shape \(3, 3\)"):
            GravityField("bad", 1.0, 1.0, 2, "unknown", np.zeros(shape), np.zeros((3, 3)))


class TestBundledEgm96:
    def test_header_and_coefficients(self):
        field = kestrine_harmonics.bundled_egm96()
        assert (field.name, field.gm, field.radius) == ("EGM96", 3.986004415e14, 6378136.3)
        assert (field.max_degree, field.tide_system, field.C.shape) == (12, "tide_free", (13, 13))
        assert field.C[2, 0] == -0.484165371736e-03
        assert (field.C[12, 12], field.S[12, 12]) == (-0.249532607390e-08, -0.111780601900e-07)
        assert field.zonal_j(2) == pytest.approx(1.08262668e-3, rel=1e-8)

    def test_every_term_from_degree_two_is_present_and_nothing_else(self):
        field = kestrine_harmonics.bundled_egm96()
        degree, order = np.indices(field.C.shape)
        listed_C = (degree >= 2) & (order <= degree)
        listed_S = listed_C & (order >= 1)
        assert np.all((field.C != 0) == listed_C | ((degree == 0) & (order == 0)))
        assert np.all((field.S != 0) == listed_S)


# Each defect, the line it must be reported at, and words of the reason.
DEFECTS = [
    ("missing_modelname.gfc", 6, "lacks the keyword 'modelname'"),
    ("missing_gravity_constant.gfc", 6, "exactly one of 'earth_gravity_constant' and 'gravity_constant'"),
    ("missing_radius.gfc", 6, "lacks the keyword 'radius'"),
    ("missing_max_degree.gfc", 6, "lacks the keyword 'max_degree'"),
    ("missing_errors.gfc", 6, "lacks the keyword 'errors'"),
    ("both_gravity_constants.gfc", 8, "exactly one of 'earth_gravity_constant' and 'gravity_constant'"),
    ("second_radius.gfc", 7, "second 'radius' keyword (first at line 4)"),
    ("keyword_without_value.gfc", 7, "keyword 'tide_system' has no value"),
    ("malformed_gravity_constant.gfc", 3, "malformed earth_gravity_constant '3.98600441S+14'"),
    ("negative_radius.gfc", 4, "radius must be positive"),
    ("negative_max_degree.gfc", 5, "negative max_degree -2"),
    ("unknown_norm.gfc", 7, "norm 'semi_normalized' is not one of"),
    ("unknown_errors_kind.gfc", 6, "errors 'estimated' is not one of"),
    ("topography_product.gfc", 2, "product_type 'topography' is not a gravity field"),
    ("no_end_of_head.gfc", 9, "ends without an end_of_head line"),
    ("malformed_coefficient.gfc", 9, "malformed coefficient '-1.86987635955X-10'"),
    ("nan_coefficient.gfc", 8, "malformed coefficient 'nan'"),
    ("overflowing_coefficient.gfc", 8, "coefficient '-4.84165371736E+400' is out of range"),
    ("malformed_degree.gfc", 8, "malformed degree '2.0'"),
    ("degree_above_max.gfc", 11, "degree 3 above max_degree 2"),
    ("duplicate_row.gfc", 11, "second row for degree 2, order 1 (first at line 9)"),
    ("order_above_degree.gfc", 8, "order 2 above degree 1"),
    ("negative_order.gfc", 8, "negative order -1"),
    ("negative_degree.gfc", 8, "negative degree -2"),
    ("missing_sine_column.gfc", 8, "has 5 fields, this one has 4"),
    ("unexpected_error_columns.gfc", 8, "has 5 fields, this one has 7"),
    ("missing_error_columns.gfc", 8, "has 7 fields, this one has 5"),
    ("unknown_row_key.gfc", 9, "unknown row key 'gcf'"),
    ("gfct_row.gfc", 8, "malformed epoch '20051301.0000' (epochs are yyyymmdd.hhmm)"),
    ("trnd_row.gfc", 8, "a trnd row of this file has 7 (format 1.0) or 9 (format 2.0) fields, this one has 8"),
    ("acos_row.gfc", 8, "the period of an acos row must be positive, not 0.0"),
    ("asin_row.gfc", 8, "order 3 above degree 2"),
    ("dot_row.gfc", 8, "a dot row for degree 2, order 0 without the gfct row that gives its epoch"),
]


@pytest.mark.parametrize("file_name, line_number, reason", DEFECTS)
def test_defect_is_reported_with_file_and_line(file_name, line_number, reason):
    path = FIXTURES / file_name
    with pytest.raises(IcgemFormatError) as raised:
        read_icgem(path)
    assert str(raised.value).startswith(f"{path}, line {line_number}: ")
    assert reason in str(raised.value)
    assert (raised.value.path, raised.value.line_number) == (path, line_number)


def test_format_errors_are_value_errors():
    assert issubclass(IcgemFormatError, ValueError)


def test_every_fixture_file_is_exercised():
    used = {"static_fully_normalized.gfc", "static_unnormalized.gfc"} | {name for name, _, _ in DEFECTS}
    assert {path.name for path in FIXTURES.glob("*.gfc")} == used
