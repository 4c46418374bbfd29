"""Files cut short, files that ask for more than they hold and files made to take the
machine: each is refused with its line, whichever way its rows are read."""

import gzip
import json
import sys
from pathlib import Path

import pytest

import kestrine_harmonics
from kestrine_harmonics import IcgemFormatError, ShadrFormatError, read_icgem, read_shadr
from kestrine_harmonics.io import files, icgem, reader, shadr
from kestrine_harmonics.io.icgem import IcgemFormat
from kestrine_harmonics.io.shadr import ShadrFormat
from support import BUILD_DIR, SCRIPTS, child_environment, icgem_text, made_up_coefficients, run_python, shadr_text, write

GM_MOON, RADIUS_MOON = 4902800118000.0, 1738000.0
READERS = {"gfc": (read_icgem, IcgemFormat, IcgemFormatError), "tab": (read_shadr, ShadrFormat, ShadrFormatError)}


def refusal(path, max_degree=None):
    """The error of reading ``path`` (its suffix says how), checked to be the one the
    row-by-row reader gives."""
    read, field_format, error = READERS[path.suffix.lstrip(".")] if path.suffix != ".gz" else READERS["gfc"]
    with pytest.raises(error) as raised:
        read(path, max_degree=max_degree)
    with pytest.raises(error) as by_rows:
        reader._read_by_rows(path, max_degree, field_format())
    assert str(raised.value) == str(by_rows.value)
    return raised.value


def icgem_lines(degree=4, **options):
    C, S, sigma_C, sigma_S = made_up_coefficients(degree, seed=5)
    return icgem_text(C, S, **options).splitlines(keepends=True)


def shadr_lines(degree=4, state=1):
    C, S, sigma_C, sigma_S = made_up_coefficients(degree, seed=6)
    return shadr_text(GM_MOON, RADIUS_MOON, C, S, sigma_C, sigma_S, state=state).splitlines(keepends=True)


def with_header(lines, old, new):
    return [line.replace(old, new) if line.startswith(old.split()[0]) else line for line in lines]


# (file, contents as lines, max_degree, line of the error, words of the reason). Lines 1-9
# of an ICGEM file from icgem_lines are its header (end_of_head at 9), its rows follow in
# degree order from line 10: (0, 0), (1, 0), (1, 1), (2, 0), ... A SHADR table's header is
# line 1, its rows follow from (1, 0) at line 2.
ICGEM_ROWS = icgem_lines()
SHADR_ROWS = shadr_lines()
TRUNCATED = [
    (
        "cut inside the last number",
        ICGEM_ROWS[:-1] + [ICGEM_ROWS[-1][:-9]],
        None,
        len(ICGEM_ROWS),
        f"the file ends inside line {len(ICGEM_ROWS)}: it may be truncated",
    ),
    ("cut after the last digit", ICGEM_ROWS[:-1] + [ICGEM_ROWS[-1].rstrip("\n")], None, len(ICGEM_ROWS), "it may be truncated"),
    (
        "cut at a line end",
        ICGEM_ROWS[:-3],
        None,
        len(ICGEM_ROWS) - 3,
        "the file ends without a row for degree 4, order 2: every pair up to degree 4 must be listed",
    ),
    ("header only", ICGEM_ROWS[:9], None, 9, "without a row for degree 2, order 0"),
    (
        "header only, degree 1",
        with_header(ICGEM_ROWS[:9], "max_degree 4", "max_degree 1"),
        None,
        9,
        "without any coefficient row",
    ),
    ("a pair left out", ICGEM_ROWS[:16] + ICGEM_ROWS[17:], None, len(ICGEM_ROWS) - 1, "without a row for degree 3, order 1"),
    (
        "degree 20 over rows to 4",
        with_header(ICGEM_ROWS, "max_degree 4", "max_degree 20") + ["\n"] * 2000,
        None,
        len(ICGEM_ROWS) + 2000,
        "without a row for degree 5, order 0: every pair up to degree 20",
    ),
    ("a read to degree 3 cut in degree 3", ICGEM_ROWS[:16], 3, 16, "without a row for degree 3, order 1"),
    ("SHADR cut inside a sigma", SHADR_ROWS[:-1] + [SHADR_ROWS[-1][:-12]], None, len(SHADR_ROWS), "it may be truncated"),
    ("SHADR cut at a line end", SHADR_ROWS[:-1], None, len(SHADR_ROWS) - 1, "without a row for degree 4, order 4"),
    ("SHADR header only", SHADR_ROWS[:1] + ["\n"] * 150, None, 151, "without a row for degree 2, order 0"),
]


@pytest.mark.parametrize("suffix", ["gfc", "gfc.gz"])
@pytest.mark.parametrize("label, lines, max_degree, line_number, words", TRUNCATED, ids=[c[0] for c in TRUNCATED])
def test_a_file_cut_short_is_refused_at_its_end(tmp_path, suffix, label, lines, max_degree, line_number, words):
    if label.startswith("SHADR"):
        if suffix.endswith(".gz"):
            pytest.skip("the SHADR cases are read plain")
        suffix = "tab"
    path = tmp_path / f"field.{suffix}"
    data = "".join(lines).encode()
    path.write_bytes(gzip.compress(data) if suffix.endswith(".gz") else data)
    error = refusal(path, max_degree)
    assert (error.line_number, error.path) == (line_number, path)
    assert words in error.reason


def test_egm96_cut_inside_its_last_number_is_refused(tmp_path):
    """The cut that once read S[12, 12] as -0.1118 instead of -1.118e-8."""
    text = (Path(kestrine_harmonics.__file__).parent / "data" / "EGM96_degree12.gfc").read_text()
    path = tmp_path / "EGM96.gfc"
    path.write_text(text[: text.rindex("e-") - 2])
    error = refusal(path)
    assert error.line_number == text.count("\n") and "it may be truncated" in error.reason


def test_a_read_to_a_lower_degree_needs_only_its_pairs(tmp_path):
    path = tmp_path / "field.gfc"
    path.write_text("".join(with_header(ICGEM_ROWS, "max_degree 4", "max_degree 20")) + "\n" * 2000)
    assert read_icgem(path, max_degree=4).max_degree == 4


def test_the_published_fields_read_whole(tmp_path):
    """They end with a line end and list every pair from degree 2 (not degree 1)."""
    for name in ("EGM96_degree12.gfc", "EGM2008_degree150.gfc"):
        bundled = Path(kestrine_harmonics.__file__).parent / "data" / name
        assert bundled.read_bytes().endswith(b"\n")
        assert read_icgem(bundled).max_degree == int(name.split("degree")[1].split(".")[0])


PADDING = ["free text that makes the file big enough for its declared degree\n"] * 2500
UNNORMALISED = with_header(ICGEM_ROWS[:9], "end_of_head", "norm unnormalized\nend_of_head")
HOSTILE = [
    (
        "many header keyword lines",
        ICGEM_ROWS[:2] + ["radius 6378136.3\n"] * 6000 + ICGEM_ROWS[8:],
        5001,
        "no end_of_head within the limit of 5000 header lines",
    ),
    (
        "one long row",
        ICGEM_ROWS[:12] + ["gfc 2 0 " + "1" * 20000 + " 0.0\n"] + ICGEM_ROWS[13:],
        13,
        "the line is longer than the limit of 8192 characters",
    ),
    ("one long line of free text", ["x" * 9000 + "\n"] + ICGEM_ROWS, 1, "the line is longer than the limit of 8192"),
    (
        "many blank lines before the header",
        ["\n"] * 10001 + ICGEM_ROWS,
        5001,
        "no end_of_head within the limit of 5000 header lines",
    ),
    (
        "a large SHADR file read as ICGEM",
        ["1738.0, 4902.8, 0.0, 3, 3, 1, 0.0, 0.0\n"] + ["1, 0, 0.0, 0.0, 0.0, 0.0\n"] * 6000,
        1,
        "a SHADR header line (8 numbers), not ICGEM",
    ),
    (
        "one long row without a line end",
        ICGEM_ROWS[:12] + ["gfc 2 0 " + "1" * 20000],
        13,
        "the line is longer than the limit of 8192 characters",
    ),
    (
        "many blank lines",
        ICGEM_ROWS[:12] + ["  \n"] * 10001 + ICGEM_ROWS[12:],
        10013,
        "more than the limit of 10000 blank lines",
    ),
    (
        "degree 10000 in 150 bytes",
        with_header(ICGEM_ROWS[2:9], "max_degree 4", "max_degree 10000"),
        5,
        "max_degree 10000 needs 50014998 rows, more than the file's 137 bytes can hold",
    ),
    (
        "degree above the limit",
        with_header(ICGEM_ROWS, "max_degree 4", "max_degree 40000"),
        7,
        "max_degree 40000 is above the limit of 12000 that this reader takes",
    ),
    (
        "a degree of 5000 digits in the header",
        with_header(ICGEM_ROWS, "max_degree 4", "max_degree " + "9" * 5000),
        7,
        f"max_degree '{'9' * 57}...' is out of range (more than 18 digits)",
    ),
    (
        "a degree of 5000 digits in a row",
        ICGEM_ROWS[:12] + ["gfc " + "7" * 5000 + " 0 1.0 0.0\n"],
        13,
        "is out of range (more than 18 digits)",
    ),
    ("an unnormalised order above its degree", UNNORMALISED + ["gfc 2 5 1.0e-6 0.0\n"], 11, "order 5 above degree 2"),
    (
        "an unnormalised degree of a million",
        UNNORMALISED + ["gfc 1000000 5 1.0e-6 0.0\n"],
        11,
        "degree 1000000 above max_degree 4",
    ),
    (
        "an unnormalised coefficient beyond the double range",
        PADDING + with_header(UNNORMALISED, "max_degree 4", "max_degree 150") + ["gfc 150 150 1.0e10 0.0\n"],
        2511,
        "a coefficient of degree 150, order 150 normalises to a value beyond the double range",
    ),
    (
        "two begin_of_head lines",
        ICGEM_ROWS[:4] + ["begin_of_head\n"] + ICGEM_ROWS[2:],
        5,
        "second begin_of_head line (first at line 2)",
    ),
]
SHADR_HEADER = SHADR_ROWS[0]
SHADR_HOSTILE = [
    ("a radius of 1e-9999999", "1e-9999999", 0, "reference radius '1e-9999999' is out of range"),
    ("a radius of 1e-400 km", "1e-400", 0, "reference radius '1e-400' is out of range"),
    ("a GM of 1e-400 km^3/s^2", "1e-400", 1, "GM '1e-400' is out of range"),
    ("a radius of 1e400 km", "1e400", 0, "reference radius '1e400' is out of range"),
    ("a GM of 1e300 km^3/s^2, beyond the doubles in SI", "1e300", 1, "GM '1e300' is out of range"),
    ("a radius of zero", "0.0e5", 0, "reference radius must be positive, not '0.0e5'"),
]


def converted_only_in_range(monkeypatch, module):
    """Make the conversion to full normalisation refuse what the table would refuse: its
    factorials of a degree of 10^6 take tens of seconds."""
    convert = module.fully_normalised

    def in_range_only(value, degree, order):
        assert order <= degree <= 150, f"converted before its range check: degree {degree}, order {order}"
        return convert(value, degree, order)

    monkeypatch.setattr(module, "fully_normalised", in_range_only)


@pytest.mark.parametrize("label, lines, line_number, words", HOSTILE, ids=[c[0] for c in HOSTILE])
def test_a_hostile_icgem_file_is_refused_with_its_line_and_limit(tmp_path, monkeypatch, label, lines, line_number, words):
    converted_only_in_range(monkeypatch, icgem)
    path = tmp_path / "field.gfc"
    path.write_text("".join(lines))
    error = refusal(path)
    assert (error.line_number, words in error.reason) == (line_number, True), error.reason


@pytest.mark.parametrize("label, value, field, words", SHADR_HOSTILE, ids=[c[0] for c in SHADR_HOSTILE])
def test_a_hostile_shadr_header_is_refused(tmp_path, label, value, field, words):
    header = [text.strip() for text in SHADR_HEADER.split(",")]
    header[field] = value
    path = tmp_path / "field.tab"
    path.write_text(", ".join(header) + "\n" + "".join(SHADR_ROWS[1:]))
    error = refusal(path)
    assert error.line_number == 1 and words in error.reason, error.reason


SHADR_DEGREE_DIGITS = ", ".join(SHADR_HEADER.split(", ")[:3] + ["9" * 5000] + SHADR_HEADER.split(", ")[4:])
UNNORMALISED_SHADR = shadr_lines(state=0)


@pytest.mark.parametrize(
    "lines, line_number, words",
    [
        ([SHADR_DEGREE_DIGITS] + SHADR_ROWS[1:], 1, f"degree '{'9' * 57}...' is out of range"),
        (UNNORMALISED_SHADR + ["    2,    5,  1.0E-06,  0.0E+00,  0.0,  0.0\n"], 16, "order 5 above degree 2"),
        (UNNORMALISED_SHADR + ["1000000, 5,  1.0E-06,  0.0E+00,  0.0,  0.0\n"], 16, "degree 1000000 above max_degree 4"),
    ],
    ids=["degree of 5000 digits", "unnormalised order above degree", "unnormalised degree of a million"],
)
def test_shadr_rows_are_checked_before_they_are_converted(tmp_path, monkeypatch, lines, line_number, words):
    converted_only_in_range(monkeypatch, shadr)
    path = tmp_path / "field.tab"
    path.write_text("".join(lines))
    error = refusal(path)
    assert error.line_number == line_number and words in error.reason, error.reason


def test_gzip_bombs_stop_at_their_limit(tmp_path):
    """Blank lines or one row decompressed from a small file: read up to the limit, not
    to the end of the data."""
    for name, tail, line_number in [("blank", b"\n" * (64 << 20), 10010), ("row", b"1" * (64 << 20), 10)]:
        path = tmp_path / f"{name}.gfc.gz"
        path.write_bytes(gzip.compress("".join(ICGEM_ROWS[:9]).encode() + tail, compresslevel=9))
        assert path.stat().st_size < 1 << 20
        assert refusal(path).line_number == line_number


def test_out_of_memory_in_zlib_stays_a_memory_error(tmp_path, monkeypatch):
    """zlib's Z_MEM_ERROR is the machine's state, not a corrupt file."""
    path = tmp_path / "field.gfc.gz"
    path.write_bytes(gzip.compress("".join(ICGEM_ROWS).encode()))

    def out_of_memory(self, size=-1):
        raise files.zlib.error("Error -4 while decompressing data: insufficient memory")

    monkeypatch.setattr(gzip.GzipFile, "read", out_of_memory)
    with pytest.raises(MemoryError, match="insufficient memory"):
        read_icgem(path)
    monkeypatch.setattr(
        gzip.GzipFile,
        "read",
        lambda self, size=-1: (_ for _ in ()).throw(
            files.zlib.error("Error -3 while decompressing data: invalid stored block lengths")
        ),
    )
    with pytest.raises(IcgemFormatError, match="cannot be decompressed"):
        read_icgem(path)


PRELOAD = BUILD_DIR / "preload" / "libkestrine_heap_preload.so"
# What the machine running out of memory may look like from inside numpy and CPython,
# which report some of their failed allocations as these (numpy's ufuncs: "returned NULL
# without setting an exception"; io: "can't allocate read lock"). A file defect never.
OUT_OF_MEMORY_KINDS = {"MemoryError", "SystemError", "RuntimeError"}


@pytest.mark.skipif(not PRELOAD.exists(), reason="the heap interposer is built with the modules")
@pytest.mark.parametrize("name", ["egm96.gfc.gz", "handmade.gfc.bz2", "moon.tab", "moon.tab.zip"])
def test_an_allocation_failure_anywhere_in_a_read_is_no_file_defect(tmp_path, name):
    """Every allocation of one read failed in turn (scripts/reader_allocation_sweep.py):
    never a format error, never a crash, and the read after it gives the same bits."""
    if name.endswith(".gz") and sys.version_info >= (3, 12):
        # CPython 3.12's gzip decompresses by zlib._ZlibDecompressor, whose __new__, when
        # inflateInit2 fails for want of memory, frees the stream it never set up
        # (a segmentation fault in zlib's inflateEnd): no defect of this package.
        pytest.skip("zlib._ZlibDecompressor of CPython 3.12 crashes on a failed allocation")
    if name.startswith("egm96"):
        text = (Path(kestrine_harmonics.__file__).parent / "data" / "EGM96_degree12.gfc").read_text()
    elif name.startswith("handmade"):
        text = (Path(__file__).parent / "data" / "icgem" / "static_unnormalized.gfc").read_text()
    else:
        text = "".join(shadr_lines(degree=6))
    path = write(tmp_path / name, text, compression=name.rsplit(".", 1)[1] if name.count(".") > 1 else None)
    completed = run_python(
        str(SCRIPTS / "reader_allocation_sweep.py"),
        str(path),
        timeout=300,
        environment=child_environment(LD_PRELOAD=str(PRELOAD)),
    )
    assert completed.returncode == 0, completed.stderr[-4000:]
    outcomes = json.loads(completed.stdout)
    assert len(outcomes) >= 10
    assert [(k, kind) for k, kind in outcomes if kind not in OUT_OF_MEMORY_KINDS] == []
    assert "MemoryError" in {kind for _, kind in outcomes}
