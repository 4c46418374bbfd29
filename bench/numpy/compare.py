"""The numpy binding timed beside GeographicLib's C++ loop over the same positions.

    python bench/numpy/compare.py [--build build/gcc] [--core 5] [--count 100000]

Fields: EGM96 to degree and order 12 and a random field to degree and order 70; positions
at radii 1.05 to 3 reference radii. For each, in one run: GeographicLib's
SphericalHarmonic (value plus gradient) in a C++ loop (geographiclib_loop, built with the
benchmarks), and the binding's potential, acceleration, acceleration + Jacobian and
adjoint quartet over the whole (k, 3) array on one thread, per position and over
GeographicLib's time; the same through GravityField in SI with the central term; the
speed-up of every core over one; the agreement of the potential and acceleration with
GeographicLib; and the Python overhead of one call with one (3,) position.

Single-thread figures are taken pinned to one core (the C++ loop inherits the pinning),
the best of a few passes. A benchmark, not a test: on a shared machine the figures move
by some 10 % from run to run.
"""

import argparse
import os
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np

REPOSITORY = Path(__file__).resolve().parents[2]


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(REPOSITORY / "build" / "gcc"), help="build tree (default build/gcc)")
    parser.add_argument("--core", type=int, default=5, help="the core for single-thread figures (default 5)")
    parser.add_argument("--count", type=int, default=100_000, help="positions per batch (default 100000)")
    parser.add_argument("--repeats", type=int, default=3, help="passes per figure; the best counts (default 3)")
    return parser.parse_args()


def best_seconds(function, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def random_field(degree, seed):
    """Coefficients of the size of a planet's (Kaula's rule, 1e-5 / n^2), lower triangle."""
    from kestrine_harmonics import GravityField

    rng = np.random.default_rng(seed)
    n = np.arange(degree + 1)[:, None]
    C, S = np.tril(rng.normal(size=(2, degree + 1, degree + 1)) * 1e-5 / np.maximum(n, 1) ** 2)
    C[:2], S[:2], S[:, 0] = 0.0, 0.0, 0.0
    return GravityField("random", 3.986004415e14, 6378136.3, degree, "none", C, S)


def positions(count, seed):
    rng = np.random.default_rng(seed)
    directions = rng.normal(size=(count, 3))
    radii = rng.uniform(1.05, 3.0, count)
    return directions / np.linalg.norm(directions, axis=1)[:, None] * radii[:, None]


def geographiclib(build, field, degree, x, repeats):
    """ns per position of GeographicLib's loop, and its potential and gradient."""
    with tempfile.TemporaryDirectory() as folder:
        source, results = Path(folder) / "in", Path(folder) / "out"
        with open(source, "wb") as stream:
            np.array([degree, degree, len(x)], dtype=np.int32).tofile(stream)
            for A in (field.C[: degree + 1, : degree + 1], field.S[: degree + 1, : degree + 1]):
                np.ascontiguousarray(A, dtype=float).tofile(stream)
            np.ascontiguousarray(x).tofile(stream)
        program = Path(build) / "bench" / "numpy" / "geographiclib_loop"
        output = subprocess.run(
            [str(program), str(source), str(results), str(repeats)], capture_output=True, text=True, check=True
        )
        values = np.fromfile(results).reshape(-1, 4)
    return float(output.stdout), values[:, 0], values[:, 1:]


def largest_terms(field, degree, x):
    """Per position, the bound sqrt(2 (2n + 1)) |(C, S)(n, m)| r^-(n+1) of the largest term."""
    n = np.arange(degree + 1)
    amplitude = np.hypot(field.C[: degree + 1, : degree + 1], field.S[: degree + 1, : degree + 1]).max(axis=1)
    amplitude[:2] = 0.0
    r = np.linalg.norm(x, axis=1)
    return (np.sqrt(2.0 * (2 * n + 1)) * amplitude * r[:, None] ** -(n + 1.0)).max(axis=1)


def field_figures(arguments, name, field, degree):
    from kestrine_harmonics.evaluation import compiled_model

    x = positions(arguments.count, seed=degree)
    lam = np.random.default_rng(1).normal(size=x.shape)
    model = compiled_model(field, degree, degree)
    total = field.gravity(degree)
    count, repeats = len(x), arguments.repeats
    per_position = lambda function: best_seconds(function, repeats) / count * 1e9  # noqa: E731

    geo_ns, geo_U, geo_a = geographiclib(arguments.build, field, degree, x, repeats)
    rows = [("GeographicLib C++ loop: U + a", geo_ns)]
    rows.append(("binding: U", per_position(lambda: model.potential(x))))
    rows.append(("binding: a", per_position(lambda: model.acceleration(x))))
    rows.append(("binding: U + a + J", per_position(lambda: model.potential_acceleration_jacobian(x))))
    rows.append(("binding: g, H", per_position(lambda: model.adjoint(x, lam))))
    x_si = x * field.radius
    rows.append(("GravityField.acceleration, SI, total", per_position(lambda: field.acceleration(x_si, degree))))
    rows.append(("GravityField.jacobian, SI, total", per_position(lambda: field.jacobian(x_si, degree))))
    rows.append(("HarmonicGravity U, a, J, SI, total", per_position(lambda: total.potential_acceleration_jacobian(x_si))))

    print(f"\n{name}, {count} positions, one thread (core {arguments.core}):")
    print(f"  {'':40s} {'ns/position':>12s} {'/ GeographicLib':>16s}")
    for label, ns in rows:
        print(f"  {label:40s} {ns:12.1f} {ns / geo_ns:16.3f}")

    U, a = model.potential(x), model.acceleration(x)
    potential_error = (np.abs(U - geo_U) / largest_terms(field, degree, x)).max()
    acceleration_error = (np.linalg.norm(a - geo_a, axis=1) / np.linalg.norm(geo_a, axis=1)).max()
    print(
        f"  agreement with GeographicLib: potential {potential_error:.2g} of the largest term,"
        f" acceleration {acceleration_error:.2g} relative"
    )
    return model, x, lam


def multicore_figures(name, model, x, lam, repeats):
    cores = os.cpu_count()
    print(f"\n{name}, every core ({cores} threads) against one, not pinned:")
    for label, call in [
        ("a", lambda threads: model.acceleration(x, threads)),
        ("U + a + J", lambda threads: model.potential_acceleration_jacobian(x, threads)),
        ("g, H", lambda threads: model.adjoint(x, lam, threads)),
    ]:
        one = best_seconds(lambda: call(1), repeats)
        every = best_seconds(lambda: call(0), repeats)
        print(
            f"  {label:12s} 1 thread {one / len(x) * 1e9:9.1f} ns/position, {cores} threads"
            f" {every / len(x) * 1e9:8.1f} ns/position, speed-up {one / every:5.2f}x"
        )


def single_call_overhead(field, repeats):
    """Time of one call with one (3,) position, less the kernel's time for that position
    (taken from a batch of the same evaluation)."""
    from kestrine_harmonics.evaluation import compiled_model

    position = np.array([4.1e6, -3.3e6, 4.5e6])
    model = compiled_model(field, 12, 12)
    gravity = field.gravity(total=False)
    calls = 20_000
    batch = np.tile(position / field.radius, (calls, 1))
    kernel_ns = {
        kind: best_seconds(lambda: getattr(model, kind)(batch), repeats) / calls * 1e9 for kind in ("acceleration", "jacobian")
    }
    print(
        "\nOne (3,) position per call, EGM96 to degree 12"
        f" (the kernel's share: a {kernel_ns['acceleration']:.0f} ns, a + J {kernel_ns['jacobian']:.0f} ns):"
    )
    for label, kind, call in [
        ("_kernel.Harmonics.acceleration, (1, 3) field units", "acceleration", lambda: model.acceleration(batch[:1])),
        ("HarmonicGravity.acceleration, SI, perturbing", "acceleration", lambda: gravity.acceleration(position)),
        ("GravityField.acceleration, SI, total", "acceleration", lambda: field.acceleration(position)),
        ("GravityField.jacobian, SI, total", "jacobian", lambda: field.jacobian(position)),
    ]:
        ns = best_seconds(lambda: [call() for _ in range(calls)], repeats) / calls * 1e9
        print(f"  {label:52s} {ns / 1e3:7.2f} us per call, overhead {(ns - kernel_ns[kind]) / 1e3:6.2f} us")


def main():
    arguments = parse_arguments()
    from kestrine_harmonics import bundled_egm96

    fields = [("EGM96 to degree 12", bundled_egm96(), 12), ("random field to degree 70", random_field(70, 7), 70)]
    # Pinned here (as taskset -c CORE would); the multi-core figures widen it again, also
    # when the script itself was started under taskset.
    os.sched_setaffinity(0, {arguments.core})
    print("Shared machine: other engineers may be building; figures move by some 10 %.")
    batches = [(name,) + field_figures(arguments, name, field, degree) for name, field, degree in fields]
    single_call_overhead(fields[0][1], arguments.repeats)
    os.sched_setaffinity(0, set(range(os.cpu_count())))
    for name, model, x, lam in batches:
        multicore_figures(name, model, x, lam, arguments.repeats)


if __name__ == "__main__":
    main()
