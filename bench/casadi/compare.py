"""The kernel's CasADi functions beside CasADi's own SX expression of the same field.

For each degree: the cost of one call on a number (acceleration, and acceleration with
its Jacobian) of the kernel's callback and of the SX function, the SX expression's build
time, and the transfer of examples/transfer_egm2008.py solved by IPOPT with each field
(exact Hessian, and the kernel's with a limited-memory one): iterations, IPOPT's time,
time per iteration, CasADi's setup before IPOPT, and the DOP853 miss.

Run: ``python bench/casadi/compare.py [--degrees 8 20 70] [--nodes 30] [--substeps 8]``.
"""

import argparse
import sys
import time
from pathlib import Path

import casadi
import numpy as np

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parents[1] / "examples")]

import sx_field  # noqa: E402
import transfer_egm2008  # noqa: E402

from kestrine_harmonics import bundled_egm2008, casadi_support  # noqa: E402


def per_call_seconds(function, argument, seconds=0.3):
    """The median of five runs of the mean time of one call, each run about ``seconds``/5."""
    function(argument)
    began, calls = time.perf_counter(), 0
    while time.perf_counter() - began < seconds / 5:
        function(argument)
        calls += 1
    runs = []
    for _ in range(5):
        began = time.perf_counter()
        for _ in range(calls):
            function(argument)
        runs.append((time.perf_counter() - began) / calls)
    return float(np.median(runs))


def with_jacobian(acceleration):
    r = casadi.MX.sym("r", 3)
    a = acceleration(r)
    return casadi.Function("a_J", [r], [a, casadi.jacobian(a, r)])


def call_costs(kernel, symbolic, position):
    rows = []
    for what, make in (("a", lambda f: f), ("a, J", with_jacobian)):
        k, s = per_call_seconds(make(kernel), position), per_call_seconds(make(symbolic), position)
        rows.append((what, k, s))
    return rows


def solve_row(label, transfer, degree, acceleration, hessian):
    result = transfer_egm2008.solve(transfer, acceleration, hessian)
    position, _ = transfer_egm2008.miss(transfer, degree, result["states"], result["thrust"])
    iterations = max(result["iterations"], 1)
    return (
        f"| {degree} | {label} | {hessian} | {result['status']} | {result['iterations']} |"
        f" {result['solver_seconds']:.2f} | {1e3 * result['solver_seconds'] / iterations:.1f} |"
        f" {result['setup_seconds']:.2f} | {position:.2g} |"
    )


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--degrees", type=int, nargs="+", default=[8, 20, 70])
    parser.add_argument("--nodes", type=int, default=30)
    parser.add_argument("--substeps", type=int, default=8)
    arguments = parser.parse_args(argv)
    field = bundled_egm2008(max_degree=max(arguments.degrees))
    position = np.array([0.62, -0.81, 0.45])  # field units, 1.11 R out
    calls, solves = [], []
    for degree in arguments.degrees:
        kernel = casadi_support.acceleration(field, degree=degree, units="field")
        batch = casadi_support.acceleration(field, degree=degree, units="field", columns=arguments.nodes)
        began = time.perf_counter()
        symbolic = sx_field.acceleration_function(field, degree)
        build = time.perf_counter() - began
        error = np.abs(np.array(symbolic(position)).ravel() - field.acceleration(position, degree=degree, units="field"))
        for what, k, s in call_costs(kernel, symbolic, position):
            calls.append(
                f"| {degree} | {what} | {1e6 * k:.1f} | {1e6 * s:.1f} | {k / s:.2f} |"
                + (f" {build:.2f} | {symbolic.n_instructions()} | {error.max():.1e} |" if what == "a" else " | | |")
            )
        transfer = transfer_egm2008.Transfer(field, arguments.nodes, arguments.substeps)
        solves.append(solve_row("kernel", transfer, degree, batch, "exact"))
        solves.append(solve_row("kernel", transfer, degree, batch, "limited-memory"))
        solves.append(solve_row("SX", transfer, degree, symbolic.map(arguments.nodes), "exact"))
        print(f"degree {degree} done", file=sys.stderr, flush=True)
    print("One call on a number (field units, one position), microseconds:\n")
    print(
        "| degree | outputs | kernel callback | SX function | kernel / SX | SX build s | SX instructions | max abs diff of a |"
    )
    print("|---|---|---|---|---|---|---|---|")
    print("\n".join(calls))
    print(f"\nThe transfer, {arguments.nodes} nodes x {arguments.substeps} RK4 steps:\n")
    print("| degree | field | Hessian | status | iterations | IPOPT s | ms / iteration | setup s | miss m |")
    print("|---|---|---|---|---|---|---|---|---|")
    print("\n".join(solves))


if __name__ == "__main__":
    main()
