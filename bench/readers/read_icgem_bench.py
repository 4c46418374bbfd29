"""Time the ICGEM reader on a degree-2190 field, beside pyshtools when it is installed.

    .venv/bin/python bench/readers/read_icgem_bench.py [--repeat N] [--keep FOLDER]

Writes, in a temporary folder, a made-up field of degree and order 2190 (2.4 million gfc
rows with formal errors) in the layout of the published EGM2008 file: coefficients with
16 significant digits, errors with 11, in fixed columns; the same numbers with single
spaces (as hand-made files and many programs write them), with tabs, gzip-compressed, and
as a SHADR table with commas. Then it times, best of N:

- the whole read of each layout, and the read truncated to degree 12 (which stops after
  degree 12);
- the fixed-column file without its degree-1 rows (as some files are written), truncated
  to degree 12: a row for the missing pairs might still follow, so the read goes on to the end;
- the gzip and bzip2 files beside their decompression alone (reading the decompressed
  bytes in 4 MiB blocks): a compressed file is decompressed and parsed in turn, so its read
  takes its decompression plus the parsing;
- the row-by-row reader (the one that words every defect's message), once;
- pyshtools.shio.read_icgem_gfc on the fixed and the single-space files, if pyshtools can
  be imported.

The compiled reader is the installed package's (scripts/install_editable).
Pin it to one core (``taskset -c 3 python ...``); the whole read allocates about 200 MB.
"""

import argparse
import bz2
import gzip
import tempfile
import time
from pathlib import Path

import numpy as np

from kestrine_harmonics import read_icgem, read_shadr
from kestrine_harmonics.io import reader
from kestrine_harmonics.io.icgem import IcgemFormat

DEGREE = 2190
TRUNCATED = 12
HEADER = """EGM2008-like field made up for timing the reader.
begin_of_head
product_type            gravity_field
modelname               TIMING_FIELD
earth_gravity_constant  0.3986004415E+15
radius                  0.63781363E+07
max_degree              {degree}
errors                  formal
norm                    fully_normalized
tide_system             tide_free
key     L    M         C                       S                    sigma C       sigma S
end_of_head
"""


ROW_LAYOUTS = {
    "fixed": "gfc %5d %5d %22.15E %22.15E %17.10E %17.10E\n",
    "single spaces": "gfc %d %d %.15E %.15E %.10E %.10E\n",
    "tabs": "gfc\t%d\t%d\t%.15E\t%.15E\t%.10E\t%.10E\n",
}
SHADR_HEADER = "6.3781363E+03, 3.986004415E+05, 0.0, {degree}, {degree}, 1, 0.0, 0.0\n"
SHADR_ROW = "%5d, %5d, %22.15E, %22.15E, %17.10E, %17.10E\n"


def write_field(path, with_degree_one=True, layout="fixed"):
    """Rows in degree order, values shaped like those of a real field."""
    rng = np.random.default_rng(2190)
    n, m = np.tril_indices(DEGREE + 1)
    keep = (n != 1) | with_degree_one
    n, m = n[keep], m[keep]
    scale = 1e-5 / np.maximum(n, 1) ** 2.0
    C = rng.standard_normal(n.size) * scale
    S = np.where(m == 0, 0.0, rng.standard_normal(n.size) * scale)
    rows = zip(n.tolist(), m.tolist(), C.tolist(), S.tolist(), (np.abs(C) * 1e-3).tolist(), (np.abs(S) * 1e-3).tolist())
    opened = {".gz": gzip.open, ".bz2": bz2.open}.get(path.suffix, open)
    with opened(path, "wt") as stream:
        if layout == "shadr":
            stream.write(SHADR_HEADER.format(degree=DEGREE))
            stream.write("".join(SHADR_ROW % row for row in rows if row[0] >= 1))
        else:
            stream.write(HEADER.format(degree=DEGREE))
            stream.write("".join(ROW_LAYOUTS[layout] % row for row in rows))
    return path


def decompress(path):
    with (bz2.open if path.suffix == ".bz2" else gzip.open)(path, "rb") as stream:
        while stream.read(1 << 22):
            pass


def best_time(function, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--keep", help="write the files here instead of a temporary folder")
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as temporary:
        folder = Path(arguments.keep or temporary)
        folder.mkdir(parents=True, exist_ok=True)
        full, gapped = folder / "degree2190.gfc", folder / "degree2190_no_degree_one.gfc"
        spaced, tabbed = folder / "degree2190_single_spaces.gfc", folder / "degree2190_tabs.gfc"
        compressed, table = folder / "degree2190.gfc.gz", folder / "degree2190.tab"
        bzipped = folder / "degree2190.gfc.bz2"
        write_field(full)
        write_field(gapped, with_degree_one=False)
        write_field(spaced, layout="single spaces")
        write_field(tabbed, layout="tabs")
        write_field(compressed)
        write_field(bzipped)
        write_field(table, layout="shadr")
        print(f"degree-{DEGREE} file: {full.stat().st_size / 1e6:.0f} MB; best of {arguments.repeat} runs")
        repeat = arguments.repeat
        rows = [
            ("read_icgem, fixed columns, whole", best_time(lambda: read_icgem(full), repeat)),
            ("read_icgem, single spaces, whole", best_time(lambda: read_icgem(spaced), repeat)),
            ("read_icgem, tabs, whole", best_time(lambda: read_icgem(tabbed), repeat)),
            ("read_shadr, commas, whole", best_time(lambda: read_shadr(table), repeat)),
            (f"read_icgem, max_degree={TRUNCATED}", best_time(lambda: read_icgem(full, TRUNCATED), repeat)),
            (f"read_icgem, max_degree={TRUNCATED}, no degree-1 rows", best_time(lambda: read_icgem(gapped, TRUNCATED), repeat)),
            ("read_icgem, .gz, whole", best_time(lambda: read_icgem(compressed), repeat)),
            ("gzip decompression alone", best_time(lambda: decompress(compressed), repeat)),
            ("read_icgem, .bz2, whole (once)", best_time(lambda: read_icgem(bzipped), 1)),
            ("bzip2 decompression alone (once)", best_time(lambda: decompress(bzipped), 1)),
            ("row-by-row reader, whole", best_time(lambda: reader._read_by_rows(full, None, IcgemFormat()), 1)),
        ]
        try:
            from pyshtools.shio import read_icgem_gfc
        except ImportError:
            print("pyshtools is not importable: its times are left out")
        else:
            rows += [
                ("pyshtools read_icgem_gfc, whole", best_time(lambda: read_icgem_gfc(str(full)), arguments.repeat)),
                (
                    "pyshtools read_icgem_gfc, single spaces, whole",
                    best_time(lambda: read_icgem_gfc(str(spaced)), arguments.repeat),
                ),
                (
                    f"pyshtools read_icgem_gfc, lmax={TRUNCATED}",
                    best_time(lambda: read_icgem_gfc(str(full), lmax=TRUNCATED), arguments.repeat),
                ),
            ]
        for label, seconds in rows:
            print(f"  {label:<48} {seconds:8.3f} s")


if __name__ == "__main__":
    main()
