"""Parallel efficiency of the numpy binding's threads.

    python bench/numpy/threads.py [--build build/gcc] [--count 1000000] [--threads 1 2 4 8 16]

For a random field to degree and order 12 and one to 70: the acceleration (value) and the
acceleration + Jacobian of `count` positions (radii 1.05 to 3) through _kernel on each
number of threads, the best of a few passes; the speed-up over one thread and the parallel
efficiency (speed-up / threads). Also a call of one block per thread at degree 12 (16
blocks of about a millisecond), where handing work to the pool's threads shows beside the
work itself.

A benchmark, not a test: it reports the machine's load average beside the figures, since
on a shared machine the efficiency at many threads says as much about the other users.
"""

import argparse
import os
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from compare import best_seconds  # noqa: E402

REPOSITORY = Path(__file__).resolve().parents[2]


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(REPOSITORY / "build" / "gcc"), help="build tree (default build/gcc)")
    parser.add_argument("--count", type=int, default=1_000_000, help="positions per batch (default 1000000)")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8, 16], help="thread counts")
    parser.add_argument("--repeats", type=int, default=3, help="passes per figure; the best counts (default 3)")
    return parser.parse_args()


def random_model(kernel, degree, seed):
    rng = np.random.default_rng(seed)
    C, S = rng.uniform(-1.0, 1.0, (2, degree + 1, degree + 1)) / np.arange(1, degree + 2)[:, None] ** 2 * 1e-6
    return kernel.Harmonics(C, S, degree, degree)


def random_positions(count, seed):
    rng = np.random.default_rng(seed)
    directions = rng.normal(size=(count, 3))
    return directions / np.linalg.norm(directions, axis=1)[:, None] * rng.uniform(1.05, 3.0, count)[:, None]


def main():
    arguments = parse_arguments()
    sys.path[:0] = [str(REPOSITORY / "python"), str(Path(arguments.build) / "bindings")]
    from kestrine_harmonics import _kernel

    positions = random_positions(arguments.count, seed=2)
    print(f"usable CPUs {len(os.sched_getaffinity(0))}; load average before {os.getloadavg()}")
    print(f"{'degree':>6} {'evaluation':<12} {'threads':>7} {'seconds':>9} {'speed-up':>9} {'efficiency':>10}")
    for degree in (12, 70):
        model = random_model(_kernel, degree, seed=degree)
        for name in ("acceleration", "jacobian"):
            evaluate = getattr(model, name)
            one = None
            for threads in arguments.threads:
                seconds = best_seconds(lambda: evaluate(positions, threads), arguments.repeats)
                one = one or seconds
                speed_up = one / seconds
                print(f"{degree:>6} {name:<12} {threads:>7} {seconds:>9.4f} {speed_up:>9.2f} {speed_up / threads:>10.2f}")

    # 16 blocks of 1548 rows (about a millisecond each at degree 12) on 16 threads, against
    # the work alone (the one-thread time over 16).
    model = random_model(_kernel, 12, seed=12)
    small = positions[: 16 * 1548]
    one = best_seconds(lambda: model.acceleration(small, 1), 20)
    sixteen = best_seconds(lambda: model.acceleration(small, 16), 20)
    print(
        f"one call of {len(small)} rows at degree 12: 1 thread {one * 1e3:.3f} ms, 16 threads {sixteen * 1e3:.3f} ms "
        f"(the work over 16: {one / 16 * 1e3:.3f} ms)"
    )
    print(f"load average after {os.getloadavg()}")


if __name__ == "__main__":
    main()
