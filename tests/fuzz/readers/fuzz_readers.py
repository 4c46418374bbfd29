"""Coverage-guided fuzz target of the field readers (atheris, CPython 3.11+).

An input is two control bytes and a file: the first says the format (ICGEM or SHADR),
whether the file is gzip-compressed and whether epochs come before it, the second the
degree asked for (None from 8 up). With epochs, the bytes up to the first NUL byte are
epochs, one a line, and the file follows that byte. The file is read as read_icgem /
read_shadr read it (by the compiled reader, which hands what it stops at to the row
reader), by the compiled path alone, and row by row alone; they must agree: the same field
bit for bit, or the same error with the same line and reason (the compiled path alone may
instead leave the file to the row reader). A time-variable field is also taken at the
input's epochs and at the ends of its rows' intervals (and a second before each end): the
same field bit for bit, or the same refusal of the epoch. Any other exception, and any
disagreement, is a finding. Run by scripts/fuzz-readers.
"""

import gzip
import os
import sys
import tempfile
from pathlib import Path

import atheris
import numpy as np

with atheris.instrument_imports():
    from kestrine_harmonics.io import reader
    from kestrine_harmonics.io.files import FieldFileError
    from kestrine_harmonics.io.icgem import IcgemFormat
    from kestrine_harmonics.io.shadr import ShadrFormat
    from kestrine_harmonics.time_variable import TimeVariableField

FORMATS = ((IcgemFormat, ".gfc"), (ShadrFormat, ".tab"))
FOLDER = Path(tempfile.mkdtemp(prefix="fuzz-readers-"))
WITH_EPOCHS = 4
MAX_EPOCHS = 8  # of the input's, and as many again of the rows' intervals


def outcome(read, epochs):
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
    if isinstance(field, TimeVariableField):
        rows = tuple((name, None if a is None else (a.dtype.str, a.tobytes())) for name, a in field.rows.items())
        at = tuple(outcome_at(field, epoch) for epoch in epochs + interval_ends(field))
        return ("time-variable field", field.format, rows, static_outcome(field.static), at)
    return static_outcome(field)


def static_outcome(field):
    arrays = tuple(None if a is None else a.tobytes() for a in (field.C, field.S, field.sigma_C, field.sigma_S))
    return ("field", field.name, field.gm, field.radius, field.max_degree, field.tide_system, arrays)


def outcome_at(field, epoch):
    """The field at ``epoch``, or its refusal: a ValueError that names the epoch."""
    try:
        return static_outcome(field.at(epoch))
    except ValueError as error:
        if not (str(error).startswith("epoch ") or " not at " in str(error)):
            raise
        return ("refused", str(error))


def interval_ends(field):
    """The first starts and ends of the rows' intervals, and a second before each end."""
    rows = field.rows
    ends = np.unique(np.concatenate([rows["start"], rows["end"]]))
    ends = ends[~np.isnat(ends)][:MAX_EPOCHS].astype("datetime64[s]")
    return list(ends) + list(ends - np.timedelta64(1, "s"))


def epochs_and_file(data):
    """The epochs (strings) and the file's bytes of an input after its control bytes."""
    if not data[0] & WITH_EPOCHS:
        return [], data[2:]
    epochs, _, file = data[2:].partition(b"\x00")
    return epochs.decode("utf-8", "replace").splitlines()[:MAX_EPOCHS], file


def test_one_input(data):
    if len(data) < 2:
        return
    field_format, suffix = FORMATS[data[0] & 1]
    compressed = bool(data[0] & 2)
    max_degree = None if data[1] >= 8 else data[1]
    epochs, file = epochs_and_file(data)
    path = FOLDER / ("field" + suffix + (".gz" if compressed else ""))
    path.write_bytes(gzip.compress(file, mtime=0) if compressed else file)
    whole = outcome(lambda: reader.read_field(path, max_degree, field_format), epochs)
    compiled = outcome(lambda: reader._read_compiled(path, max_degree, field_format()), epochs)
    by_rows = outcome(lambda: reader._read_by_rows(path, max_degree, field_format()), epochs)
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
