"""Coverage-guided fuzz target of the field readers (atheris, CPython 3.11+).

An input is two control bytes and a file: the first says the format (ICGEM or SHADR) and
whether the file is gzip-compressed, the second the degree asked for (None from 8 up).
The file is read as read_icgem / read_shadr read it (by the compiled reader, which hands
what it stops at to the row reader), by the compiled path alone, and row by row alone;
they must agree: the same field bit for bit, or the same error with the same line and
reason (the compiled path alone may instead leave the file to the row reader). Any other
exception, and any disagreement, is a finding. Run by scripts/fuzz-readers.
"""

import gzip
import os
import sys
import tempfile
from pathlib import Path

import atheris

with atheris.instrument_imports():
    from kestrine_harmonics.io import reader
    from kestrine_harmonics.io.files import FieldFileError
    from kestrine_harmonics.io.icgem import IcgemFormat
    from kestrine_harmonics.io.shadr import ShadrFormat

FORMATS = ((IcgemFormat, ".gfc"), (ShadrFormat, ".tab"))
FOLDER = Path(tempfile.mkdtemp(prefix="fuzz-readers-"))


def outcome(read):
    """What a read gives, in a form two reads can be compared by; None for a file the
    compiled path leaves to the row reader."""
    try:
        field = read()
        if field is None:
            return None
    except FieldFileError as error:
        return ("format error", type(error).__name__, error.line_number, error.reason)
    except ValueError as error:  # a degree asked for above the file's
        return ("value error", str(error))
    arrays = tuple(None if a is None else a.tobytes() for a in (field.C, field.S, field.sigma_C, field.sigma_S))
    return ("field", field.name, field.gm, field.radius, field.max_degree, field.tide_system, arrays)


def test_one_input(data):
    if len(data) < 2:
        return
    field_format, suffix = FORMATS[data[0] & 1]
    compressed = bool(data[0] & 2)
    max_degree = None if data[1] >= 8 else data[1]
    path = FOLDER / ("field" + suffix + (".gz" if compressed else ""))
    path.write_bytes(gzip.compress(data[2:], mtime=0) if compressed else data[2:])
    whole = outcome(lambda: reader.read_field(path, max_degree, field_format))
    compiled = outcome(lambda: reader._read_compiled(path, max_degree, field_format()))
    by_rows = outcome(lambda: reader._read_by_rows(path, max_degree, field_format()))
    if whole != by_rows or compiled not in (None, by_rows):
        raise AssertionError(
            f"the readers disagree:\n  read_field: {whole!r:.2000}\n  compiled:   {compiled!r:.2000}"
            f"\n  by rows:    {by_rows!r:.2000}"
        )


def main():
    atheris.Setup(sys.argv, test_one_input)
    try:
        atheris.Fuzz()
    finally:
        for name in os.listdir(FOLDER):
            (FOLDER / name).unlink()
        FOLDER.rmdir()


if __name__ == "__main__":
    main()
