"""The dispatched kernel timed beside a fixed-target build's, in one run.

    python bench/numpy/dispatch_compare.py --build build/gcc --fixed-build OTHER_BUILD
        [--core 5] [--count 10000] [--rounds 3]

The build tree --build holds the package's kernel with run-time dispatch; --fixed-build one
compiled for AVX2 and FMA alone (a source build from before the dispatch). Each of the
dispatch's targets this processor runs (KESTRINE_SIMD) and the fixed build run the
evaluations of wheel_compare.py (EGM96 to degree 12, a random field to degree 70; one thread
pinned to one core) in child interpreters taken in turn, best of the rounds kept; the
figures are nanoseconds per position and each over the fixed build's, the bits compared
too. A benchmark, not a test.
"""

import argparse
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import wheel_compare  # noqa: E402

REPOSITORY = wheel_compare.REPOSITORY


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(REPOSITORY / "build" / "gcc"), help="build tree with the dispatch")
    parser.add_argument("--fixed-build", required=True, help="build tree of a fixed AVX2 kernel")
    parser.add_argument("--targets", default="baseline,avx2,avx512", help="dispatch targets to time")
    parser.add_argument("--core", type=int, default=5, help="the core to run on (default 5)")
    parser.add_argument("--count", type=int, default=10_000, help="positions per batch (default 10000)")
    parser.add_argument("--rounds", type=int, default=3, help="turns of each child (default 3)")
    return parser.parse_args()


def figures_of(arguments, build, simd):
    os.environ.pop("KESTRINE_SIMD", None)
    if simd:
        os.environ["KESTRINE_SIMD"] = simd
    return wheel_compare.run_child(arguments, sys.executable, [REPOSITORY / "python", Path(build).resolve() / "bindings"])


def main():
    arguments = parse_arguments()
    runs = {"fixed": (arguments.fixed_build, None)}
    for target in arguments.targets.split(","):
        runs[f"dispatch {target}"] = (arguments.build, target)
    best = {}
    for _ in range(arguments.rounds):
        for name, (build, simd) in runs.items():
            figures = figures_of(arguments, build, simd)
            kept = best.setdefault(name, figures)
            for key, value in figures.items():
                if key != "kernel" and value[0] < kept[key][0]:
                    kept[key] = value
    names = list(runs)
    print(
        f"{'evaluation':26}"
        + "".join(f"{name + ' ns':>20}" for name in names)
        + "".join(f"{name + '/fixed':>24}" for name in names[1:])
        + "  bits"
    )
    for key in best["fixed"]:
        if key == "kernel":
            continue
        fixed = best["fixed"][key]
        same = all(best[name][key][1] == fixed[1] for name in names)
        print(
            f"{key:26}"
            + "".join(f"{best[name][key][0]:20.1f}" for name in names)
            + "".join(f"{best[name][key][0] / fixed[0]:24.3f}" for name in names[1:])
            + ("  equal" if same else "  DIFFER")
        )


if __name__ == "__main__":
    main()
