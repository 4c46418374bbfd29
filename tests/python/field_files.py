"""Writers of small ICGEM and SHADR files for the reader tests, in fixed or free columns."""

import bz2
import gzip
import zipfile
from decimal import Decimal

import numpy as np

# (format of the key and the two integers, format of a number) per layout. "fixed" is what
# programs write (every row the same length and shape); "free" has rows of varying length.
ICGEM_LAYOUTS = {
    "fixed": ("gfc {n:5d} {m:5d}", " {v:22.15E}"),
    "fixed_fortran": ("gfc{n:5d}{m:5d}", " {v:22.15E}"),
    "free": ("gfc {n} {m}", " {v!r}"),
}


def as_written(array, layout):
    """The values of ``array`` as a file in ``layout`` gives them back."""
    number = ICGEM_LAYOUTS[layout][1]
    return np.array([[float(number.format(v=float(v))) for v in row] for row in np.asarray(array)])


def random_field(degree, seed=0, zero_degree_one=False):
    """C, S (and sigmas) of a made-up field: the shape of a real one, no physics."""
    rng = np.random.default_rng(seed)
    n, m = np.indices((degree + 1, degree + 1))
    scale = 1e-5 / np.maximum(n, 1) ** 2
    C, S = (np.where(m <= n, rng.standard_normal(n.shape) * scale, 0.0) for _ in range(2))
    S[:, 0] = 0.0
    C[0, 0] = 1.0  # the central term, which a SHADR table does not list
    if zero_degree_one:
        C[1], S[1] = 0.0, 0.0
    sigma_C, sigma_S = np.abs(C) * 1e-3, np.abs(S) * 1e-3
    sigma_C[0, 0] = 0.0
    return C, S, sigma_C, sigma_S


def pairs(degree, by="degree", skip_degree_one=False):
    """The (n, m) of a field in degree order (n-major) or in order of orders (m-major)."""
    listed = [(n, m) for n in range(degree + 1) for m in range(n + 1) if not (skip_degree_one and n == 1)]
    return sorted(listed, key=(lambda p: (p[1], p[0])) if by == "order" else None)


def icgem_text(C, S, sigmas=None, layout="fixed", order=None, header_lines=(), norm=None, newline="\n"):
    """An ICGEM file of the given coefficients; ``order`` lists the (n, m) to write, in order."""
    degree = len(C) - 1
    key, number = ICGEM_LAYOUTS[layout]
    lines = ["made by the reader tests", "begin_of_head", "product_type gravity_field", "modelname TEST",
             "earth_gravity_constant 3.986004415E+14", "radius 6378136.3", f"max_degree {degree}",
             f"errors {'formal' if sigmas else 'no'}", *header_lines]
    if norm:
        lines.append(f"norm {norm}")
    lines.append("end_of_head")
    for n, m in order or pairs(degree):
        values = [C[n, m], S[n, m]] + ([sigmas[0][n, m], sigmas[1][n, m]] if sigmas else [])
        lines.append(key.format(n=n, m=m) + "".join(number.format(v=float(v)) for v in values))
    return newline.join(lines) + newline


def shadr_text(gm, radius, C, S, sigma_C, sigma_S, separator=", ", state=1, first_degree=1, order=None):
    """A SHADR table; GM and radius given in SI and written in km, exactly."""
    degree = len(C) - 1
    km = [Decimal(repr(float(radius))) / 10**3, Decimal(repr(float(gm))) / 10**9]
    header = [f"{km[0]:.16E}", f"{km[1]:.16E}", "0.0000000000000000E+00", f"{degree:5d}", f"{degree:5d}",
              f"{state:5d}", "0.0000000000000000E+00", "0.0000000000000000E+00"]
    lines = [separator.join(header)]
    for n, m in order or [p for p in pairs(degree) if p[0] >= first_degree]:
        values = (C[n, m], S[n, m], sigma_C[n, m], sigma_S[n, m])
        lines.append(separator.join([f"{n:5d}", f"{m:5d}"] + [f"{float(v):24.16E}" for v in values]))
    return "\n".join(lines) + "\n"


def write(path, text, compression=None):
    """Write ``text`` to ``path``, compressed as its suffix says when ``compression`` is set."""
    data = text.encode()
    if compression == "gz":
        path.write_bytes(gzip.compress(data))
    elif compression == "bz2":
        path.write_bytes(bz2.compress(data))
    elif compression == "zip":
        with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("field.gfc", data)
    else:
        path.write_bytes(data)
    return path
