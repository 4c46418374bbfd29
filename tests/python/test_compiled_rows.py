"""The compiled reader of coefficient rows against the row-by-row readers: the same
coefficients, bit for bit, in every layout, and the same message and line for a defect."""

from pathlib import Path

import numpy as np
import pytest

from kestrine_harmonics import IcgemFormatError, ShadrFormatError, read_icgem, read_shadr
from kestrine_harmonics.io import compiled_rows, files, reader
from kestrine_harmonics.io.icgem import IcgemFormat
from kestrine_harmonics.io.shadr import ShadrFormat
from support import ICGEM_LAYOUTS, icgem_text, made_up_coefficients, pairs, shadr_text, write
from test_readers import assert_same_field

# Layouts beyond the fixed columns of support.py: single spaces with 16 digits (as many
# programs write a degree-2190 file), tabs, Fortran D exponents.
LAYOUTS = dict(
    ICGEM_LAYOUTS,
    single_spaces=("gfc {n} {m}", " {v:.15e}"),
    tabs=("gfc\t{n}\t{m}", "\t{v:.16e}"),
    fortran_d=("gfc {n:4d} {m:4d}", " {v:21.14E}"),
)


def compiled_and_rows(path, max_degree=None, field_format=IcgemFormat):
    """The field of the compiled reader (which must take the file) and the row reader's."""
    compiled = reader._read_compiled(Path(path), max_degree, field_format())
    assert compiled is not None, "the compiled reader left the file to the row reader"
    return compiled, reader._read_by_rows(Path(path), max_degree, field_format())


def layout_text(C, S, sigmas, layout, **options):
    text = icgem_text(C, S, sigmas, "fixed", **options)
    key, number = LAYOUTS[layout]
    head, rows = text.split("end_of_head\n")
    lines = []
    for n, m in options.get("order") or pairs(len(C) - 1):
        values = [C[n, m], S[n, m]] + ([sigmas[0][n, m], sigmas[1][n, m]] if sigmas else [])
        line = key.format(n=n, m=m) + "".join(number.format(v=float(v)) for v in values)
        lines.append(line.replace("E", "D") if layout == "fortran_d" else line)
    return head + "end_of_head\n" + "\n".join(lines) + "\n"


class TestSameCoefficientsAsTheRowReader:
    @pytest.mark.parametrize("layout", sorted(LAYOUTS))
    @pytest.mark.parametrize("sigmas", [False, True], ids=["no_errors", "errors"])
    def test_every_layout(self, tmp_path, layout, sigmas):
        C, S, sigma_C, sigma_S = made_up_coefficients(40, seed=18)
        text = layout_text(C, S, (sigma_C, sigma_S) if sigmas else None, layout)
        path = write(tmp_path / "field.gfc", text)
        for max_degree in (None, 0, 7, 40):
            assert_same_field(*compiled_and_rows(path, max_degree))

    @pytest.mark.parametrize("variant", ["crlf", "unnormalized", "order_of_orders", "gz", "bz2", "zip"])
    def test_line_ends_normalisation_row_order_and_compression(self, tmp_path, variant):
        C, S, sigma_C, sigma_S = made_up_coefficients(25, seed=5)
        if variant == "unnormalized":
            C[2:], S[2:] = C[2:] * 1e-3, S[2:] * 1e-3
        text = layout_text(
            C,
            S,
            (sigma_C, sigma_S),
            "single_spaces",
            norm="unnormalized" if variant == "unnormalized" else None,
            order=pairs(25, by="order") if variant == "order_of_orders" else None,
        )
        if variant == "crlf":
            text = text.replace("\n", "\r\n")
        compression = variant if variant in ("gz", "bz2", "zip") else None
        path = write(tmp_path / ("field.gfc" + (f".{compression}" if compression else "")), text, compression)
        for max_degree in (None, 3):
            assert_same_field(*compiled_and_rows(path, max_degree))

    def test_single_spaces_across_many_chunks(self, tmp_path):
        # The layout of a hand-made degree-2190 file, large enough that the rows come in
        # several chunks of the stream (the first is 64 KiB), and the fixed-column file of
        # the same numbers.
        C, S, sigma_C, sigma_S = made_up_coefficients(150, seed=2190)
        spaced = write(tmp_path / "spaced.gfc", layout_text(C, S, (sigma_C, sigma_S), "single_spaces"))
        fixed = write(tmp_path / "fixed.gfc", layout_text(C, S, (sigma_C, sigma_S), "fixed"))
        assert spaced.stat().st_size > 4 * (1 << 16)
        compiled, rows = compiled_and_rows(spaced)
        assert_same_field(compiled, rows)
        for name in ("C", "S"):  # %22.15E and %.15e write the same digits
            np.testing.assert_array_equal(getattr(compiled, name), getattr(read_icgem(fixed), name))

    @pytest.mark.parametrize("separator", [", ", ",", " ", "\t", " , "])
    def test_shadr_separators(self, tmp_path, separator):
        C, S, sigma_C, sigma_S = made_up_coefficients(20, seed=7)
        path = write(tmp_path / "field.tab", shadr_text(3.9e14, 6.4e6, C, S, sigma_C, sigma_S, separator))
        for max_degree in (None, 4):
            assert_same_field(*compiled_and_rows(path, max_degree, field_format=ShadrFormat))

    @pytest.mark.parametrize("compression", [None, "gz"])
    def test_a_last_line_without_its_line_end_is_left_to_the_row_reader(self, tmp_path, compression):
        # Cut there, the file may end inside a number: refused, unless the reading stops
        # before the last line.
        C, S, sigma_C, sigma_S = made_up_coefficients(25, seed=5)
        text = layout_text(C, S, (sigma_C, sigma_S), "single_spaces").rstrip("\n")
        path = write(tmp_path / ("field.gfc" + (".gz" if compression else "")), text, compression)
        assert reader._read_compiled(path, None, IcgemFormat()) is None
        with pytest.raises(IcgemFormatError) as raised:
            read_icgem(path)
        last = text.count("\n") + 1
        reason = f"the file ends inside line {last}: it may be truncated"
        assert (raised.value.line_number, raised.value.reason) == (last, reason)
        assert_same_field(*compiled_and_rows(path, 3))

    @pytest.mark.parametrize(
        "inserted, reason",
        [
            (["gfc 2 1" + " " * 8200 + "1.0 0.0"], "the line is longer than the limit of 8192 characters"),
            ([""] * 10001, "more than the limit of 10000 blank lines"),
            ([" \t"] * 150, None),  # more than the compiled reader takes, fewer than the limit
        ],
        ids=["long_line", "blank_lines_over_the_limit", "many_blank_lines"],
    )
    def test_lines_at_the_limits_are_left_to_the_row_reader(self, tmp_path, inserted, reason):
        C, S, _, _ = made_up_coefficients(25, seed=5)
        clean = layout_text(C, S, None, "single_spaces")
        lines = clean.splitlines()
        at = lines.index("end_of_head") + 40
        path = write(tmp_path / "field.gfc", "\n".join(lines[:at] + inserted + lines[at:]) + "\n")
        assert reader._read_compiled(path, None, IcgemFormat()) is None
        if reason is None:
            assert_same_field(read_icgem(path), read_icgem(write(tmp_path / "clean.gfc", clean)))
            return
        with pytest.raises(IcgemFormatError) as raised:
            read_icgem(path)
        assert (raised.value.line_number, raised.value.reason) == (at + len(inserted), reason)

    def test_shadr_degree_zero_row_only_first(self, tmp_path):
        C, S, sigma_C, sigma_S = made_up_coefficients(6, seed=7)
        listed = [p for p in pairs(6) if p[0] >= 1]
        path = write(
            tmp_path / "field.tab", shadr_text(3.9e14, 6.4e6, C, S, sigma_C, sigma_S, order=listed[:3] + [(0, 0)] + listed[3:])
        )
        assert reader._read_compiled(path, None, ShadrFormat()) is None
        with pytest.raises(ShadrFormatError, match="degree 0 must be the first row"):
            read_shadr(path)


class TestDefects:
    """A defect the compiled reader stops at is worded by the row reader, at its line."""

    @pytest.mark.parametrize(
        "number, reason",
        [
            ("0x1p-3", "malformed coefficient '0x1p-3'"),
            ("inf", "malformed coefficient 'inf'"),
            ("1.5E+999", "coefficient '1.5E+999' is out of range"),
            ("1.5E", "malformed coefficient '1.5E'"),
            ("1,5", "malformed coefficient '1,5'"),
        ],
    )
    def test_a_defect_deep_in_the_file_keeps_its_line(self, tmp_path, number, reason):
        C, S, _, _ = made_up_coefficients(120, seed=9)
        lines = layout_text(C, S, None, "single_spaces").splitlines()
        defect = len(lines) - 40  # well past the first chunks
        words = lines[defect - 1].split()
        lines[defect - 1] = " ".join(words[:3] + [number] + words[4:])
        path = write(tmp_path / "field.gfc.gz", "\n".join(lines) + "\n", "gz")
        with pytest.raises(IcgemFormatError) as raised:
            read_icgem(path)
        assert (raised.value.line_number, raised.value.reason) == (defect, reason)

    def test_a_defect_after_the_early_stop_is_not_read(self, tmp_path):
        C, S, _, _ = made_up_coefficients(30, seed=9)
        text = layout_text(C, S, None, "single_spaces").replace("\ngfc 20 3 ", "\ngfc 20 3x ")
        path = write(tmp_path / "field.gfc", text)
        clean = write(tmp_path / "clean.gfc", layout_text(C, S, None, "single_spaces"))
        assert_same_field(read_icgem(path, max_degree=10), read_icgem(clean, max_degree=10))
        with pytest.raises(IcgemFormatError, match="malformed order '3x'"):
            read_icgem(path)


def test_rows_after_a_header_that_fills_the_first_block_exactly(tmp_path):
    # The header is read in blocks of 64 KiB; here it ends with the first block, so the
    # rows start in a block of their own.
    C, S, _, _ = made_up_coefficients(10, seed=1)
    text = layout_text(C, S, None, "single_spaces")
    head, rows = text.split("end_of_head\n")
    padding = (1 << 16) - len(head) - len("end_of_head\n")
    lines_of_padding = ("x" * 4095 + "\n") * (padding // 4096)  # within the line length limit
    text = lines_of_padding + "x" * (padding % 4096 - 1) + "\n" + head + "end_of_head\n" + rows
    assert text.index("end_of_head\n") + len("end_of_head\n") == 1 << 16
    assert_same_field(*compiled_and_rows(write(tmp_path / "field.gfc", text)))


@pytest.fixture(scope="module")
def text():
    """About 2.5 MB of rows (degree 260): chunks of every size the reader asks for."""
    C, S, sigma_C, sigma_S = made_up_coefficients(260, seed=260)
    return layout_text(C, S, (sigma_C, sigma_S), "single_spaces")


class TestCompressedFiles:
    """A compressed file is decompressed a chunk at a time, each parsed before the next is
    decompressed: the field, the errors and the early stop of a plain file's read."""

    @pytest.mark.parametrize("compression", ["gz", "bz2"])
    def test_the_field_of_the_plain_file_bit_for_bit(self, tmp_path, text, compression):
        plain = write(tmp_path / "field.gfc", text)
        packed = write(tmp_path / f"field.gfc.{compression}", text, compression)
        for max_degree in (None, 12, 200):
            assert_same_field(read_icgem(packed, max_degree), read_icgem(plain, max_degree))

    @pytest.mark.parametrize("compression", ["gz", "bz2"])
    def test_a_stream_cut_short_is_the_error_of_the_row_reader(self, tmp_path, text, compression):
        whole = write(tmp_path / f"whole.gfc.{compression}", text, compression).read_bytes()
        cut = tmp_path / f"field.gfc.{compression}"
        cut.write_bytes(whole[: len(whole) * 2 // 3])
        with pytest.raises(IcgemFormatError) as raised:
            read_icgem(cut)
        with pytest.raises(IcgemFormatError) as by_rows:
            reader._read_by_rows(cut, None, IcgemFormat())
        assert (raised.value.line_number, raised.value.reason) == (by_rows.value.line_number, by_rows.value.reason)
        assert f"the .{compression} data cannot be decompressed" in raised.value.reason

    def test_an_early_stop_stops_the_decompression(self, tmp_path, text, monkeypatch):
        # Chunks of one size: the header's read and the chunks up to the one that ends
        # degree 12 are all that is decompressed.
        path = write(tmp_path / "field.gfc.gz", text, "gz")
        chunk = compiled_rows._FIRST_CHUNK_SIZE
        monkeypatch.setattr(compiled_rows, "_LARGEST_CHUNK_SIZE", chunk)
        given = []
        read = files._CheckedStream.read
        monkeypatch.setattr(files._CheckedStream, "read", lambda stream, size=-1: given.append(read(stream, size)) or given[-1])
        field = read_icgem(path, 12)
        assert field.max_degree == 12
        assert sum(map(len, given)) <= 3 * chunk < len(text) // 4
