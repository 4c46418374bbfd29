"""The installed wheel's compiled kernel timed beside a source build's, in one run.

    python bench/numpy/wheel_compare.py --wheel-python VENV/bin/python --build build/py312-clang
        [--core 5] [--count 100000] [--rounds 3]

The wheel's kernel picks its instruction set when imported (the best this processor runs,
or KESTRINE_SIMD), as a source build's does; the two differ in compiler and flags. Both
run the same evaluations over the same positions, EGM96 to degree 12 and a random field
to degree 70, one thread pinned to one core, in child interpreters
taken in turn for a few rounds (best time of each kept); the figures are nanoseconds per
position and the wheel's over the source build's. The bits of every result are compared
as well: both must give the same numbers. A benchmark, not a test.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

REPOSITORY = Path(__file__).resolve().parents[2]
EVALUATIONS = ("potential", "acceleration", "jacobian", "adjoint")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--wheel-python", required=True, help="interpreter of a venv with the wheel installed")
    parser.add_argument("--build", default=str(REPOSITORY / "build" / "py312-clang"), help="source build tree")
    parser.add_argument("--source-python", default=sys.executable, help="interpreter for the source build")
    parser.add_argument("--core", type=int, default=5, help="the core to run on (default 5)")
    parser.add_argument("--count", type=int, default=10_000, help="positions per batch (default 10000)")
    parser.add_argument("--rounds", type=int, default=3, help="turns of each child (default 3)")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    return parser.parse_args()


def child_figures(count):
    """Per-position nanoseconds and a digest of the result bits of each evaluation, as JSON."""
    from kestrine_harmonics import _kernel, bundled_egm96

    rng = np.random.default_rng(70)
    C70, S70 = np.tril(rng.normal(size=(2, 71, 71)) * 1e-5 / np.maximum(np.arange(71), 1)[:, None] ** 2)
    C70[:2], S70[:2], S70[:, 0] = 0.0, 0.0, 0.0
    egm96 = bundled_egm96()
    fields = {"degree 12": (egm96.C, egm96.S, 12), "degree 70": (C70, S70, 70)}
    directions = rng.normal(size=(count, 3))
    x = directions / np.linalg.norm(directions, axis=1)[:, None] * rng.uniform(1.05, 3.0, count)[:, None]
    lam = rng.normal(size=x.shape)
    figures = {"kernel": _kernel.__file__}
    for name, (C, S, degree) in fields.items():
        model = _kernel.Harmonics(C, S, degree, degree)
        calls = {
            "potential": lambda: model.potential(x),
            "acceleration": lambda: model.acceleration(x),
            "jacobian": lambda: model.jacobian(x),
            "adjoint": lambda: model.adjoint(x, lam),
        }
        for evaluation in EVALUATIONS:
            result = calls[evaluation]()
            start = time.perf_counter()
            for _ in range(3):
                calls[evaluation]()
            seconds = (time.perf_counter() - start) / 3
            digest = hashlib.sha256()
            for part in result if isinstance(result, tuple) else (result,):
                digest.update(np.ascontiguousarray(part).tobytes())
            figures[f"{name} {evaluation}"] = [seconds / count * 1e9, digest.hexdigest()]
    print(json.dumps(figures))


def run_child(arguments, python, extra_path):
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(str(p) for p in extra_path)
    command = [
        "taskset",
        "-c",
        str(arguments.core),
        python,
        __file__,
        "--child",
        "--wheel-python",
        "-",
        "--count",
        str(arguments.count),
    ]
    completed = subprocess.run(command, capture_output=True, text=True, env=environment, cwd="/")
    if completed.returncode != 0:
        sys.exit(completed.stderr)
    return json.loads(completed.stdout)


def main():
    arguments = parse_arguments()
    if arguments.child:
        child_figures(arguments.count)
        return
    build = Path(arguments.build).resolve()
    runs = {
        "wheel": (str(Path(arguments.wheel_python).absolute()), []),
        "source": (str(Path(arguments.source_python).absolute()), [REPOSITORY / "python", build / "bindings"]),
    }
    best = {}
    for _ in range(arguments.rounds):
        for kind, (python, extra_path) in runs.items():
            figures = run_child(arguments, python, extra_path)
            kept = best.setdefault(kind, figures)
            for key, value in figures.items():
                if key != "kernel" and value[0] < kept[key][0]:
                    kept[key] = value
    for kind in runs:
        print(f"{kind}: {best[kind]['kernel']}")
    print(f"\n{'evaluation':34} {'wheel ns':>9} {'source ns':>9} {'wheel/source':>12}  bits")
    for key in best["wheel"]:
        if key == "kernel":
            continue
        wheel, source = best["wheel"][key], best["source"][key]
        same = "equal" if wheel[1] == source[1] else "DIFFER"
        print(f"{key:34} {wheel[0]:9.1f} {source[0]:9.1f} {wheel[0] / source[0]:12.2f}  {same}")


if __name__ == "__main__":
    main()
