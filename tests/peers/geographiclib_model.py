"""A gravity field in GeographicLib's gravity-model format, and GeographicLib's programs
of this folder compiled, for the tests and the benchmarks that use GeographicLib as a peer.

The format: the text file NAME.egm (the first line ``EGMF-1``, then keys and values: the
model's radius and GM, the reference ellipsoid's a, GM, flattening and angular velocity, and
the ID of the coefficients) and the binary NAME.egm.cof: the 8-byte ID, then the degree N
and order M as little-endian 32-bit integers and the fully normalised C_nm and S_nm as
little-endian doubles, order by order (C for m = 0..M, S for m = 1..M, n = m..N each), then
the correction set, here empty (N = M = -1).
"""

import shutil
import struct
import subprocess
from pathlib import Path

import numpy as np

HEADERS = Path("/usr/include/GeographicLib/GravityModel.hpp")
MODEL_ID = "KHMODEL1"


def write_gravity_model(field, ellipsoid, folder, name):
    """``field`` as GeographicLib's gravity model ``name`` in ``folder``, referred to
    ``ellipsoid``; C00 is left zero (GeographicLib adds GM / r itself), degree 1 too (the
    package leaves it out)."""
    folder = Path(folder)
    degree = field.max_degree
    C, S = field.C.copy(), field.S.copy()
    C[:2], S[:2] = 0.0, 0.0
    (folder / f"{name}.egm").write_text(
        "EGMF-1\n"
        f"Name {name}\n"
        f"Description {field.name} to degree {degree}\n"
        f"ModelRadius {field.radius!r}\n"
        f"ModelMass {field.gm!r}\n"
        f"AngularVelocity {ellipsoid.omega!r}\n"
        f"ReferenceRadius {ellipsoid.a!r}\n"
        f"ReferenceMass {ellipsoid.gm!r}\n"
        f"Flattening {ellipsoid.f!r}\n"
        "HeightOffset 0\n"
        f"ID {MODEL_ID}\n",
        encoding="ascii",
    )
    with open(folder / f"{name}.egm.cof", "wb") as out:
        out.write(MODEL_ID.encode("ascii"))
        out.write(struct.pack("<2i", degree, degree))
        out.write(np.concatenate([C[m:, m] for m in range(degree + 1)]).astype("<f8").tobytes())
        out.write(np.concatenate([S[m:, m] for m in range(1, degree + 1)]).astype("<f8").tobytes())
        out.write(struct.pack("<2i", -1, -1))


def missing():
    """Why GeographicLib's programs cannot be built here, or None."""
    if shutil.which("g++") is None:
        return "g++ is not installed"
    if not HEADERS.is_file():
        return "GeographicLib's headers are not installed (scripts/setup installs libgeographiclib-dev)"
    return None


def compiled(source, folder):
    """The program of ``source`` built with g++ into ``folder`` (optimised, without
    contraction of a * b + c, as the project's code), its path."""
    program = Path(folder) / Path(source).stem
    command = ["g++", "-O2", "-std=c++17", "-ffp-contract=off", "-o", str(program), str(source), "-lGeographicLib"]
    subprocess.run(command, check=True, capture_output=True)
    return program


def point_lines(latitude, longitude, height):
    """The points as the programs read them: one "latitude longitude height" per line."""
    return "".join(f"{float(a)!r} {float(b)!r} {float(c)!r}\n" for a, b, c in zip(latitude, longitude, height))
