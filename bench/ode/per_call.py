"""One position (one state) per call at degree 12: the prepared evaluator and the solve_ivp
right-hand sides beside the kernel's own cost, the package's array routes and, when heyoka
can be imported, heyoka's compiled function of one position.

Run by bench/ode/compare (or directly, with kestrine_harmonics and its _kernel importable):
    per_call.py [DEGREE]

Every figure is the least time per call over ROUNDS rounds, the routes taking turns within
each round, so that a load on the machine falls on all of them alike. The kernel's own cost
of one position is the difference between one call of three rows and one call of one row,
halved: rows short of a group of four go through the single-input form, the one the
prepared evaluator calls, and the call's fixed costs cancel. Rows evaluated back to back
run warmer than one row between two Python calls, so this kernel cost is a floor and the
"over kernel" column errs high.
"""

import sys
import timeit

import numpy as np

import kestrine_harmonics as kh
from kestrine_harmonics import frames
from kestrine_harmonics.evaluation import compiled_model
from kestrine_harmonics.point import point_gravity
from kestrine_harmonics.propagation import OrbitDynamics, with_transition_matrix

ROUNDS = 15
CALLS = 20000
EARTH_RATE = 7.292115e-5


def heyoka_function(field, degree):
    """heyoka's compiled total acceleration of one body-fixed position (SI), or None."""
    try:
        import heyoka as hy
    except ImportError:
        return None
    x, y, z = hy.make_vars("x", "y", "z")
    pairs = [[field.C[n, m], field.S[n, m]] for n in range(degree + 1) for m in range(n + 1)]
    pairs[0] = [1.0, 0.0]  # the central term, which the kernel's total field includes
    pairs[1] = pairs[2] = [0.0, 0.0]  # degree 1, which the kernel leaves out
    acceleration = hy.model.sh_gravity_acc([x, y, z], pairs, field.gm, field.radius)
    return hy.cfunc(acceleration, [x, y, z])


def main(degree):
    field = kh.bundled_egm96()
    r = np.array([4.1e6, -3.3e6, 4.5e6])
    state = np.concatenate([r, [1.0e3, 5.0e3, 4.0e3]])
    variational_state = with_transition_matrix(state)
    model = compiled_model(field, degree, degree)
    one_row = (r / field.radius).reshape(1, 3)
    # Three different positions, so that the second and third rows find no branch taken
    # just as before (they would, repeated, and the kernel would look cheaper than it is).
    three_rows = np.vstack([one_row, one_row[:, [1, 2, 0]], one_row[:, [2, 0, 1]] * 1.1])
    point = point_gravity(field, degree)
    dynamics = OrbitDynamics(field, kh.UniformRotation(EARTH_RATE), degree)
    out = np.empty(3)
    A = kh.UniformRotation(EARTH_RATE).matrix(100.0)

    routes = {
        "_kernel.acceleration, one row": lambda: model.acceleration(one_row, 1, True),
        "_kernel.acceleration, three rows": lambda: model.acceleration(three_rows, 1, True),
        "_kernel.jacobian, one row": lambda: model.jacobian(one_row, 1, True),
        "_kernel.jacobian, three rows": lambda: model.jacobian(three_rows, 1, True),
        "GravityField.acceleration": lambda: field.acceleration(r, degree),
        "frames.acceleration": lambda: frames.acceleration(field, A, r, degree=degree),
        "PointGravity.acceleration": lambda: point.acceleration(r),
        "PointGravity.acceleration(out=)": lambda: point.acceleration(r, out),
        "PointGravity.acceleration_jacobian": lambda: point.acceleration_jacobian(r),
        "OrbitDynamics.fun": lambda: dynamics.fun(100.0, state),
        "OrbitDynamics.jac": lambda: dynamics.jac(100.0, state),
        "OrbitDynamics.variational": lambda: dynamics.variational(100.0, variational_state),
    }
    try:
        from kestrine_harmonics.propagation import EarthOrientation

        earth = OrbitDynamics(field, EarthOrientation(2461027.5), degree)
        held = OrbitDynamics(field, EarthOrientation(2461027.5, hold=True), degree)
        routes["OrbitDynamics.fun, EarthOrientation"] = lambda: earth.fun(100.0, state)
        routes["OrbitDynamics.fun, EarthOrientation(hold)"] = lambda: held.fun(100.0, state)
    except ImportError:  # pyerfa is optional
        pass
    heyoka = heyoka_function(field, degree)
    if heyoka is not None:
        heyoka_out = np.empty(3)
        np.testing.assert_allclose(heyoka(r), point.acceleration(r), rtol=1e-13)
        routes["heyoka cfunc"] = lambda: heyoka(r)
        routes["heyoka cfunc(outputs=)"] = lambda: heyoka(r, outputs=heyoka_out)

    best = dict.fromkeys(routes, float("inf"))
    for _ in range(ROUNDS):
        for name, call in routes.items():
            best[name] = min(best[name], timeit.timeit(call, number=CALLS) / CALLS)
    kernel = {
        kind: (best[f"_kernel.{kind}, three rows"] - best[f"_kernel.{kind}, one row"]) / 2
        for kind in ("acceleration", "jacobian")
    }
    print(f"degree {degree}, one position per call, least of {ROUNDS} rounds of {CALLS} calls")
    print(f"{'route':40s} {'us/call':>9s} {'over kernel':>12s} {'/ heyoka':>9s}")
    for kind, seconds in kernel.items():
        print(f"{'kernel, single-input ' + kind + ' (derived)':40s} {seconds * 1e6:9.3f}")
    for name, seconds in best.items():
        # Routes that evaluate the Jacobian are set beside the kernel's Jacobian.
        own = kernel["jacobian" if "jac" in name or "variational" in name else "acceleration"]
        ratio = f"{seconds / best['heyoka cfunc']:9.2f}" if heyoka is not None else f"{'-':>9s}"
        print(f"{name:40s} {seconds * 1e6:9.3f} {(seconds - own) * 1e6:12.3f} {ratio}")
    if heyoka is None:
        print("heyoka is not importable here: bench/ode/compare makes an environment with it")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 12)
