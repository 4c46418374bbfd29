"""The cost of the tidal changes of the coefficients per epoch, beside one field evaluation.

    python bench/numpy/tides_per_epoch.py [--calls 20000] [--repeats 5]

The tidal changes are formed once per epoch, which an integrator asks for at every stage;
their cost is set beside one prepared acceleration of EGM2008 at degree 70, 500 km above
the equator (``point_gravity(field, 70).acceleration(r)``, the right-hand side's field):

- ``delta_coefficients_from_arguments``, every term on (solid tide steps 1 and 2, pole
  tide, ocean pole tide), from the arguments of an epoch;
- its parts: step 1 (``step_one_changes``), step 2 (``frequency_dependent_changes``) and
  the Delaunay arguments;
- ``tidal_arguments(epoch)``, the arguments from a UTC epoch (time scales, the IERS table
  with its sub-daily corrections, the Earth's orientation, DE421), where pyerfa,
  astropy-iers-data, jplephem and de421 are importable.

Each figure is the best of a few passes, in us per call, with its ratio to the field's
acceleration. A benchmark, not a test: on a shared machine the figures move by some 10 %.
"""

import argparse
import timeit

import numpy as np

import kestrine_harmonics
from kestrine_harmonics import point, solid_tides, tidal_coefficients

EPOCH = "2024-03-01T06:30:15.5"


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=20_000, help="calls per pass (default 20000)")
    parser.add_argument("--repeats", type=int, default=5, help="passes; the best counts (default 5)")
    return parser.parse_args()


def us_per_call(call, calls, repeats):
    call()
    return min(timeit.repeat(call, number=calls, repeat=repeats)) / calls * 1e6


def main():
    arguments = parse_arguments()
    field = kestrine_harmonics.bundled_egm2008(70)
    evaluator = point.point_gravity(field, 70)
    r = np.array([field.radius + 500e3, 0.0, 0.0])
    tidal = tidal_coefficients.TidalArguments(
        moon=np.array([3.6e8, 1.2e8, -0.9e8]),
        sun=np.array([1.2e11, -0.8e11, 0.3e11]),
        gmst=1.2,
        delaunay=solid_tides.delaunay_arguments(0.24),
        xp=0.1,
        yp=0.3,
        year=2024.2,
    )
    bodies, ratios = np.array([tidal.moon, tidal.sun]), np.array([0.0123, 332946.0])
    timings = {
        "PointGravity.acceleration(r), degree 70": lambda: evaluator.acceleration(r),
        "delta_coefficients_from_arguments, every term": lambda: tidal_coefficients.delta_coefficients_from_arguments(
            field, tidal
        ),
        "step_one_changes (Moon and Sun)": lambda: solid_tides.step_one_changes(bodies, ratios, field.radius),
        "frequency_dependent_changes (71 tides)": lambda: solid_tides.frequency_dependent_changes(tidal.gmst, tidal.delaunay),
        "delaunay_arguments": lambda: solid_tides.delaunay_arguments(0.24),
    }
    try:
        tidal_coefficients.tidal_arguments(EPOCH)
        timings["tidal_arguments(epoch), DE421"] = lambda: tidal_coefficients.tidal_arguments(EPOCH)
    except ImportError as error:
        print(f"tidal_arguments left out: {error}")
    figures = {name: us_per_call(call, arguments.calls, arguments.repeats) for name, call in timings.items()}
    field_cost = next(iter(figures.values()))
    for name, cost in figures.items():
        print(f"{name:50s} {cost:9.2f} us  {cost / field_cost:6.2f} x the field")


if __name__ == "__main__":
    main()
