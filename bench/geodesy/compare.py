"""The geodetic quantities of a field at scattered points, timed beside GeographicLib's
GravityModel at the same points.

    python bench/geodesy/compare.py [--core 5] [--degrees 150 360] [--points 20000]

For each degree (150: the bundled EGM2008; others: a field of the Earth's coefficient sizes,
1e-5 / n^2), the field written in GeographicLib's gravity-model format and
geographiclib_points.cpp (built here with g++) time Gravity (W and g), Disturbance (T and its
gradient), GeoidHeight and SphericalAnomaly at random geodetic points up to 10 km; beside
them GravityField.gravity_vector, gravity_disturbance_vector, geoid_height and
gravity_anomaly over the same points in one call each. Times per point are the best of a
few passes on one pinned core, with the ratio to GeographicLib's. A benchmark, not a test:
on a shared machine the figures move by some 10 % from run to run.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

REPOSITORY = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPOSITORY / "tests" / "peers"))
import geographiclib_model  # noqa: E402

# GeographicLib's name of each quantity, and the field's method that gives it.
QUANTITIES = {
    "gravity": "gravity_vector",
    "disturbance": "gravity_disturbance_vector",
    "geoid_height": "geoid_height",
    "spherical_anomaly": "gravity_anomaly",
}


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--core", type=int, default=5, help="the core for the figures (default 5)")
    parser.add_argument("--degrees", type=int, nargs="+", default=[150, 360], help="degrees (default 150 360)")
    parser.add_argument("--points", type=int, default=20000, help="points (default 20000)")
    parser.add_argument("--repeats", type=int, default=3, help="passes per figure; the best counts (default 3)")
    return parser.parse_args()


def kaula_field(degree, seed=1):
    """Coefficients of the size of the Earth's (1e-5 / n^2) with its C20, lower triangle."""
    from kestrine_harmonics import GravityField

    rng = np.random.default_rng(seed)
    n = np.arange(degree + 1)[:, None]
    C, S = np.tril(rng.normal(size=(2, degree + 1, degree + 1)) * 1e-5 / np.maximum(n, 1) ** 2)
    C[:2], S[:2], S[:, 0] = 0.0, 0.0, 0.0
    C[2, 0] = -4.84165e-4
    return GravityField("kaula", 3.986004415e14, 6378136.3, degree, "tide_free", C, S)


def best_nanoseconds_per_point(function, points, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best / points * 1e9


def main():
    arguments = parse_arguments()
    why = geographiclib_model.missing()
    if why:
        sys.exit(f"GeographicLib cannot be built: {why}")
    # Pinned here (as taskset -c CORE would), so that both run on one core.
    os.sched_setaffinity(0, {arguments.core})
    import kestrine_harmonics as kh
    from kestrine_harmonics.geodesy import WGS84

    rng = np.random.default_rng(2027)
    latitude = np.degrees(np.arcsin(rng.uniform(-1.0, 1.0, arguments.points)))
    longitude = rng.uniform(-180.0, 180.0, arguments.points)
    height = rng.uniform(0.0, 1e4, arguments.points)
    with tempfile.TemporaryDirectory() as folder:
        program = geographiclib_model.compiled(Path(__file__).with_name("geographiclib_points.cpp"), folder)
        print(f"{arguments.points} points, ns per point, best of {arguments.repeats}; ratio = ours / GeographicLib's")
        print(f"{'degree':>6} {'quantity':>18} {'ours':>10} {'GeographicLib':>14} {'ratio':>7}")
        for degree in arguments.degrees:
            field = kh.bundled_egm2008() if degree == 150 else kaula_field(degree)
            name = f"degree{degree}"
            geographiclib_model.write_gravity_model(field, WGS84, folder, name)
            output = subprocess.run(
                [str(program), folder, name, str(arguments.repeats)],
                input=geographiclib_model.point_lines(latitude, longitude, height),
                capture_output=True,
                text=True,
                check=True,
            ).stdout
            theirs = {key: float(value) for key, value in (line.split() for line in output.splitlines())}
            for quantity, method in QUANTITIES.items():
                where = (latitude, longitude) if method == "geoid_height" else (latitude, longitude, height)
                getattr(field, method)(*where)  # builds the cached models first
                ours = best_nanoseconds_per_point(lambda: getattr(field, method)(*where), arguments.points, arguments.repeats)
                print(f"{degree:>6} {quantity:>18} {ours:>10.0f} {theirs[quantity]:>14.0f} {ours / theirs[quantity]:>7.2f}")


if __name__ == "__main__":
    main()
