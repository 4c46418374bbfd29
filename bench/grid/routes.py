"""The cost model of kestrine_harmonics.grid's two routes over orders, fitted from timings.

    python bench/grid/routes.py [--core 5] [--repeats 5]

For regular longitudes the grid sums over orders either by the compiled recurrence in
longitude or by numpy's FFT over the compiled order sums. This times both on one pinned
core over grids of degree 8 to 360 and 8 to 1444 longitudes, takes away the order sums
(the same for both), and fits by non-negative least squares, per quantity,

    recurrence:  r nlat (order + 1) nlon
    FFT:         f0 + nlat (f1 (order + 1) + f2 nlon log2(2 nlon))

then prints the constants to put in grid.py (RECURRENCE, FFT_FIXED, FFT_ORDERS,
FFT_LONGITUDES), each grid's measured and modelled times and whether the model picks the
faster route there. A benchmark, not a test: on a shared machine the figures move by some
10 % from run to run.
"""

import argparse
import math
import os
import time

import numpy as np
from scipy.optimize import nnls

DEGREES = (8, 20, 40, 70, 120, 200, 360)
LONGITUDES = (8, 16, 32, 64, 128, 256, 512, 1444)
LATITUDES = 24


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--core", type=int, default=5, help="the core for the figures (default 5)")
    parser.add_argument("--repeats", type=int, default=5, help="passes per figure; the best counts (default 5)")
    return parser.parse_args()


def best_seconds(function, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def kaula_field(degree):
    from kestrine_harmonics import GravityField

    rng = np.random.default_rng(degree)
    n = np.arange(degree + 1)[:, None]
    C, S = np.tril(rng.normal(size=(2, degree + 1, degree + 1)) * 1e-5 / np.maximum(n, 1) ** 2)
    C[:2], S[:2], S[:, 0] = 0.0, 0.0, 0.0
    return GravityField("kaula", 3.986004415e14, 6378136.3, degree, "none", C, S)


def route_seconds(field, quantity, nlon, repeats):
    """Seconds of the order sums, of the recurrence route and of the FFT route (each whole)."""
    from kestrine_harmonics import _kernel
    from kestrine_harmonics import grid as grid_module
    from kestrine_harmonics.evaluation import compiled_model

    degree = field.max_degree
    sin_lat, cos_lat = grid_module._sin_cos_degrees(np.linspace(-85.0, 85.0, LATITUDES))
    lon = 360.0 * np.arange(nlon) / nlon
    sin_lon, cos_lon = grid_module._sin_cos_degrees(lon)
    model = compiled_model(field, degree, degree)

    def sums():
        return _kernel.grid_order_sums(model, quantity, sin_lat, cos_lat, 1.0)

    def fourier():
        longitude_sums = grid_module._fourier_synthesis(sums(), lon[0], nlon)
        return _kernel.grid_assemble(quantity, sin_lat, cos_lat, 1.0, cos_lon, sin_lon, longitude_sums)

    def recurrence():
        return _kernel.grid(model, quantity, sin_lat, cos_lat, 1.0, cos_lon, sin_lon)

    return best_seconds(sums, repeats), best_seconds(recurrence, repeats), best_seconds(fourier, repeats)


def fit(rows):
    """The constants of the two routes from rows (nlat, order, nlon, sums, recurrence, FFT)."""
    rows = np.array(rows)
    nlat, order, nlon, sums, recurrence, fourier = rows.T
    recurrence_terms = (nlat * (order + 1) * nlon)[:, None]
    (r,), _ = nnls(recurrence_terms, np.maximum(recurrence - sums, 0.0))
    fourier_terms = np.stack([np.ones_like(nlat), nlat * (order + 1), nlat * nlon * np.log2(2 * nlon)], axis=1)
    f, _ = nnls(fourier_terms, np.maximum(fourier - sums, 0.0))
    return r, f


def main():
    arguments = parse_arguments()
    os.sched_setaffinity(0, {arguments.core})
    print("Shared machine: other engineers may be building; figures move by some 10 %.")
    constants = {}
    for quantity in ("potential", "acceleration"):
        rows = []
        for degree in DEGREES:
            field = kaula_field(degree)
            for nlon in LONGITUDES:
                repeats = arguments.repeats if degree < 200 else max(2, arguments.repeats // 2)
                rows.append((LATITUDES, degree, nlon, *route_seconds(field, quantity, nlon, repeats)))
        r, (f0, f1, f2) = fit(rows)
        constants[quantity] = (r, f0, f1, f2)
        print(f"\n{quantity}: {LATITUDES} latitudes; times beyond the order sums (ms), measured / modelled")
        print("  degree  nlon   recurrence         FFT            faster  model picks")
        for nlat, order, nlon, sums, recurrence, fourier in rows:
            modelled_r = r * nlat * (order + 1) * nlon
            modelled_f = f0 + nlat * (f1 * (order + 1) + f2 * nlon * math.log2(2 * nlon))
            faster = "FFT" if fourier < recurrence else "rec"
            picks = "FFT" if modelled_f < modelled_r else "rec"
            print(
                f"  {order:6.0f} {nlon:5.0f}  {1e3 * (recurrence - sums):7.3f} / {1e3 * modelled_r:7.3f}"
                f"  {1e3 * (fourier - sums):7.3f} / {1e3 * modelled_f:7.3f}    {faster}     {picks}"
            )
    print("\nFor grid.py:")
    print("RECURRENCE = {" + ", ".join(f'"{q}": {c[0]:.2g}' for q, c in constants.items()) + "}")
    print(f"FFT_FIXED = {max(c[1] for c in constants.values()):.2g}")
    print("FFT_ORDERS = {" + ", ".join(f'"{q}": {c[2]:.2g}' for q, c in constants.items()) + "}")
    print("FFT_LONGITUDES = {" + ", ".join(f'"{q}": {c[3]:.2g}' for q, c in constants.items()) + "}")


if __name__ == "__main__":
    main()
