"""What the readers of gravity-field files share.

- :class:`FieldFileError`, the error of a file that cannot be read as the format it is
  read as, with the file, the line and the reason;
- :func:`open_field_file`, which opens a file by its suffix: ``.gz`` (gzip), ``.bz2``
  (bzip2) and ``.zip`` (an archive of exactly one file) are decompressed as they are read,
  anything else is read as it is;
- the number grammar of coefficient files (plain decimals with an optional E or D
  exponent, as Fortran writes them) and its checks;
- :func:`non_text_reason`, which says what a file holds when it is no text at all
  (empty, binary, compressed under the wrong name).
"""

import bz2
import gzip
import io
import math
import numbers
import os
import re
import zipfile
import zlib
from contextlib import contextmanager
from pathlib import Path

from .._docstrings import shared_parameters

# Python's float() and int() also accept "nan", "inf", "1_000" and surrounding
# blanks; a number in a coefficient file is a plain decimal, optionally with an E or D
# exponent.
DECIMAL_NUMBER = re.compile(r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[EeDd][+-]?\d+)?")
INTEGER = re.compile(r"[+-]?\d+")

_COMPRESSED_SUFFIXES = (".gz", ".bz2", ".zip")
_COMPRESSION_SIGNATURES = (
    (b"\x1f\x8b", "gzip-compressed", ".gz"),
    (b"BZh", "bzip2-compressed", ".bz2"),
    (b"PK\x03\x04", "a zip archive", ".zip"),
    (b"\xfd7zXZ\x00", "xz-compressed", None),
    (b"\x28\xb5\x2f\xfd", "zstd-compressed", None),
)
_DECOMPRESSION_ERRORS = (OSError, EOFError, zlib.error, zipfile.BadZipFile)
# zlib reports its own allocation failures as zlib.error "Error -4 ... insufficient memory".
_ZLIB_OUT_OF_MEMORY = "Error -4 "  # Z_MEM_ERROR
SAMPLE_SIZE = 4096

# Limits on what a file may ask of the machine, each far above every published field.
# The largest published spherical-harmonic models are XGM2019e (degree 5540) among gravity
# fields and the topography models of degree 10800 (Earth2014), and their rows and header
# lines are under 200 characters, their headers under 100 lines. A limit is checked before
# the work it bounds and its message names the line and the limit.
MAX_DEGREE = 12000  # dense tables of this degree take about 5 GB
MAX_LINE_LENGTH = 8192  # characters of one line, its line end left out
MAX_HEADER_LINES = 5000  # lines before an ICGEM end_of_head
MAX_BLANK_LINES = 10000  # blank lines in the whole file
MAX_INTEGER_DIGITS = 18  # digits of a degree, an order or a count: below 2^63
# The shortest row a file can hold ("gfc 2 0 0 0" or "2,0,0,0,0,0" and its line end): a
# file of known size cannot fill a degree whose rows would need more bytes than it has.
MIN_ROW_BYTES = 12


class FieldFileError(ValueError):
    """A gravity-field file that does not follow the format it is read as.

    ``path`` and ``line_number`` (1-based) locate the defect; ``line_number`` is None
    when the defect is the file as a whole (empty, binary, a broken archive).
    ``reason`` says what is wrong.
    """

    def __init__(self, path, line_number, reason):
        where = f"{path}" if line_number is None else f"{path}, line {line_number}"
        super().__init__(f"{where}: {reason}")
        self.path = path
        self.line_number = line_number
        self.reason = reason

    def __reduce__(self):
        # The exception's args hold the message alone, which __init__ does not take: a
        # process pool that sends an error back must rebuild it from its three parts.
        return type(self), (self.path, self.line_number, self.reason)


def format_error(name, format_name, module):
    """The :class:`FieldFileError` of one file format.

    Parameters
    ----------
    name : str
        The class's name.
    format_name : str
        The format's name, for the docstring.
    module : str
        The module that defines it (so that its errors pickle).

    Returns
    -------
    type
    """
    doc = f"""A gravity-field file that does not follow the {format_name} format.

    ``path`` and ``line_number`` (1-based, None for the file as a whole) locate the
    defect; ``reason`` says what it is.
    """
    return type(name, (FieldFileError,), {"__doc__": doc, "__module__": module})


def model_name(path):
    """The file name without its folder, its compression suffix and its format suffix.

    Parameters
    ----------
    path : str or os.PathLike
        The file.

    Returns
    -------
    str
    """
    path = Path(path)
    if path.suffix.lower() in _COMPRESSED_SUFFIXES:
        path = path.with_suffix("")
    return path.stem


@contextmanager
def open_field_file(path, error_type):
    """The decompressed bytes of the file at ``path``, as a binary stream.

    A missing or unreadable file raises OSError; an archive that is not what its suffix
    says, or a zip archive that does not hold exactly one file, raises ``error_type``
    (a :class:`FieldFileError`). Errors in compressed data met later, while reading,
    raise ``error_type`` from the stream's ``read``.

    Parameters
    ----------
    path : str or os.PathLike
        The file; its suffix says how it is compressed.
    error_type : type
        The :class:`FieldFileError` subclass of the format being read.

    Yields
    ------
    io.RawIOBase
        The decompressed bytes.
    """
    path = Path(path)
    suffix = path.suffix.lower()
    raw = open(path, "rb")
    try:
        if suffix == ".gz":
            stream = gzip.GzipFile(fileobj=raw, mode="rb")
        elif suffix == ".bz2":
            stream = bz2.BZ2File(raw, mode="rb")
        elif suffix == ".zip":
            stream = _single_zip_member(path, raw, error_type)
        else:
            stream = raw
        with stream:
            yield _CheckedStream(stream, path, error_type, suffix, _decompressed_size(raw, stream, suffix))
    finally:
        raw.close()


def _decompressed_size(raw, stream, suffix):
    """The number of bytes the stream gives, where it is known before reading it: the
    plain file's size, or the size a zip archive records for its member (which zipfile
    holds the member to); None for gzip and bzip2 data."""
    if suffix == ".zip":
        return stream._orig_file_size if hasattr(stream, "_orig_file_size") else None
    if suffix in (".gz", ".bz2"):
        return None
    return os.fstat(raw.fileno()).st_size


def _single_zip_member(path, raw, error_type):
    try:
        archive = zipfile.ZipFile(raw)
    except _DECOMPRESSION_ERRORS as error:
        raise error_type(path, None, f"not a readable zip archive ({error})") from None
    members = [info for info in archive.infolist() if not info.is_dir()]
    if len(members) != 1:
        names = ", ".join(info.filename for info in members) or "none"
        raise error_type(
            path, None, f"a zip archive must hold exactly one gravity-field file, this one holds {len(members)} ({names})"
        )
    return archive.open(members[0])


class _CheckedStream(io.RawIOBase):
    """A binary stream whose decompression errors become the reader's format error.

    ``size`` is the number of bytes it gives when that is known before reading, else None;
    ``compressed`` tells whether reading it decompresses.
    """

    def __init__(self, stream, path, error_type, suffix, size):
        super().__init__()
        self.stream = stream
        self.path = path
        self.error_type = error_type
        self.suffix = suffix
        self.size = size
        self.compressed = suffix in _COMPRESSED_SUFFIXES

    def readable(self):
        return True

    def readinto(self, buffer):
        return self._checked(self.stream.readinto, buffer)

    def read(self, size=-1):
        return self._checked(self.stream.read, size)

    def _checked(self, read, argument):
        try:
            return read(argument)
        except _DECOMPRESSION_ERRORS as error:
            if isinstance(error, zlib.error) and str(error).startswith(_ZLIB_OUT_OF_MEMORY):
                raise MemoryError(str(error)) from None
            raise self.error_type(self.path, None, f"the {self.suffix} data cannot be decompressed ({error})") from None


def text_lines(stream):
    """The lines of a binary stream as open() in text mode gives them: UTF-8 with
    undecodable bytes replaced, '\\r\\n' and a lone '\\r' ending lines as '\\n' does.

    Parameters
    ----------
    stream : io.RawIOBase or io.BufferedIOBase
        Bytes.

    Returns
    -------
    io.TextIOWrapper
    """
    if not isinstance(stream, io.BufferedIOBase):
        stream = io.BufferedReader(stream)
    return io.TextIOWrapper(stream, encoding="utf-8", errors="replace")


def decimal(text):
    """The value of a decimal in the file grammar, or None if ``text`` is not one.

    Parameters
    ----------
    text : str
        One field of a row.

    Returns
    -------
    float or None
    """
    if not DECIMAL_NUMBER.fullmatch(text):
        return None
    return float(text.replace("D", "E").replace("d", "e"))


@shared_parameters
def number_problem(text, what):
    """What is wrong with ``text`` as a finite number, or None.

    Parameters
    ----------
    {row_field}

    Returns
    -------
    str or None
    """
    value = decimal(text)
    if value is None:
        return f"malformed {what} '{text}'"
    if not math.isfinite(value):
        return f"{what} '{text}' is out of range"
    return None


@shared_parameters
def integer_problem(text, what):
    """What is wrong with ``text`` as a count (an integer, not negative), or None.

    Parameters
    ----------
    {row_field}

    Returns
    -------
    str or None
    """
    if not INTEGER.fullmatch(text):
        return f"malformed {what} '{text}'"
    if len(text.lstrip("+-")) > MAX_INTEGER_DIGITS:
        return f"{what} {shown(text)} is out of range (more than {MAX_INTEGER_DIGITS} digits)"
    if int(text) < 0:
        return f"negative {what} {int(text)}"
    return None


@shared_parameters
def non_text_reason(sample):
    """Why a file whose (decompressed) bytes begin with ``sample`` is no text file, or None.

    Parameters
    ----------
    {sample}

    Returns
    -------
    str or None
    """
    if first_text_line(sample)[1] is None:  # blank as text: str.strip() takes more than bytes.strip()
        return "the file is empty" if not sample else "the file holds only blank lines"
    for signature, kind, suffix in _COMPRESSION_SIGNATURES:
        if sample.startswith(signature):
            remedy = f"name it with the suffix {suffix}" if suffix else "decompress it first"
            return f"the file is {kind} data, not text: {remedy}"
    control = next((i for i, byte in enumerate(sample) if byte < 32 and byte not in b"\t\n\v\f\r"), None)
    if control is not None:
        return f"binary data (byte 0x{sample[control]:02x} at offset {control}), not a text file"
    return None


@shared_parameters
def first_text_line(sample):
    """(line number, text) of the first non-blank line in ``sample``, or (None, None).

    Parameters
    ----------
    {sample}

    Returns
    -------
    tuple
    """
    for number, line in enumerate(text_lines(io.BytesIO(sample)), start=1):
        if line.strip():
            return number, line.rstrip("\n")
    return None, None


def shown(text, limit=60):
    """``text`` quoted, shortened to about ``limit`` characters.

    Parameters
    ----------
    text : str
        What to show.
    limit : int, optional
        About how many characters to show.

    Returns
    -------
    str
    """
    return repr(text if len(text) <= limit else text[: limit - 3] + "...")


def degree_limit_problem(degree, what):
    """What is wrong with a file's highest degree (or order) as a size to allocate, or None.

    Parameters
    ----------
    degree : int
        The degree the header declares.
    what : str
        Its name, for the message.

    Returns
    -------
    str or None
    """
    if degree > MAX_DEGREE:
        return f"{what} {degree} is above the limit of {MAX_DEGREE} that this reader takes"
    return None


def listed_pairs(degree, order):
    """How many pairs (n, m) of degree 2 to ``degree`` and order up to ``order`` there are:
    the rows a file of that degree and order must list.

    Parameters
    ----------
    degree, order : int
        The highest degree and order.

    Returns
    -------
    int
    """
    full = min(degree, order)  # degrees n <= order list all n + 1 orders
    triangle = (full + 1) * (full + 2) // 2 - 3 if full >= 2 else 0
    return triangle + max(degree - max(full, 1), 0) * (order + 1)


def checked_requested_degree(max_degree):
    """``max_degree`` as given to a reader: None (the whole file) or a count.

    Parameters
    ----------
    max_degree : int or None
        As the caller gave it.

    Returns
    -------
    int or None
    """
    if max_degree is None:
        return None
    if isinstance(max_degree, bool) or not isinstance(max_degree, numbers.Integral):
        raise TypeError(f"max_degree must be an integer or None, not {max_degree!r}")
    if max_degree < 0:
        raise ValueError(f"max_degree must not be negative, not {max_degree}")
    return int(max_degree)


def kept_degree(path, requested, file_degree):
    """The degree a read keeps: the file's, or the smaller one asked for.

    Parameters
    ----------
    path : pathlib.Path
        The file, for the message.
    requested : int or None
        The degree asked for.
    file_degree : int
        The file's maximum degree.

    Returns
    -------
    int
    """
    if requested is None:
        return file_degree
    if requested > file_degree:
        raise ValueError(f"{path}: max_degree {requested} was asked for, but the file goes only to degree {file_degree}")
    return requested
