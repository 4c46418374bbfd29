"""The two ways of reading rows, truncated reads, compressed files, files of the wrong kind,
the SHADR reader, fields from arrays and the bundled EGM2008 field."""

import math
import random
import re
import zipfile
from fractions import Fraction
from pathlib import Path

import numpy as np
import pytest

import kestrine_harmonics
from kestrine_harmonics import (
    FieldFileError,
    GravityField,
    IcgemFormatError,
    ShadrFormatError,
    _kernel,
    read_icgem,
    read_shadr,
)
from kestrine_harmonics.io import reader
from kestrine_harmonics.io.coefficients import fully_normalised
from kestrine_harmonics.io.icgem import IcgemFormat
from kestrine_harmonics.io.shadr import ShadrFormat
from support import as_written, icgem_text, made_up_coefficients, pairs, shadr_text, write


def assert_same_field(read, expected):
    assert (read.name, read.gm, read.radius, read.max_degree) == (
        expected.name,
        expected.gm,
        expected.radius,
        expected.max_degree,
    )
    for name in ("C", "S", "sigma_C", "sigma_S"):
        got, wanted = getattr(read, name), getattr(expected, name)
        assert (got is None) == (wanted is None), name
        if got is not None:
            np.testing.assert_array_equal(got, wanted, err_msg=name)
            assert np.array_equal(np.signbit(got), np.signbit(wanted)), name


def both_ways(path, max_degree=None, field_format=IcgemFormat):
    """The field read by the compiled reader (None where it leaves the file to the row
    reader) and row by row."""
    path = Path(path)
    return (
        reader._read_compiled(path, max_degree, field_format()),
        reader._read_by_rows(path, max_degree, field_format()),
    )


def compiled_values(texts):
    """The C and S the compiled reader gives for rows ``gfc 1 0 text text``."""
    rows = _kernel.CoefficientRows("icgem", 2, 1)
    assert rows.feed("".join(f"gfc 1 0 {text} {text}\n" for text in texts).encode())
    degrees, orders, values = rows.take_static()
    assert len(degrees) == len(texts)
    return values


class TestDecimalConversion:
    def test_agrees_with_float_on_random_and_hard_decimals(self):
        rng = random.Random(7)
        texts = [f"{rng.randrange(10 ** rng.randint(1, 19))}e{rng.randint(-300, 289)}" for _ in range(20000)]
        texts += [f"{rng.randrange(10**16)}e{rng.randint(-40, 0)}" for _ in range(20000)]
        # Exact midpoints between neighbouring doubles, and decimals one unit off them.
        for _ in range(2000):
            x = rng.uniform(1, 2) * 2.0 ** rng.randint(-60, 60)
            mid = (Fraction(x) + Fraction(math.nextafter(x, math.inf))) / 2
            digits = mid.numerator * 5 ** (mid.denominator.bit_length() - 1)
            exponent = -(mid.denominator.bit_length() - 1)
            while digits % 10 == 0:
                digits, exponent = digits // 10, exponent + 1
            texts += [f"{digits + d}e{exponent}" for d in (-1, 0, 1)]
        texts += ["9007199254740993e0", "17976931348623157e292", "22250738585072014e-324", "0e0", "1e0"]
        values = compiled_values(texts)
        expected = np.array([float(t) for t in texts])
        np.testing.assert_array_equal(values[:, 0], expected)
        np.testing.assert_array_equal(values[:, 1], expected)

    def test_rows_are_the_values_float_gives(self):
        texts = [
            "-4.841651437908150D-04",
            "0.000000000000000D+00",
            "+2.066155090741760e-10",
            "-0.000000000000000E+00",
            "4.940656458412465E-24",
            "1.797693134862315E+07",
            "-9.999999999999999E-99",
            "9.007199254740993E+15",
            "-.5",
            "7.",
        ]
        values = compiled_values(texts)[:, 0]
        expected = [float(text.replace("D", "E")) for text in texts]
        np.testing.assert_array_equal(values, expected)
        assert np.array_equal(np.signbit(values), np.signbit(expected))


class TestCompiledAgreesWithRows:
    """Whatever the compiled reader accepts, it reads exactly as the row reader does."""

    @pytest.mark.parametrize(
        "variant",
        ["plain", "sigmas", "fortran_columns", "crlf", "tabs", "unnormalized", "blank_lines_around"],
    )
    def test_fixed_layouts_are_read_by_the_compiled_reader_bit_for_bit(self, tmp_path, variant):
        C, S, sigma_C, sigma_S = made_up_coefficients(30, seed=3)
        if variant == "unnormalized":
            C[2:], S[2:] = C[2:] * 1e-3, S[2:] * 1e-3
        text = icgem_text(
            C,
            S,
            sigmas=(sigma_C, sigma_S) if variant == "sigmas" else None,
            layout="fixed_fortran" if variant == "fortran_columns" else "fixed",
            norm="unnormalized" if variant == "unnormalized" else None,
            newline="\r\n" if variant == "crlf" else "\n",
        )
        if variant == "tabs":
            text = text.replace("gfc ", "gfc\t")
        if variant == "blank_lines_around":
            text = text.replace("end_of_head\n", "end_of_head\n\n  \n") + "\n \n"
        compiled, rows = both_ways(write(tmp_path / "field.gfc", text))
        assert compiled is not None
        assert_same_field(compiled, rows)
        if variant == "unnormalized":
            assert rows.C[30, 7] == fully_normalised(float(f"{C[30, 7]:.15E}"), 30, 7)

    # Layouts out of fixed columns, which the compiled reader takes as well (True), and a
    # file it leaves to the row reader (False): a lone carriage return ends a line there.
    @pytest.mark.parametrize(
        "change, compiled",
        [
            (("free layout", None), True),
            (("a row out of line", lambda t: t.replace("gfc    10     3", "gfc   10     3 ")), True),
            (("a lone carriage return", lambda t: t.replace("radius 6378136.3\n", "radius 6378136.3\r")), False),
            (("a blank line among the rows", lambda t: t.replace("\ngfc    10     0", "\n\ngfc    10     0")), True),
            (("a sign in front of a degree", lambda t: t.replace("gfc    10     0", "gfc   +10     0")), True),
            (("an exponent of three digits", lambda t: re.sub(r"E-0(\d)\n", r"E-00\1\n", t, count=1)), True),
        ],
        ids=lambda value: value[0] if isinstance(value, tuple) else "",
    )
    def test_other_layouts_are_read_as_the_row_reader_reads_them(self, tmp_path, change, compiled):
        C, S, _, _ = made_up_coefficients(12, seed=4)
        label, edit = change
        text = icgem_text(C, S, layout="free" if edit is None else "fixed")
        path = write(tmp_path / "field.gfc", edit(text) if edit else text)
        by_compiled, rows = both_ways(path)
        assert (by_compiled is not None) == compiled
        assert_same_field(read_icgem(path), rows)


def outcome(read, path, max_degree):
    """The field a read gives, or the text of the error it raises."""
    try:
        return read(Path(path), max_degree)
    except (FieldFileError, ValueError) as error:
        return str(error)


def assert_same_outcome(first, second):
    if isinstance(first, str) or isinstance(second, str):
        assert first == second
    else:
        assert_same_field(first, second)


MUTATIONS = list(b"0123456789 -+.EeDdx,\t\r\n\x0c") + [0xE9]


@pytest.mark.parametrize(
    "field_format, read, suffix", [(IcgemFormat, read_icgem, "gfc"), (ShadrFormat, read_shadr, "tab")], ids=["icgem", "shadr"]
)
def test_a_changed_byte_gives_what_the_row_reader_gives(tmp_path, field_format, read, suffix):
    """Files in fixed columns with one byte changed: whatever the change, the reader gives the
    field or the error that the row-by-row reader gives, truncated or not."""
    C, S, sigma_C, sigma_S = made_up_coefficients(5, seed=13)
    if field_format is IcgemFormat:
        text = icgem_text(C, S, (sigma_C, sigma_S))
        body = text.index("end_of_head")
    else:
        text = shadr_text(GM_MOON, RADIUS_MOON, C, S, sigma_C, sigma_S)
        body = 0
    original = text.encode()
    rng = random.Random(14)
    for _ in range(200):
        data = bytearray(original)
        data[rng.randrange(body, len(data))] = rng.choice(MUTATIONS)
        path = tmp_path / f"changed.{suffix}"
        path.write_bytes(bytes(data))
        for max_degree in (None, 3):
            by_rows = outcome(lambda p, d: reader._read_by_rows(p, d, field_format()), path, max_degree)
            assert_same_outcome(outcome(lambda p, d: read(p, max_degree=d), path, max_degree), by_rows)


class TestTruncatedRead:
    @pytest.mark.parametrize("layout", ["fixed", "free"])
    @pytest.mark.parametrize("by", ["degree", "order"])
    def test_truncated_field_is_the_whole_field_cut(self, tmp_path, layout, by):
        C, S, sigma_C, sigma_S = made_up_coefficients(20, seed=5)
        path = write(tmp_path / "field.gfc", icgem_text(C, S, (sigma_C, sigma_S), layout, order=pairs(20, by)))
        whole = read_icgem(path)
        for degree in (0, 2, 7, 19, 20):
            cut = read_icgem(path, max_degree=degree)
            keep = slice(0, degree + 1)
            expected = GravityField.from_arrays(
                whole.gm,
                whole.radius,
                whole.C[keep, keep],
                whole.S[keep, keep],
                name=whole.name,
                tide_system=whole.tide_system,
                sigma_C=whole.sigma_C[keep, keep],
                sigma_S=whole.sigma_S[keep, keep],
            )
            assert_same_field(cut, expected)

    # Each file lists all pairs up to degree 12, then a defect. A truncated read that may stop
    # before the defect must not see it; one that may not must report it.
    @pytest.mark.parametrize("layout", ["fixed", "free"])
    @pytest.mark.parametrize(
        "by, skip_degree_one, stops",
        [("degree", False, True), ("order", False, True), ("degree", True, False)],
        ids=["degree order stops", "order of orders stops after the last pair", "a missing pair reads on"],
    )
    def test_read_stops_only_when_no_later_row_can_add_a_kept_pair(self, tmp_path, layout, by, skip_degree_one, stops):
        C, S, _, _ = made_up_coefficients(12, seed=6, zero_degree_one=skip_degree_one)
        listed = pairs(12, by, skip_degree_one)
        text = icgem_text(C, S, layout=layout, order=listed) + "gfc 3 2 not-a-number 0.0\n"
        path = write(tmp_path / "field.gfc", text)
        if stops:
            field = read_icgem(path, max_degree=4)
            np.testing.assert_array_equal(field.C, as_written(C[:5, :5], layout))
        else:
            with pytest.raises(IcgemFormatError, match="malformed coefficient 'not-a-number'"):
                read_icgem(path, max_degree=4)

    @pytest.mark.parametrize("layout", ["fixed", "free"])
    def test_pairs_listed_after_higher_degrees_are_kept(self, tmp_path, layout):
        C, S, _, _ = made_up_coefficients(12, seed=8)
        listed = [p for p in pairs(12) if p[0] != 1] + [(1, 0), (1, 1)]
        path = write(tmp_path / "field.gfc", icgem_text(C, S, layout=layout, order=listed))
        np.testing.assert_array_equal(read_icgem(path, max_degree=3).C, as_written(C[:4, :4], layout))

    def test_the_row_that_ends_the_read_is_checked(self, tmp_path):
        C, S, _, _ = made_up_coefficients(6, seed=9)
        text = icgem_text(C, S, layout="free").replace("gfc 5 0 ", "gfc 5 6 ")
        with pytest.raises(IcgemFormatError, match="order 6 above degree 5"):
            read_icgem(write(tmp_path / "field.gfc", text), max_degree=4)

    @pytest.mark.parametrize(
        "max_degree, error, words",
        [
            (7, ValueError, "max_degree 7 was asked for, but the file goes only to degree 6"),
            (-1, ValueError, "must not be negative"),
            (2.0, TypeError, "must be an integer"),
            (True, TypeError, "must be an integer"),
        ],
    )
    def test_degrees_that_cannot_be_kept_are_refused(self, tmp_path, max_degree, error, words):
        C, S, _, _ = made_up_coefficients(6)
        path = write(tmp_path / "field.gfc", icgem_text(C, S))
        with pytest.raises(error, match=words):
            read_icgem(path, max_degree=max_degree)


class TestCompressedFiles:
    @pytest.mark.parametrize("compression", ["gz", "bz2", "zip"])
    @pytest.mark.parametrize("layout", ["fixed", "free"])
    def test_compressed_file_reads_as_the_plain_one(self, tmp_path, compression, layout):
        C, S, sigma_C, sigma_S = made_up_coefficients(15, seed=10)
        text = icgem_text(C, S, (sigma_C, sigma_S), layout)
        plain = read_icgem(write(tmp_path / "field.gfc", text))
        compressed = write(tmp_path / f"field.gfc.{compression}", text, compression)
        assert_same_field(read_icgem(compressed), plain)
        np.testing.assert_array_equal(read_icgem(compressed, max_degree=5).C, plain.C[:6, :6])

    def test_defects_in_compressed_files_keep_their_line(self, tmp_path):
        C, S, _, _ = made_up_coefficients(4)
        text = icgem_text(C, S).replace("gfc     3     1", "gfct    3     1")
        with pytest.raises(IcgemFormatError) as raised:
            read_icgem(write(tmp_path / "field.gfc.gz", text, "gz"))
        assert (
            raised.value.line_number
            == text.splitlines().index(next(line for line in text.splitlines() if line.startswith("gfct"))) + 1
        )

    @pytest.mark.parametrize(
        "members, words",
        [([], "holds 0 (none)"), (["a.gfc", "b.gfc"], "holds 2 (a.gfc, b.gfc)")],
    )
    def test_zip_archive_must_hold_one_file(self, tmp_path, members, words):
        path = tmp_path / "fields.zip"
        with zipfile.ZipFile(path, "w") as archive:
            for member in members:
                archive.writestr(member, "x\n")
        with pytest.raises(IcgemFormatError, match=r"exactly one gravity-field file, this one holds") as raised:
            read_icgem(path)
        assert words in str(raised.value) and raised.value.line_number is None

    @pytest.mark.parametrize("suffix", ["gz", "bz2", "zip"])
    def test_data_that_is_not_what_the_suffix_says_is_reported(self, tmp_path, suffix):
        path = write(tmp_path / f"field.gfc.{suffix}", "begin_of_head\n")
        with pytest.raises(IcgemFormatError) as raised:
            read_icgem(path)
        assert raised.value.line_number is None and str(raised.value).startswith(f"{path}: ")

    def test_truncated_gzip_data_is_reported(self, tmp_path):
        C, S, _, _ = made_up_coefficients(20)
        whole = write(tmp_path / "whole.gfc.gz", icgem_text(C, S), "gz").read_bytes()
        path = tmp_path / "cut.gfc.gz"
        path.write_bytes(whole[: len(whole) // 2])
        with pytest.raises(IcgemFormatError, match="cannot be decompressed"):
            read_icgem(path)


class TestFilesOfAnotherKind:
    @pytest.mark.parametrize(
        "content, line_number, words",
        [
            (b"", None, "the file is empty"),
            (b"\n  \n\n", None, "only blank lines"),
            (b"\x7fELF\x02\x01\x01\x00\x00\x00end_of\n", None, "binary data (byte 0x02 at offset 4)"),
            (b"\x1f\x8b\x08\x00rest", None, "gzip-compressed data, not text: name it with the suffix .gz"),
            (b"\n1738.0, 4902.8001, 0.0, 2, 2, 1, 0.0, 0.0\n1, 0, 0.0, 0.0, 0.0, 0.0\n", 2, "a SHADR header line"),
            (
                b"time, x, y\n0.0, 1.0, 2.0\n",
                1,
                "no ICGEM header (no begin_of_head or end_of_head line); the file begins 'time, x, y'",
            ),
        ],
        ids=["empty", "blank", "binary", "gzip", "shadr", "other text"],
    )
    def test_icgem_reader_says_what_it_found(self, tmp_path, content, line_number, words):
        path = tmp_path / "field.gfc"
        path.write_bytes(content)
        with pytest.raises(IcgemFormatError) as raised:
            read_icgem(path)
        assert words in raised.value.reason
        assert raised.value.line_number == line_number

    def test_shadr_reader_says_it_found_icgem(self, tmp_path):
        C, S, _, _ = made_up_coefficients(3)
        path = write(tmp_path / "field.tab", icgem_text(C, S))
        with pytest.raises(ShadrFormatError, match=r"line 2: an ICGEM file \('begin_of_head' line\)"):
            read_shadr(path)

    # Blanks that str.strip() takes and bytes.strip() does not (and the reverse):
    # text-blank lines are blank for both readers, whatever follows them.
    BLANK_LOOKING = [
        ("vertical tab", b"\x0b\n", None, "only blank lines"),
        ("form feed", b"\x0c\n", None, "only blank lines"),
        ("no-break space", b"\xc2\xa0\n", None, "only blank lines"),
        ("line separator", "\u2028\n".encode(), None, "only blank lines"),
        ("mixed blanks", b"\xc2\xa0\n\x0b \n\xe3\x80\x80\n", None, "only blank lines"),
        ("vertical tab, then text", b"\x0b\nsome text\n", 2, "line 2: "),
        ("no-break space, then text", b"\xc2\xa0\nsome text\n", 2, "line 2: "),
    ]

    @pytest.mark.parametrize("read, suffix", [(read_icgem, "gfc"), (read_shadr, "tab")], ids=["icgem", "shadr"])
    @pytest.mark.parametrize("label, content, line_number, words", BLANK_LOOKING, ids=[c[0] for c in BLANK_LOOKING])
    def test_a_first_line_of_unicode_blanks_is_a_blank_line(self, tmp_path, read, suffix, label, content, line_number, words):
        path = tmp_path / f"field.{suffix}"
        path.write_bytes(content)
        with pytest.raises(FieldFileError) as raised:
            read(path)
        assert type(raised.value) is (IcgemFormatError if read is read_icgem else ShadrFormatError)
        assert raised.value.line_number == line_number
        assert words in str(raised.value)

    @pytest.mark.parametrize("content", [b"", b"\x00\x01\x02"], ids=["empty", "binary"])
    def test_shadr_reader_refuses_what_is_no_text(self, tmp_path, content):
        path = tmp_path / "field.tab"
        path.write_bytes(content)
        with pytest.raises(ShadrFormatError) as raised:
            read_shadr(path)
        assert raised.value.line_number is None


GM_MOON, RADIUS_MOON = 4902800118000.0, 1738000.0


def shadr_field(degree=8, seed=11):
    C, S, sigma_C, sigma_S = made_up_coefficients(degree, seed)
    return C, S, sigma_C, sigma_S


class TestShadr:
    @pytest.mark.parametrize("separator", [", ", ",", "  "], ids=["comma and blank", "comma", "blanks"])
    def test_table_gives_the_field_in_si_units(self, tmp_path, separator):
        C, S, sigma_C, sigma_S = shadr_field()
        path = write(tmp_path / "gl0008_sha.tab", shadr_text(GM_MOON, RADIUS_MOON, C, S, sigma_C, sigma_S, separator))
        field = read_shadr(path)
        expected_C = C.copy()
        expected_C[0, 0] = 1.0
        expected = GravityField.from_arrays(
            GM_MOON, RADIUS_MOON, expected_C, S, name="gl0008_sha", sigma_C=sigma_C, sigma_S=sigma_S
        )
        assert_same_field(field, expected)
        assert field.tide_system == "unknown"
        compiled, rows = both_ways(path, field_format=ShadrFormat)
        assert compiled is not None
        assert_same_field(compiled, rows)

    def test_kilometres_are_converted_exactly(self, tmp_path):
        C, S, sigma_C, sigma_S = shadr_field(2)
        text = shadr_text(GM_MOON, RADIUS_MOON, C, S, sigma_C, sigma_S)
        text = text.replace(text.split(",")[0], "3.3960D+03").replace(text.split(",")[1], "  4.2828372854187757E+04")
        field = read_shadr(write(tmp_path / "mars.tab", text))
        assert field.radius == 3396000.0
        assert field.gm == float(Fraction("42828.372854187757") * 10**9) == 42828372854187.757

    def test_unnormalised_table_is_normalised(self, tmp_path):
        C, S, sigma_C, sigma_S = shadr_field(5)
        path = write(tmp_path / "field.tab", shadr_text(GM_MOON, RADIUS_MOON, C, S, sigma_C, sigma_S, state=0))
        field = read_shadr(path)
        assert field.C[5, 3] == fully_normalised(C[5, 3], 5, 3)
        assert field.sigma_S[4, 4] == fully_normalised(sigma_S[4, 4], 4, 4)

    def test_degree_zero_row_first_is_taken_as_given(self, tmp_path):
        C, S, sigma_C, sigma_S = shadr_field(4)
        C[0, 0] = 0.5
        text = shadr_text(GM_MOON, RADIUS_MOON, C, S, sigma_C, sigma_S, first_degree=0)
        assert read_shadr(write(tmp_path / "field.tab", text)).C[0, 0] == 0.5

    @pytest.mark.parametrize("separator", [", ", "  "])
    @pytest.mark.parametrize("by", ["degree", "order"])
    def test_truncated_read_is_the_whole_field_cut(self, tmp_path, separator, by):
        C, S, sigma_C, sigma_S = shadr_field(10)
        listed = [p for p in pairs(10, by) if p[0] >= 1]
        text = shadr_text(GM_MOON, RADIUS_MOON, C, S, sigma_C, sigma_S, separator, order=listed)
        path = write(tmp_path / "field.tab", text + "    3,    1, bad\n")
        field = read_shadr(path, max_degree=4)
        np.testing.assert_array_equal(field.C[1:], C[1:5, :5])
        np.testing.assert_array_equal(field.sigma_S, sigma_S[:5, :5])
        assert (field.C[0, 0], field.max_degree) == (1.0, 4)

    def test_order_limit_of_the_header_bounds_the_rows(self, tmp_path):
        C, S, sigma_C, sigma_S = shadr_field(4)
        text = shadr_text(
            GM_MOON, RADIUS_MOON, C, S, sigma_C, sigma_S, order=[(n, m) for n, m in pairs(4) if n >= 1 and m <= 2]
        )
        header = text.splitlines()[0].split(", ")
        header[4] = "    2"
        field = read_shadr(write(tmp_path / "field.tab", "\n".join([", ".join(header)] + text.splitlines()[1:]) + "\n"))
        assert field.C.shape == (5, 5) and field.C[4, 2] == C[4, 2] and field.C[4, 3] == 0.0


def shadr_lines(**changes):
    """A valid three-degree SHADR table as lines, with some lines replaced."""
    C, S, sigma_C, sigma_S = shadr_field(3)
    lines = shadr_text(GM_MOON, RADIUS_MOON, C, S, sigma_C, sigma_S).splitlines()
    for index, line in changes.items():
        lines[int(index[1:])] = line
    return "\n".join(lines) + "\n"


HEADER = "1.7380000000000000E+03, 4.9028001180000000E+03, 0.0, 3, 3, 1, 0.0, 0.0"
SHADR_DEFECTS = [
    ({"l0": "1.738E+03, 4.9028E+03, 0.0, 3, 3, 1, 0.0"}, 1, "a SHADR header line has 8 fields"),
    ({"l0": HEADER.replace("1.7380000000000000E+03", "-1.738E+03")}, 1, "reference radius must be positive"),
    ({"l0": HEADER.replace("4.9028001180000000E+03", "4.9O28E+03")}, 1, "malformed GM '4.9O28E+03'"),
    ({"l0": HEADER.replace(" 3, 3,", " 3, 4,")}, 1, "order 4 above degree 3"),
    ({"l0": HEADER.replace("0.0, 3, 3,", "0.0, 3.0, 3,")}, 1, "malformed degree '3.0'"),
    ({"l0": HEADER.replace(" 3, 1,", " 3, 2,")}, 1, "normalisation state '2' is not 1"),
    ({"l0": HEADER[: -len("0.0, 0.0")] + "0.0, 12.5"}, 1, "reference longitude and latitude (0.0, 12.5) must be 0"),
    ({"l2": "    1,    1,  1.0E-06,  2.0E-06,  0.0"}, 3, "a SHADR row has 6 fields"),
    ({"l2": "    1,    1,  1.0E-06,  2.0E-06,  0.0,  nan"}, 3, "malformed coefficient 'nan'"),
    ({"l2": "    1,   -1,  1.0E-06,  2.0E-06,  0.0,  0.0"}, 3, "negative order -1"),
    ({"l2": "    1,    0,  1.0E-06,  2.0E-06,  0.0,  0.0"}, 3, "second row for degree 1, order 0 (first at line 2)"),
    ({"l2": "    0,    0,  1.0E+00,  0.0E+00,  0.0,  0.0"}, 3, "a row for degree 0 must be the first row"),
    ({"l2": "    4,    0,  1.0E-06,  0.0E+00,  0.0,  0.0"}, 3, "degree 4 above max_degree 3"),
    ({"l2": "    1,    2,  1.0E-06,  0.0E+00,  0.0,  0.0"}, 3, "order 2 above degree 1"),
]


@pytest.mark.parametrize("changes, line_number, reason", SHADR_DEFECTS)
def test_shadr_defect_is_reported_with_file_and_line(tmp_path, changes, line_number, reason):
    path = write(tmp_path / "field.tab", shadr_lines(**changes))
    with pytest.raises(ShadrFormatError) as raised:
        read_shadr(path)
    assert str(raised.value).startswith(f"{path}, line {line_number}: ")
    assert reason in raised.value.reason
    assert (raised.value.path, raised.value.line_number) == (path, line_number)


def test_format_errors_share_one_value_error_base():
    assert issubclass(ShadrFormatError, FieldFileError) and issubclass(IcgemFormatError, FieldFileError)
    assert issubclass(FieldFileError, ValueError)


class TestFromArrays:
    def test_field_takes_its_degree_from_the_arrays(self):
        C, S, sigma_C, sigma_S = made_up_coefficients(4)
        field = GravityField.from_arrays(GM_MOON, RADIUS_MOON, C, S, sigma_C=sigma_C, sigma_S=sigma_S)
        assert (field.max_degree, field.name, field.tide_system) == (4, "unnamed", "unknown")
        np.testing.assert_array_equal(field.C, C)
        C[2, 0] = 1.0
        assert field.C[2, 0] != 1.0 and not field.C.flags.writeable

    @pytest.mark.parametrize(
        "gm, radius, C, S, words",
        [
            (0.0, 1.0, np.zeros((3, 3)), np.zeros((3, 3)), "gm must be positive and finite"),
            (1.0, math.inf, np.zeros((3, 3)), np.zeros((3, 3)), "radius must be positive and finite"),
            (1.0, 1.0, np.zeros((3, 2)), np.zeros((3, 2)), r"C must be a square array .* \(3, 2\)"),
            (1.0, 1.0, np.zeros(3), np.zeros(3), r"C must be a square array"),
            (1.0, 1.0, np.zeros((3, 3)), np.zeros((4, 4)), r"S must be an array of shape \(3, 3\)"),
        ],
    )
    def test_inconsistent_arrays_are_refused(self, gm, radius, C, S, words):
        with pytest.raises(ValueError, match=words):
            GravityField.from_arrays(gm, radius, C, S)


class TestRoundTrip:
    """Files written from a field give back that field: compressed, truncated, SHADR."""

    def field(self):
        C, S, sigma_C, sigma_S = made_up_coefficients(16, seed=12)
        return GravityField.from_arrays(3.986004415e14, 6378136.3, C, S, name="TEST", sigma_C=sigma_C, sigma_S=sigma_S)

    @pytest.mark.parametrize("compression", ["gz", "bz2", "zip"])
    def test_compressed_icgem_file(self, tmp_path, compression):
        field = self.field()
        text = icgem_text(field.C, field.S, (field.sigma_C, field.sigma_S), "free")
        read = read_icgem(write(tmp_path / f"test.gfc.{compression}", text, compression))
        assert_same_field(read, field)

    @pytest.mark.parametrize("layout", ["fixed", "free"])
    def test_truncated_read(self, tmp_path, layout):
        field = self.field()
        # The fixed layout writes 16 significant digits, so the field it gives back is that rounding.
        text = icgem_text(field.C, field.S, (field.sigma_C, field.sigma_S), layout)
        whole = read_icgem(write(tmp_path / "test.gfc", text))
        cut = read_icgem(tmp_path / "test.gfc", max_degree=9)
        if layout == "free":
            assert_same_field(whole, field)
        keep = slice(0, 10)
        assert_same_field(
            cut,
            GravityField.from_arrays(
                whole.gm,
                whole.radius,
                whole.C[keep, keep],
                whole.S[keep, keep],
                name="TEST",
                sigma_C=whole.sigma_C[keep, keep],
                sigma_S=whole.sigma_S[keep, keep],
            ),
        )

    def test_shadr_table(self, tmp_path):
        field = self.field()
        C = field.C.copy()
        text = shadr_text(field.gm, field.radius, C, field.S, field.sigma_C, field.sigma_S)
        read = read_shadr(write(tmp_path / "TEST.tab.gz", text, "gz"))
        assert_same_field(read, field)


class TestBundledEgm2008:
    def test_header_and_published_coefficients(self):
        field = kestrine_harmonics.bundled_egm2008()
        assert (field.name, field.gm, field.radius) == ("EGM2008", 3.986004415e14, 6378136.3)
        assert (field.max_degree, field.tide_system, field.sigma_C) == (150, "tide_free", None)
        # Pavlis et al. (2012), EGM2008 tide-free coefficients.
        assert field.C[2, 0] == -4.84165143790815e-4
        assert (field.C[2, 2], field.S[2, 2]) == (2.43938357328313e-6, -1.40027370385934e-6)
        assert field.C[3, 0] == 9.57161207093473e-7

    def test_every_term_from_degree_two_is_present(self):
        field = kestrine_harmonics.bundled_egm2008()
        degree, order = np.indices(field.C.shape)
        listed = (degree >= 2) & (order <= degree)
        assert np.all((field.C != 0) == listed | ((degree == 0) & (order == 0)))
        assert np.all((field.S != 0) == listed & (order >= 1))

    def test_truncated_copy_agrees_with_egm96_at_low_degree(self):
        egm2008, egm96 = kestrine_harmonics.bundled_egm2008(12), kestrine_harmonics.bundled_egm96()
        assert egm2008.C.shape == egm96.C.shape
        np.testing.assert_allclose(egm2008.C[2:, :], egm96.C[2:, :], atol=3e-9)
