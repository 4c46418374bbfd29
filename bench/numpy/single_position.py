"""The cost of one (3,) position per call, through each way the package offers it.

    python bench/numpy/single_position.py [--core 5] [--calls 200000] [--repeats 5]

For EGM2008 (the bundled file) at degrees 8 and 70, order = degree, total, SI, one position
500 km above the equator, in one run:

- ``GravityField.acceleration(r)``, the everyday call with its checks and warnings;
- ``point_gravity(field, degree).acceleration(r)``, the prepared one-position evaluator;
- the kernel's own ``Harmonics.acceleration`` on a (1, 3) row in reference radii;
- heyoka's compiled function of the same acceleration (``cfunc``, built as
  bench/heyoka/heyoka_peer.py builds it, at mu = a = 1 on the same row) where heyoka is
  importable: it is no requirement of the package (``pip install heyoka`` in the CPython
  3.12 environment brings it); without it a line says so and its row is left out.

Each figure is the best of a few passes of many calls, in ns per call, with its ratio to
the prepared evaluator's and the excess over the kernel's own call. A benchmark, not a
test: on a shared machine the figures move by some 10 % from run to run.
"""

import argparse
import os
import sys
import timeit
from pathlib import Path

import numpy as np

import kestrine_harmonics
from kestrine_harmonics import point

DEGREES = (8, 70)
ALTITUDE = 500e3  # m


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--core", type=int, default=5, help="the core to run on (default 5; -1: any)")
    parser.add_argument("--calls", type=int, default=200_000, help="calls per pass (default 200000)")
    parser.add_argument("--repeats", type=int, default=5, help="passes; the best counts (default 5)")
    return parser.parse_args()


def ns_per_call(call, calls, repeats):
    call()  # warm-up: the compiled model and any cache are built outside the timing
    return min(timeit.repeat(call, number=calls, repeat=repeats)) / calls * 1e9


def heyoka_acceleration(field, degree):
    """heyoka's cfunc of the total acceleration in field units, called on one (3, 1) column,
    or None without heyoka."""
    try:
        sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "heyoka"))
        from heyoka_peer import heyoka_function
    except ImportError:
        return None
    finally:
        sys.path.pop(0)
    C = np.array(field.C[: degree + 1, : degree + 1])
    S = np.array(field.S[: degree + 1, : degree + 1])
    C[1] = S[1] = 0.0  # degree 1 is left out, as the kernel leaves it out
    function, _ = heyoka_function(C, S, degree)
    return function


def figures(field, degree, arguments):
    r = np.array([field.radius + ALTITUDE, 0.0, 0.0])
    x = (r / field.radius).reshape(1, 3)
    model = field.gravity(degree)._model
    evaluator = point.point_gravity(field, degree)
    timings = {
        "GravityField.acceleration(r)": lambda: field.acceleration(r, degree),
        "PointGravity.acceleration(r)": lambda: evaluator.acceleration(r),
        "Harmonics.acceleration((1, 3) row)": lambda: model.acceleration(x, total=True),
    }
    cfunc = heyoka_acceleration(field, degree)
    if cfunc is not None:
        column = np.ascontiguousarray(x.T)
        timings["heyoka cfunc((3, 1) column)"] = lambda: cfunc(column)
    return {name: ns_per_call(call, arguments.calls, arguments.repeats) for name, call in timings.items()}


def main():
    arguments = parse_arguments()
    if arguments.core >= 0 and hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {arguments.core})
    try:
        import heyoka

        heyoka_line = f"heyoka {heyoka.__version__}"
    except ImportError:
        heyoka_line = "heyoka is not importable in this environment: its row is left out"
    print(
        f"kestrine_harmonics {kestrine_harmonics.__version__}, numpy {np.__version__}, Python "
        f"{sys.version.split()[0]}; {heyoka_line}"
    )
    field = kestrine_harmonics.bundled_egm2008()
    for degree in DEGREES:
        results = figures(field, degree, arguments)
        prepared = results["PointGravity.acceleration(r)"]
        kernel = results["Harmonics.acceleration((1, 3) row)"]
        print(f"\nEGM2008 degree {degree}, order {degree}, total, one position per call")
        print(f"{'':36} {'ns/call':>9} {'/ PointGravity':>15} {'- kernel (ns)':>14}")
        for name, ns in results.items():
            print(f"{name:36} {ns:9.0f} {ns / prepared:15.2f} {ns - kernel:14.0f}")


if __name__ == "__main__":
    main()
