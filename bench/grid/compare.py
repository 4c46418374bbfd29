"""GravityField.grid timed beside pyshtools' MakeGravGridDH, GeographicLib's CircularEngine
and the point-wise path on the same Driscoll-Healy grids.

    python bench/grid/compare.py [--build build/gcc] [--core 5] [--degrees 12 70 360]

For each degree L, the n x 2n grid of MakeGravGridDH (n = 2L + 2: latitudes 90 - 180 i / n
from the north pole, longitudes 360 j / 2n) on the reference sphere, in one run:
  - grid: GravityField.grid, the acceleration (Cartesian) and the potential, each alone
    and their sum (MakeGravGridDH makes both in one call), by the route it takes at that
    degree; and the acceleration by each route: numpy's FFT over the compiled order sums
    and the compiled recurrence in longitude (what irregular longitudes get);
  - MakeGravGridDH (pyshtools): the radial, theta and phi components, the magnitude and
    the potential in one call (Fortran, FFT in longitude);
  - CircularEngine (GeographicLib, C++, circular_engine_grid built with the benchmarks):
    one circle per latitude, the potential and the Cartesian gradient at every longitude;
  - the point-wise path (GravityField.acceleration over all positions of the grid; at high
    degree over a sample of latitude rows, scaled to the whole grid and marked so).
Times are the best of a few passes on one pinned core, with ratios to MakeGravGridDH;
the agreement of the values is shown beside: the grid against the point-wise path (max
difference over the largest value), against MakeGravGridDH (its radial, theta, phi
components and potential from the same total field) and against CircularEngine (the
perturbing part, which is what its coefficients hold). A benchmark, not a test: on a
shared machine the figures move by some 10 % from run to run.
"""

import argparse
import os
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np

REPOSITORY = Path(__file__).resolve().parents[2]
# At high degree the point-wise path is timed on every k-th latitude row only.
POINTWISE_SAMPLE_ROWS = 24


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(REPOSITORY / "build" / "gcc"), help="build tree (default build/gcc)")
    parser.add_argument("--core", type=int, default=5, help="the core for the figures (default 5)")
    parser.add_argument("--degrees", type=int, nargs="+", default=[12, 70, 360], help="degrees (default 12 70 360)")
    parser.add_argument("--repeats", type=int, default=3, help="passes per figure; the best counts (default 3)")
    return parser.parse_args()


def best_seconds(function, repeats):
    best, result = float("inf"), None
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    return best, result


def kaula_field(degree, seed):
    """Coefficients of the size of the Earth's (1e-5 / n^2) with its C20, lower triangle."""
    from kestrine_harmonics import GravityField

    rng = np.random.default_rng(seed)
    n = np.arange(degree + 1)[:, None]
    C, S = np.tril(rng.normal(size=(2, degree + 1, degree + 1)) * 1e-5 / np.maximum(n, 1) ** 2)
    C[:2], S[:2], S[:, 0] = 0.0, 0.0, 0.0
    C[2, 0] = -4.84165e-4
    return GravityField("kaula", 3.986004415e14, 6378136.3, degree, "none", C, S)


def relative(a, b):
    return float(np.max(np.abs(a - b)) / np.max(np.abs(b)))


def spherical_components(acceleration, latitudes, longitudes):
    """Radial, theta (colatitude, southward) and phi (eastward) components of Cartesian
    vectors on the grid."""
    from kestrine_harmonics.grid import _sin_cos_degrees

    t, u = (v[:, None] for v in _sin_cos_degrees(latitudes))
    sl, cl = (v[None, :] for v in _sin_cos_degrees(longitudes))
    ax, ay, az = np.moveaxis(acceleration, -1, 0)
    radial = u * (cl * ax + sl * ay) + t * az
    theta = t * (cl * ax + sl * ay) - u * az
    return radial, theta, cl * ay - sl * ax


def pyshtools_grid(field, degree, repeats):
    import pyshtools

    cilm = np.stack([field.C[: degree + 1, : degree + 1], field.S[: degree + 1, : degree + 1]]).copy()
    cilm[0, 0, 0] = 1.0  # the central term, as the grid's total=True has it

    def run():
        return pyshtools.gravmag.MakeGravGridDH(cilm, field.gm, field.radius, a=field.radius, f=0.0, lmax=degree, sampling=2)

    return best_seconds(run, repeats)


def circular_engine(build, field, degree, latitudes, longitudes, repeats):
    """Seconds per grid of CircularEngine, and its potential and gradient (SI, perturbing)."""
    with tempfile.TemporaryDirectory() as folder:
        source, results = Path(folder) / "in", Path(folder) / "out"
        with open(source, "wb") as stream:
            np.array([degree, degree, len(latitudes), len(longitudes)], dtype=np.int32).tofile(stream)
            for A in (field.C[: degree + 1, : degree + 1], field.S[: degree + 1, : degree + 1]):
                np.ascontiguousarray(A, dtype=float).tofile(stream)
            np.array([1.0]).tofile(stream)
            np.ascontiguousarray(latitudes, dtype=float).tofile(stream)
            np.ascontiguousarray(longitudes, dtype=float).tofile(stream)
        program = Path(build) / "bench" / "grid" / "circular_engine_grid"
        output = subprocess.run(
            [str(program), str(source), str(results), str(repeats)], capture_output=True, text=True, check=True
        )
        values = np.fromfile(results).reshape(len(latitudes), len(longitudes), 4)
    return float(output.stdout), field.gm / field.radius * values[..., 0], field.gm / field.radius**2 * values[..., 1:]


def route_grid(field, quantity, latitudes, longitudes, fft):
    """GravityField.grid with the FFT over orders (fft=True) or the compiled recurrence in
    longitude, whatever the degree."""
    import kestrine_harmonics.grid as grid_module

    default, grid_module.fourier_route = grid_module.fourier_route, lambda *grid: fft
    try:
        return field.grid(latitudes, longitudes, field.radius, quantity)
    finally:
        grid_module.fourier_route = default


def pointwise(field, latitudes, longitudes, repeats):
    """Seconds of field.acceleration over the grid (from a sample of rows at high degree),
    the rows used and their accelerations."""
    from kestrine_harmonics.grid import _sin_cos_degrees

    rows = np.arange(len(latitudes))
    if field.max_degree > 100:
        rows = rows[::POINTWISE_SAMPLE_ROWS]
        repeats = 1
    t, u = _sin_cos_degrees(latitudes[rows])
    sl, cl = _sin_cos_degrees(longitudes)
    z = np.broadcast_to(t[:, None], (len(rows), len(longitudes)))
    x = field.radius * np.stack([u[:, None] * cl, u[:, None] * sl, z], axis=-1).reshape(-1, 3)
    seconds, a = best_seconds(lambda: field.acceleration(x), repeats)
    return seconds * len(latitudes) / len(rows), rows, a.reshape(len(rows), len(longitudes), 3)


def degree_figures(arguments, degree):
    import kestrine_harmonics.grid as grid_module
    from kestrine_harmonics import bundled_egm96

    field = bundled_egm96() if degree == 12 else kaula_field(degree, degree)
    n = 2 * degree + 2
    latitudes, longitudes = 90.0 - 180.0 * np.arange(n) / n, 360.0 * np.arange(2 * n) / (2 * n)
    # Small grids take a millisecond or less: more passes there, one at degree 300 and up.
    repeats = 10 * arguments.repeats if degree < 100 else arguments.repeats if degree < 300 else 1
    grid = lambda quantity, total=True: field.grid(latitudes, longitudes, field.radius, quantity, total=total)
    grid("potential")  # builds the compiled model, which later calls reuse
    grid("acceleration")
    t_acc, acc = best_seconds(lambda: grid("acceleration"), repeats)
    t_pot, pot = best_seconds(lambda: grid("potential"), repeats)
    t_fft, fft = best_seconds(lambda: route_grid(field, "acceleration", latitudes, longitudes, True), repeats)
    t_rec, rec = best_seconds(lambda: route_grid(field, "acceleration", latitudes, longitudes, False), repeats)
    t_sh, (rad, theta, phi, _, sh_pot) = pyshtools_grid(field, degree, repeats)
    t_ce, ce_pot, ce_acc = circular_engine(arguments.build, field, degree, latitudes, longitudes, repeats)
    t_pw, rows, pw_acc = pointwise(field, latitudes, longitudes, arguments.repeats)

    print(f"\n{field.name} to degree {degree}: Driscoll-Healy {n} x {2 * n} grid, one core")
    ratio = lambda seconds: f"{seconds:9.4f} s  {seconds / t_sh:7.2f}x MakeGravGridDH"
    fourier = grid_module.fourier_route("acceleration", len(latitudes), degree, len(longitudes), 1)
    route = "FFT over orders" if fourier else "recurrence in lambda"
    print(f"  grid acceleration ({route + ')':22s}  {ratio(t_acc)}")
    print(f"  grid potential ({route + ')':25s}  {ratio(t_pot)}")
    print(f"  grid acceleration + potential              {ratio(t_acc + t_pot)}")
    print(f"  grid acceleration, FFT over orders         {ratio(t_fft)}")
    print(f"  grid acceleration, recurrence in lambda    {ratio(t_rec)}")
    print(f"  MakeGravGridDH (components + potential)    {ratio(t_sh)}")
    print(f"  CircularEngine (potential + gradient)      {ratio(t_ce)}   grid a+U / it {(t_acc + t_pot) / t_ce:6.3f}x")
    sampled = "" if len(rows) == n else f" (from {len(rows)} of {n} rows)"
    print(f"  point-wise field.acceleration              {ratio(t_pw)}   grid a / it {t_acc / t_pw:8.5f}x{sampled}")

    mine = spherical_components(acc, latitudes, longitudes)
    print("  agreement (max difference / largest value):")
    print(f"    grid / point-wise acceleration           {relative(acc[rows], pw_acc):.2e}")
    print(f"    recurrence / FFT acceleration            {relative(rec, fft):.2e}")
    # Row 0 is the north pole, where theta and phi depend on the convention for the
    # direction of longitude there; the other rows compare.
    components = max(relative(a[1:], b[1:]) for a, b in zip(mine, (rad, theta, phi)))
    print(f"    grid / MakeGravGridDH r, theta, phi      {components:.2e}  (off the pole)")
    print(f"    grid / MakeGravGridDH potential          {relative(pot, sh_pot):.2e}")
    print(f"    grid / CircularEngine a (perturbing)     {relative(grid('acceleration', False), ce_acc):.2e}")
    print(f"    grid / CircularEngine U (perturbing)     {relative(grid('potential', False), ce_pot):.2e}")


def main():
    arguments = parse_arguments()
    # Pinned here (as taskset -c CORE would), so that every engine runs on one core; the
    # C++ peer inherits the pinning.
    os.sched_setaffinity(0, {arguments.core})
    print("Shared machine: other engineers may be building; figures move by some 10 %.")
    for degree in arguments.degrees:
        degree_figures(arguments, degree)


if __name__ == "__main__":
    main()
