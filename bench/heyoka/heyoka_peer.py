"""heyoka beside the kernel: the same random field and positions, per-position time of the
perturbing acceleration, and of the acceleration with its Jacobian, and heyoka's compile
times.

heyoka (https://github.com/bluescarni/heyoka.py) compiles the expression of the acceleration
with LLVM into a function evaluated over a (3, K) array of positions, SIMD across points.
Its sum starts at degree 0, so the degrees 0 and 1 are given as zero; with mu = a = 1 it
computes the acceleration the kernel does.

Run by bench/heyoka/compare:  heyoka_peer.py FIELD_TIMING [DEGREE ...]
FIELD_TIMING is the kernel's timing program; each degree is timed with order = degree.
heyoka's Jacobian is compiled up to degree KESTRINE_HEYOKA_JACOBIAN_UP_TO (default 20):
beyond, its compilation takes many minutes.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import time

import heyoka as hy
import numpy as np

POSITIONS = 4096  # a multiple of four
REPEATS = 7
JACOBIAN_UP_TO = int(os.environ.get("KESTRINE_HEYOKA_JACOBIAN_UP_TO", "20"))


def random_field(degree, seed):
    """Coefficients decaying like 1 / n^2, degrees 0 and 1 zero (as the kernel's tests make them)."""
    rng = np.random.default_rng(seed)
    C = np.zeros((degree + 1, degree + 1))
    S = np.zeros((degree + 1, degree + 1))
    for n in range(2, degree + 1):
        C[n, : n + 1] = rng.uniform(-1.0, 1.0, n + 1) / n**2
        S[n, 1 : n + 1] = rng.uniform(-1.0, 1.0, n) / n**2
    return C, S


def random_positions(count, seed):
    """Directions uniform on the sphere, radii between 1.05 and 3 reference radii."""
    rng = np.random.default_rng(seed)
    direction = rng.normal(size=(3, count))
    direction /= np.linalg.norm(direction, axis=0)
    return direction * rng.uniform(1.05, 3.0, count)


def heyoka_function(C, S, degree, jacobian=False):
    """The compiled acceleration (with jacobian, followed by its Jacobian row by row, from
    heyoka's own differentiation) and the time the compilation took (never from a cache)."""
    x, y, z = hy.make_vars("x", "y", "z")
    pairs = [[C[n, m], S[n, m]] for n in range(degree + 1) for m in range(n + 1)]
    outputs = list(hy.model.sh_gravity_acc([x, y, z], pairs, 1.0, 1.0))
    if jacobian:
        derivatives = hy.diff_tensors(outputs, diff_args=[x, y, z], diff_order=1)
        outputs += list(np.asarray(derivatives.jacobian).ravel())
    started = time.perf_counter()
    function = hy.cfunc(outputs, [x, y, z])
    return function, time.perf_counter() - started


def least_time_per_position(call, positions):
    call(positions)  # warm-up
    best = float("inf")
    for _ in range(REPEATS):
        started = time.perf_counter()
        call(positions)
        best = min(best, time.perf_counter() - started)
    return best / positions.shape[1]


def kernel_timing(field_timing, C, S, degree, positions):
    with tempfile.NamedTemporaryFile(suffix=".field") as file:
        file.write(struct.pack("<3i", degree, degree, positions.shape[1]))
        file.write(np.asfortranarray(C).tobytes(order="F"))
        file.write(np.asfortranarray(S).tobytes(order="F"))
        file.write(np.ascontiguousarray(positions).tobytes())
        file.flush()
        out = subprocess.run(
            [field_timing, file.name, "--benchmark_color=false"], check=True, capture_output=True, text=True
        ).stdout
    times = re.search(r"per-position ns: four-lane (\S+) single (\S+) jacobian four-lane (\S+)", out)
    accelerations = [[float.fromhex(w) for w in match.split()] for match in re.findall(r"acceleration \d (.+)", out)]
    jacobians = [[float.fromhex(w) for w in match.split()] for match in re.findall(r"jacobian \d (.+)", out)]
    return ([float(times[i]) * 1e-9 for i in (1, 2, 3)], np.array(accelerations).T, np.array(jacobians).T)


def main():
    field_timing = sys.argv[1]
    degrees = [int(d) for d in sys.argv[2:]] or [8, 70]
    print(f"heyoka {hy.__version__}, numpy {np.__version__}, {POSITIONS} positions, one core")
    print(f"{'':>6} {'value':-^80} {'value + Jacobian':-^55}")
    print(
        f"{'degree':>6} {'heyoka':>11} {'ours, 4-lane':>13} {'ours, single':>13} "
        f"{'4-lane/heyoka':>14} {'compile':>9} {'max rel. diff':>14} "
        f"{'heyoka':>11} {'ours, 4-lane':>13} {'4-lane/heyoka':>14} {'max rel. diff':>14}"
    )
    hy.llvm_state.set_diskcache_enabled(False)
    for degree in degrees:
        C, S = random_field(degree, seed=degree)
        positions = random_positions(POSITIONS, seed=1000 + degree)
        # The kernel first: heyoka's compiler threads go on running a while after it ends.
        (lanes, single, jacobian_lanes), ours, our_jacobians = kernel_timing(field_timing, C, S, degree, positions)
        hy.llvm_state.clear_memcache()
        function, compile_time = heyoka_function(C, S, degree)
        heyoka_time = least_time_per_position(function, positions)
        theirs = function(np.ascontiguousarray(positions[:, :4]))
        difference = np.max(np.abs(theirs - ours)) / np.max(np.abs(ours))
        jacobian_columns = f"{'-':>11} {jacobian_lanes * 1e9:>10.1f} ns {'-':>14} {'-':>14}"
        if degree <= JACOBIAN_UP_TO:
            hy.llvm_state.clear_memcache()
            function, _ = heyoka_function(C, S, degree, jacobian=True)
            heyoka_jacobian_time = least_time_per_position(function, positions)
            theirs = function(np.ascontiguousarray(positions[:, :4]))[3:]
            jacobian_difference = np.max(np.abs(theirs - our_jacobians)) / np.max(np.abs(our_jacobians))
            jacobian_columns = (
                f"{heyoka_jacobian_time * 1e9:>8.1f} ns {jacobian_lanes * 1e9:>10.1f} ns "
                f"{jacobian_lanes / heyoka_jacobian_time:>14.2f} {jacobian_difference:>14.1e}"
            )
        print(
            f"{degree:>6} {heyoka_time * 1e9:>8.1f} ns {lanes * 1e9:>10.1f} ns "
            f"{single * 1e9:>10.1f} ns {lanes / heyoka_time:>14.2f} {compile_time:>7.1f} s "
            f"{difference:>14.1e} {jacobian_columns}"
        )


if __name__ == "__main__":
    main()
