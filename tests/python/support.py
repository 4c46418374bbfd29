"""What the Python tests share: bit patterns, made-up and hand-computed fields, positions,
the hand formulas of the J2 term, writers of small field files, the documentation's examples, the
repository's scripts as modules, and how to start a child interpreter that sees the
stand-in toolkit.

The build tree (KESTRINE_BUILD_DIR, default build/gcc, as scripts/test builds it) holds the
stand-in toolkit's package in site/ (as an installed distribution), the same package built
for another binding ABI in site-abi-mismatch/, the toolkit module in module/ and the heap
interposer in preload/. The package kestrine_harmonics itself is imported as installed
(scripts/test installs it editable into each environment). Interpreters other than
CPython 3.10 have neither the toolkit nor its module; their tests skip (TOOLKIT_PYTHON
false, TOOLKIT_ABSENT the reason).
"""

import bz2
import gzip
import importlib.util
import json
import math
import os
import re
import subprocess
import sys
import textwrap
import zipfile
from decimal import Decimal
from pathlib import Path

import numpy as np

from kestrine_harmonics import GravityField

REPOSITORY = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("KESTRINE_BUILD_DIR", REPOSITORY / "build" / "gcc")).resolve()
MODULE_DIR = BUILD_DIR / "module"
TOOLKIT_SITE = BUILD_DIR / "site"
MISMATCHED_TOOLKIT_SITE = BUILD_DIR / "site-abi-mismatch"
SCRIPTS = Path(__file__).resolve().parent / "scripts"
TOOLKIT_PYTHON = sys.version_info[:2] == (3, 10)
TOOLKIT_ABSENT = (
    f"the toolkit and kestrine_harmonics_native are built for CPython 3.10 only; this is"
    f" {sys.version_info.major}.{sys.version_info.minor}"
)


def bits(array):
    """The bit patterns of ``array`` as float64, for comparisons to the last bit."""
    return np.ascontiguousarray(array, dtype=np.float64).view(np.uint64)


def child_environment(**extra):
    """This environment for a child interpreter, with the stand-in toolkit on its path
    (a real installation has the toolkit installed), and ``extra`` variables."""
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    environment["PYTHONPATH"] = str(TOOLKIT_SITE)
    environment.update(extra)
    return environment


def run_python(*arguments, folder=None, timeout=120, environment=None):
    """A child interpreter (this one) run with ``arguments`` in ``folder``, its output
    captured as text; its environment is :func:`child_environment`'s unless given."""
    return subprocess.run(
        [sys.executable, *arguments],
        cwd=folder,
        env=child_environment() if environment is None else environment,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def run_isolated(script, path, interpreter=sys.executable):
    """Runs `script` in a fresh interpreter that sees the standard library and `path` only:
    no site-packages, hence no numpy and no installed distribution but those in `path`.
    The script prints one JSON value, which is returned."""
    prelude = f"import sys\nsys.path[:0] = {[str(folder) for folder in path]!r}\n"
    completed = subprocess.run(
        [str(interpreter), "-I", "-S", "-c", prelude + textwrap.dedent(script)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)


def documented_example(page, heading):
    """The one Python code block of the section ``heading`` (up to the next section) of the
    documentation's ``page`` (a path in docs/), as written."""
    text = (REPOSITORY / "docs" / page).read_text(encoding="utf-8")
    start = text.index(f"\n{heading}\n")
    end = text.find("\n## ", start + 1)
    section = text[start : len(text) if end < 0 else end]
    (code,) = re.findall(r"^```python\n(.*?)^```", section, flags=re.MULTILINE | re.DOTALL)
    return code


def load_script(relative_path):
    """The script at ``relative_path`` in the repository (an example, a benchmark's
    helper) imported as a module by its file name, without touching sys.path."""
    path = REPOSITORY / relative_path
    found = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(found)
    sys.modules[path.stem] = module
    found.loader.exec_module(module)
    return module


GM = 3.986004415e14  # m^3/s^2
RADIUS = 6378136.3  # m
C20 = -0.484165371736e-03
J2 = -math.sqrt(5.0) * C20

POSITIONS = [  # metres
    (7.0e6, 0.0, 0.0),
    (0.0, 0.0, 6.8e6),
    (4.1e6, -3.3e6, 4.5e6),
    (-5.0e6, 2.0e6, -3.9e6),
]
MULTIPLIER = np.array([0.3, -1.7, 2.2])


class J2OnlyFunction:
    """The degree-2 zonal term alone, in field units (GM = 1, R = 1).

    U = mu (3 z^2 r^-5 - r^-3) with mu = sqrt(5) C20 / 2, so
    dU/dx_i     = mu (6 z delta_iz r^-5 + 3 x_i r^-5 - 15 z^2 x_i r^-7),
    d2U/dx_i dx_j = mu (6 delta_iz delta_jz r^-5 + 3 delta_ij r^-5
                        - 30 z (delta_iz x_j + delta_jz x_i) r^-7 - 15 z^2 delta_ij r^-7
                        - 15 x_i x_j r^-7 + 105 z^2 x_i x_j r^-9).
    The adjoint Hessian is the complex-step derivative of l^T J, exact to rounding.
    Like the toolkit function, it refuses a zero or non-finite radius.
    """

    def __init__(self, c20):
        self.mu = math.sqrt(5.0) * c20 / 2.0

    def compute(self, x):
        x, z, r = self._coordinates(x)
        unit_z = np.array([0.0, 0.0, 1.0])
        return self.mu * (6 * z * unit_z * r**-5 + 3 * x * r**-5 - 15 * z**2 * x * r**-7)

    def compute_lanes(self, lanes):
        assert lanes.shape == (4, 3), "the toolkit's four-lane form takes exactly four rows"
        return np.array([self.compute(lane) for lane in lanes])

    def jacobian(self, x):
        x, z, r = self._coordinates(x)
        unit_z = np.array([0.0, 0.0, 1.0])
        identity = np.eye(3)
        outer_xz = np.outer(unit_z, x) + np.outer(x, unit_z)
        return self.mu * (
            6 * np.outer(unit_z, unit_z) * r**-5
            + 3 * identity * r**-5
            - 30 * z * outer_xz * r**-7
            - 15 * z**2 * identity * r**-7
            - 15 * np.outer(x, x) * r**-7
            + 105 * z**2 * np.outer(x, x) * r**-9
        )

    def adjointgradient(self, x, multiplier):
        return multiplier @ self.jacobian(x)

    def adjointhessian(self, x, multiplier):
        step = 1e-30
        columns = [
            (multiplier @ self.jacobian(np.asarray(x, dtype=complex) + 1j * step * unit)).imag / step for unit in np.eye(3)
        ]
        return np.column_stack(columns)

    @staticmethod
    def _coordinates(x):
        x = np.asarray(x)
        r2 = np.sum(x * x)
        if r2 == 0 or not np.isfinite(r2):
            raise ValueError("Non-finite or zero harmonic radius")
        return x, x[2], np.sqrt(r2)


def hand_j2_acceleration(position):
    """The textbook J2 acceleration in m/s^2:
    a = -3/2 J2 GM R^2 / r^5 (x (1 - 5 z^2/r^2), y (1 - 5 z^2/r^2), z (3 - 5 z^2/r^2))."""
    x, y, z = position
    r = np.sqrt(x * x + y * y + z * z)
    k = -1.5 * J2 * GM * RADIUS**2 / r**5
    q = z * z / (r * r)
    return k * np.array([x * (1 - 5 * q), y * (1 - 5 * q), z * (3 - 5 * q)])


def hand_j2_jacobian(position):
    """Complex-step derivative of the hand formula, exact to rounding, in 1/s^2."""
    step = 1e-20
    position = np.asarray(position, dtype=complex)
    columns = [hand_j2_acceleration(position + 1j * step * unit).imag / step for unit in np.eye(3)]
    return np.column_stack(columns)


def hand_j2_adjoint_hessian(position, multiplier):
    """Central difference of l^T J along each axis, in 1/(m s^2)."""
    step = 1e-5 * np.linalg.norm(position)
    columns = [
        multiplier @ (hand_j2_jacobian(position + offset) - hand_j2_jacobian(position - offset)) / (2 * step)
        for offset in step * np.eye(3)
    ]
    return np.column_stack(columns)


def j2_field():
    """EGM96's GM, radius and C20 alone, as a field of degree 2."""
    C = np.zeros((3, 3))
    C[2, 0] = C20
    return GravityField("J2 only", GM, RADIUS, 2, "unknown", C, np.zeros((3, 3)))


def random_gravity_field(degree, seed):
    """A made-up field of Earth's GM and radius with coefficients up to 1e-6."""
    rng = np.random.default_rng(seed)
    C, S = rng.uniform(-1e-6, 1e-6, (2, degree + 1, degree + 1))
    C, S = np.tril(C), np.tril(S)
    S[:, 0] = 0.0
    return GravityField("random", GM, RADIUS, degree, "unknown", C, S)


def random_coefficients(degree, seed):
    """C, S in field units, falling as 1/n^2, for the kernel alone."""
    rng = np.random.default_rng(seed)
    C, S = rng.uniform(-1.0, 1.0, (2, degree + 1, degree + 1)) / np.arange(1, degree + 2)[:, None] ** 2
    return C, S


def random_positions(count, seed, radius=1.0):
    """Positions uniform in direction at 1.05 to 3 times ``radius`` (1: field units)."""
    rng = np.random.default_rng(seed)
    directions = rng.normal(size=(count, 3))
    radii = rng.uniform(1.05, 3.0, count)
    return directions / np.linalg.norm(directions, axis=1)[:, None] * radii[:, None] * radius


# Writers of small ICGEM and SHADR files for the reader tests, in fixed or free columns.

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


def made_up_coefficients(degree, seed=0, zero_degree_one=False):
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
    lines = [
        "made by the reader tests",
        "begin_of_head",
        "product_type gravity_field",
        "modelname TEST",
        "earth_gravity_constant 3.986004415E+14",
        "radius 6378136.3",
        f"max_degree {degree}",
        f"errors {'formal' if sigmas else 'no'}",
        *header_lines,
    ]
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
    header = [
        f"{km[0]:.16E}",
        f"{km[1]:.16E}",
        "0.0000000000000000E+00",
        f"{degree:5d}",
        f"{degree:5d}",
        f"{state:5d}",
        "0.0000000000000000E+00",
        "0.0000000000000000E+00",
    ]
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
