"""Time the ICGEM reader on a degree-2190 field, beside pyshtools when it is installed.

    python bench/readers/read_icgem_bench.py [--repeat N] [--keep FOLDER]

Writes, in a temporary folder, a made-up field of degree and order 2190 (2.4 million gfc
rows with formal errors) in the layout of the published EGM2008 file: coefficients with
16 significant digits, errors with 11, in fixed columns. Then it times, best of N:

- the whole read, and the read truncated to degree 12 (which stops after degree 12);
- the same file without its degree-1 rows (as some files are written), truncated to
  degree 12: a row for the missing pairs might still follow, so the read goes on to the end;
- the row-by-row reader (the one that also reports every defect's line), once;
- pyshtools.shio.read_icgem_gfc, whole and with lmax=12, if pyshtools can be imported.

Pin it to one core (``taskset -c 3 python ...``); the whole read allocates about 200 MB.
"""

import argparse
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))

from kestrine_harmonics import read_icgem  # noqa: E402
from kestrine_harmonics.io import reader  # noqa: E402
from kestrine_harmonics.io.icgem import IcgemFormat  # noqa: E402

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


def write_field(path, with_degree_one=True):
    """Rows in degree order, values shaped like those of a real field."""
    rng = np.random.default_rng(2190)
    n, m = np.tril_indices(DEGREE + 1)
    keep = (n != 1) | with_degree_one
    n, m = n[keep], m[keep]
    scale = 1e-5 / np.maximum(n, 1) ** 2.0
    C = rng.standard_normal(n.size) * scale
    S = np.where(m == 0, 0.0, rng.standard_normal(n.size) * scale)
    rows = zip(n.tolist(), m.tolist(), C.tolist(), S.tolist(), (np.abs(C) * 1e-3).tolist(), (np.abs(S) * 1e-3).tolist())
    with open(path, "w") as stream:
        stream.write(HEADER.format(degree=DEGREE))
        stream.write("".join("gfc %5d %5d %22.15E %22.15E %17.10E %17.10E\n" % row for row in rows))
    return path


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
        write_field(full)
        write_field(gapped, with_degree_one=False)
        print(f"degree-{DEGREE} file: {full.stat().st_size / 1e6:.0f} MB; best of {arguments.repeat} runs")
        rows = [
            ("read_icgem, whole", best_time(lambda: read_icgem(full), arguments.repeat)),
            (f"read_icgem, max_degree={TRUNCATED}", best_time(lambda: read_icgem(full, TRUNCATED), arguments.repeat)),
            (f"read_icgem, max_degree={TRUNCATED}, no degree-1 rows",
             best_time(lambda: read_icgem(gapped, TRUNCATED), arguments.repeat)),
            ("row-by-row reader, whole", best_time(lambda: reader._read_by_rows(full, None, IcgemFormat()), 1)),
        ]
        try:
            from pyshtools.shio import read_icgem_gfc
        except ImportError:
            print("pyshtools is not importable: its times are left out")
        else:
            rows += [
                ("pyshtools read_icgem_gfc, whole", best_time(lambda: read_icgem_gfc(str(full)), arguments.repeat)),
                (f"pyshtools read_icgem_gfc, lmax={TRUNCATED}",
                 best_time(lambda: read_icgem_gfc(str(full), lmax=TRUNCATED), arguments.repeat)),
            ]
        for label, seconds in rows:
            print(f"  {label:<48} {seconds:8.3f} s")


if __name__ == "__main__":
    main()
