"""JAX functions of a field timed beside the numpy path over the same positions.

    .venv/bin/python bench/jax/compare.py [--core 5] [--count 100000] [--degrees 12 70]

with the package installed in the interpreter (scripts/test installs it editable into .venv).

Fields: EGM96 to degree and order 12 and a random field to degree and order 70; positions
at radii 1.05 to 3 reference radii, in metres, total field. For each, in one run, per
position: the numpy path (GravityField.acceleration, .jacobian, .adjoint_hessian and
.third_derivatives over the whole (k, 3) array) and, by each route to the kernel this build
has (XLA's FFI, the host callback), jit(vmap(acceleration)), jit(vmap(jacfwd(acceleration))),
jit(vmap(hessian(l . acceleration))) and jit(vmap(jacfwd(jacobian))), each over the numpy
figure; then one (3,) position
through jit(acceleration) and jit(jacfwd(acceleration)) beside the numpy path's one-
position call. Each result is compared with the numpy path's (bit for bit, or how far).

Pinned to one core (XLA's threads with it), the best of a few passes, taken in turns
with the numpy path so that both sides of a ratio see the same load. A benchmark, not a
test: on a shared machine the figures move by some 10 % from run to run.
"""

import argparse
import os
import sys
import time
from pathlib import Path

import numpy as np

REPOSITORY = Path(__file__).resolve().parents[2]


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--core", type=int, default=5, help="the core to run on (default 5)")
    parser.add_argument("--count", type=int, default=100_000, help="positions per batch (default 100000)")
    parser.add_argument("--repeats", type=int, default=5, help="passes per figure; the best counts (default 5)")
    parser.add_argument(
        "--degrees",
        type=int,
        nargs="+",
        default=[12, 70],
        choices=[12, 70],
        help="12 for EGM96, 70 for the random field (default both)",
    )
    return parser.parse_args()


def interleaved_best(functions, repeats):
    """The least seconds of each function over `repeats` rounds, each round running every
    function once (after one warm-up call each)."""
    for function in functions.values():
        function()
    best = dict.fromkeys(functions, float("inf"))
    for _ in range(repeats):
        for key, function in functions.items():
            start = time.perf_counter()
            function()
            best[key] = min(best[key], time.perf_counter() - start)
    return best


def main():
    arguments = parse_arguments()
    os.sched_setaffinity(0, {arguments.core})
    sys.path.insert(0, str(REPOSITORY / "bench" / "numpy"))
    import jax

    jax.config.update("jax_enable_x64", True)
    from compare import best_seconds, positions, random_field  # bench/numpy/compare.py

    import kestrine_harmonics
    from kestrine_harmonics import jax_support

    routes = [route for route in jax_support.ROUTES if route != "ffi" or jax_support._jax_ffi is not None]
    print(
        f"jax {jax.__version__}, CPython {sys.version.split()[0]}, routes: {', '.join(routes)}; "
        f"{arguments.count} positions, core {arguments.core}, best of {arguments.repeats}"
    )
    fields = {12: kestrine_harmonics.bundled_egm96, 70: lambda: random_field(70, 1)}
    for degree in arguments.degrees:
        field = fields[degree]()
        x = positions(arguments.count, 2) * field.radius
        lam = np.random.default_rng(3).normal(size=x.shape)
        print(f"\n{field.name} degree {degree}: ns per position (over numpy)")
        numpy_path = {
            "acceleration": lambda: field.acceleration(x, degree),
            "jacobian": lambda: field.jacobian(x, degree),
            "adjoint Hessian": lambda: field.adjoint_hessian(x, lam, degree),
            # dJ[i, m, q] / dr_j at [i, m, q, j], where jacfwd(jacobian) puts it.
            "third derivatives": lambda: np.moveaxis(field.third_derivatives(x, degree), -3, -1),
        }
        jax_path = {}
        for route in routes:
            gravity = jax_support.JaxGravity(field, degree, route=route)
            projection = lambda q, l, gravity=gravity: gravity.acceleration(q) @ l  # noqa: E731
            for name, function, inputs, label in (
                ("acceleration", jax.jit(jax.vmap(gravity.acceleration)), (x,), "jit(vmap(acceleration))"),
                ("jacobian", jax.jit(jax.vmap(jax.jacfwd(gravity.acceleration))), (x,), "jit(vmap(jacfwd(acceleration)))"),
                ("adjoint Hessian", jax.jit(jax.vmap(jax.hessian(projection))), (x, lam), "jit(vmap(hessian(l . a)))"),
                ("third derivatives", jax.jit(jax.vmap(jax.jacfwd(gravity.jacobian))), (x,), "jit(vmap(jacfwd(jacobian)))"),
            ):
                inputs = [jax.device_put(v) for v in inputs]
                jax_path[route, name] = (label, lambda f=function, i=inputs: f(*i).block_until_ready())
        # Interleaved, so that a change of the machine's load falls on both sides of a ratio.
        runs = {key: run for key, (_, run) in jax_path.items()}
        seconds = interleaved_best({**numpy_path, **runs}, arguments.repeats)
        for name in numpy_path:
            print(f"  numpy {name:<43} {seconds[name] / len(x) * 1e9:9.1f}")
        for (route, name), (label, run) in jax_path.items():
            expected, result = numpy_path[name](), np.asarray(run())
            exact = np.array_equal(result.view(np.uint64), expected.view(np.uint64))
            worst = np.max(np.abs(result - expected)) / np.max(np.abs(expected))
            agreement = "bit for bit" if exact else f"max difference {worst:.1e} of the largest"
            ns, ratio = seconds[route, name] / len(x) * 1e9, seconds[route, name] / seconds[name]
            print(f"  {route:<8} {label:<40} {ns:9.1f}  {ratio:5.2f}x  {agreement}")
        one = x[0]
        print("  one (3,) position, us per call:")
        for label, run in (
            ("numpy acceleration", lambda: field.acceleration(one, degree)),
            ("numpy jacobian", lambda: field.jacobian(one, degree)),
        ):
            print(f"    {label:<42} {best_seconds(run, 2000) * 1e6:8.2f}")
        for route in routes:
            gravity = jax_support.JaxGravity(field, degree, route=route)
            for label, function in (
                ("jit(acceleration)", jax.jit(gravity.acceleration)),
                ("jit(jacfwd(acceleration))", jax.jit(jax.jacfwd(gravity.acceleration))),
            ):
                position = jax.device_put(one)
                function(position).block_until_ready()
                us = best_seconds(lambda: function(position).block_until_ready(), 2000) * 1e6
                print(f"    {route:<8} {label:<33} {us:8.2f}")


if __name__ == "__main__":
    main()
