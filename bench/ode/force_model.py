"""One right-hand side with every term of the force model on, at degree 70 in low orbit,
beside the static field alone and, when heyoka can be imported, heyoka's compiled function
of the static field: the cost of the tides and the third bodies as ratios.

Run directly, with kestrine_harmonics, its _kernel and the optional scipy, pyerfa,
astropy-iers-data, jplephem and de421 importable (bench/ode/compare's environment has heyoka):
    force_model.py [DEGREE]

An integrator asks for a new time at every stage, so each call here is at a new t (the
per-epoch work, the tidal coefficients and the bodies' places, is then on the path); "same
t" repeats one t, the cost of a second position or of the Jacobian at a stage. Every figure
is the least time per call over ROUNDS rounds, the routes taking turns within each round.
"""

import itertools
import sys
import timeit

import numpy as np

from kestrine_harmonics import bundled_egm2008
from kestrine_harmonics.force_model import ForceModel
from kestrine_harmonics.propagation import EarthOrientation, OrbitDynamics

ROUNDS = 7
CALLS = 300
EPOCH = "2024-06-01T00:00:00"


def new_times(fun, state):
    times = itertools.count(0.5, 0.5)
    return lambda: fun(next(times), state)


def main(degree):
    field = bundled_egm2008(max_degree=degree)
    state = np.array([6.778e6, 0.0, 0.0, 0.0, 4.76e3, 6.01e3])
    held = EarthOrientation.from_iers(EPOCH, hold=True)
    following = EarthOrientation.from_iers(EPOCH)
    static_held = OrbitDynamics(field, held).fun
    static_following = OrbitDynamics(field, following).fun
    everything_held = OrbitDynamics(ForceModel(field, EPOCH, held)).fun
    everything = OrbitDynamics(ForceModel(field, EPOCH, following)).fun
    routes = {
        "static field, held rotation (compiled)": new_times(static_held, state),
        "static field, rotation following the IERS table": new_times(static_following, state),
        "every term, held rotation": new_times(everything_held, state),
        "every term, held rotation, same t": lambda: everything_held(100.0, state),
        "every term, rotation following the IERS table": new_times(everything, state),
    }
    try:
        sys.path.insert(0, str(__import__("pathlib").Path(__file__).parent))
        from per_call import heyoka_function

        cfunc = heyoka_function(field, degree)
    except ImportError:
        cfunc = None
    if cfunc is not None:
        position = state[:3].copy()
        routes["heyoka cfunc, static field"] = lambda: cfunc(position)
    best = {name: float("inf") for name in routes}
    for _ in range(ROUNDS):
        for name, route in routes.items():
            best[name] = min(best[name], timeit.timeit(route, number=CALLS) / CALLS)
    base = best["static field, held rotation (compiled)"]
    print(f"degree {degree}, LEO, one call of fun(t, y); least of {ROUNDS} rounds of {CALLS} calls")
    for name, seconds in best.items():
        print(f"{name:<50} {seconds * 1e6:9.1f} us  {seconds / base:7.2f} x the static field")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 70)
