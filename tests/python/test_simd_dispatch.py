"""The compiled kernel's run-time dispatch: every instruction set this processor runs gives
the bits of the baseline one (the batches and the one-position evaluator), each evaluation
in a child interpreter loaded with
KESTRINE_SIMD naming the target; without the variable the highest target the processor
runs is chosen, by the JAX FFI module too; a target the build or the processor lacks is
refused at import."""

import json
import os
import platform
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from support import SCRIPTS, TOOLKIT_ABSENT, TOOLKIT_PYTHON, child_environment

pytest.importorskip("kestrine_harmonics._kernel")

# What each x86-64 target needs, as /proc/cpuinfo names the flags.
TARGET_FLAGS = {"baseline": set(), "avx2": {"avx2", "fma"}, "avx512": {"avx2", "fma", "avx512f", "avx512dq"}}


def processor_flags():
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    return set()


def targets_run_here():
    """The targets of this build the processor runs, lowest first."""
    if platform.machine() not in ("x86_64", "AMD64"):
        return ["baseline"]
    flags = processor_flags()
    return [target for target, needs in TARGET_FLAGS.items() if needs <= flags]


TARGETS = targets_run_here()
X86_64 = platform.machine() in ("x86_64", "AMD64")
BUILT = "baseline, avx2, avx512" if X86_64 else "baseline"  # as the refusals list them

# Evaluates a table with the kernel and saves every output to the file argv[1]: two random
# models (degrees 12 and 70), regular positions and every special kind the kernel treats
# apart (on an axis, signed zeros, radii from 1e-150 to 1e150 with overflowing results), on
# one thread and three, perturbing and total; and the one-position evaluator at every
# position.
EVALUATE = textwrap.dedent(
    """
    import sys
    import numpy as np
    from kestrine_harmonics import _kernel, simd_target

    rng = np.random.default_rng(11)
    directions = rng.normal(size=(41, 3))
    positions = directions / np.linalg.norm(directions, axis=1)[:, None] * rng.uniform(1.01, 4.0, (41, 1))
    special = [[0.0, 0.0, 1.3], [0.0, -0.0, -1.7], [-0.0, -2.1, -0.0], [1.2, 0.0, -0.0],
               [1e-150, 2e-150, -3e-150], [3e150, -1e150, 2e150], [0.4, 0.3, 0.2]]
    positions = np.vstack([positions, special])
    multipliers = rng.normal(size=positions.shape)
    results = {"target": np.array(simd_target())}
    for degree in (12, 70):
        C, S = rng.uniform(-1.0, 1.0, (2, degree + 1, degree + 1)) / np.arange(1, degree + 2)[:, None] ** 2
        model = _kernel.Harmonics(C, S, degree, degree - 2)
        for threads in (1, 3):
            for total in (False, True):
                key = f"{degree}-{threads}-{total}"
                results["U" + key] = model.potential(positions, threads, total)
                results["a" + key] = model.acceleration(positions, threads, total)
                for i, part in enumerate(model.potential_acceleration_jacobian(positions, threads, total)):
                    results[f"UaJ{i}" + key] = part
                for i, part in enumerate(model.adjoint(positions, multipliers, threads, total)):
                    results[f"adjoint{i}" + key] = part
        for total in (False, True):
            point = _kernel.PointGravity(model, total, 1.0, 1.0, 1.0, 1.0)
            potential, acceleration, jacobian = point.fast_methods()
            for name, method in (("U", potential), ("a", acceleration), ("aJ", jacobian)):
                rows = []
                for x in positions:
                    parts = method(x)
                    parts = parts if isinstance(parts, tuple) else (parts,)
                    rows.append(np.concatenate([np.ravel(part) for part in parts]))
                results[f"point-{name}{degree}-{total}"] = np.array(rows)
    np.savez(sys.argv[1], **results)
    """
)


def run_child(script, simd, *args):
    env = dict(os.environ)
    env.pop("KESTRINE_SIMD", None)
    if simd is not None:
        env["KESTRINE_SIMD"] = simd
    return subprocess.run([sys.executable, "-c", script, *args], env=env, capture_output=True, text=True, timeout=300)


def evaluated_table(simd, folder):
    path = folder / f"{simd}.npz"
    completed = run_child(EVALUATE, simd, str(path))
    assert completed.returncode == 0, completed.stderr
    with np.load(path) as table:
        return {key: table[key] for key in table.files}


def bits(values):
    """The bit patterns, every NaN as one pattern (any NaN equals any NaN)."""
    values = np.where(np.isnan(values), np.nan, values)
    return values.view(np.uint64)


@pytest.fixture(scope="module")
def baseline_table(tmp_path_factory):
    return evaluated_table("baseline", tmp_path_factory.mktemp("baseline"))


@pytest.mark.parametrize("simd", TARGETS[1:] or [pytest.param("avx2", marks=pytest.mark.skip("baseline alone runs here"))])
def test_every_target_gives_the_baseline_bits(simd, baseline_table, tmp_path):
    table = evaluated_table(simd, tmp_path)
    assert (str(baseline_table["target"]), str(table["target"])) == ("baseline", simd)
    assert table.keys() == baseline_table.keys()
    for key in table.keys() - {"target"}:
        values, reference = table[key], baseline_table[key]
        assert values.shape == reference.shape, key
        differing = np.flatnonzero((bits(values) != bits(reference)).reshape(len(values), -1).any(axis=1))
        assert differing.size == 0, f"{key}: rows {differing[:5]} differ from the baseline's"


def test_the_highest_target_the_processor_runs_is_chosen_by_default():
    completed = run_child("import kestrine_harmonics as k; print(k.simd_target())", None)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.strip() == TARGETS[-1]


def test_the_jax_ffi_module_runs_the_kernels_target():
    pytest.importorskip("kestrine_harmonics._jax_ffi")
    for simd in (None, TARGETS[0]):
        completed = run_child(
            "from kestrine_harmonics import _jax_ffi, _kernel; print(_jax_ffi.simd_target, _kernel.simd_target)",
            simd,
        )
        assert completed.returncode == 0, completed.stderr
        chosen = TARGETS[-1] if simd is None else simd
        assert completed.stdout.split() == [chosen, chosen]


def test_a_target_the_build_lacks_is_refused_at_import():
    completed = run_child("import kestrine_harmonics._kernel", "avx3")
    assert completed.returncode != 0
    last_line = completed.stderr.strip().splitlines()[-1]
    assert last_line == (
        f"ImportError: KESTRINE_SIMD=avx3 is not a target of this build ({BUILT}; unset it for the highest this processor runs)"
    )


@pytest.mark.skipif(len(TARGETS) == len(TARGET_FLAGS), reason="this processor runs every target")
def test_a_target_above_the_processor_is_refused_at_import():
    above = [target for target in TARGET_FLAGS if target not in TARGETS][0]
    completed = run_child("import kestrine_harmonics._kernel", above)
    assert completed.returncode != 0
    assert f"KESTRINE_SIMD={above} needs" in completed.stderr
    assert f"it runs up to KESTRINE_SIMD={TARGETS[-1]}" in completed.stderr


# What each x86-64 target needs, as the refusal names it.
TARGET_NEEDS = {"avx2": "AVX2 and FMA", "avx512": "AVX-512F and AVX-512DQ"}


def import_outcome(simd):
    """The expected result of importing _kernel under KESTRINE_SIMD=simd (None: unset): the
    target chosen, or the last line of the ImportError."""
    if not simd:
        return TARGETS[-1]
    target = simd.lower()  # names in either case
    if target in TARGETS:
        return target
    if X86_64 and target in TARGET_NEEDS:
        return (
            f"ImportError: KESTRINE_SIMD={target} needs {TARGET_NEEDS[target]}, which this processor lacks;"
            f" it runs up to KESTRINE_SIMD={TARGETS[-1]}"
        )
    return (
        f"ImportError: KESTRINE_SIMD={simd} is not a target of this build ({BUILT};"
        " unset it for the highest this processor runs)"
    )


@pytest.mark.parametrize(
    "prelude, expected",
    [
        ("os.environ['KESTRINE_SIMD'] = 'junk'", import_outcome("junk")),
        ("sys.modules['kestrine_harmonics._jax_ffi'] = None", "callback"),
    ],
    ids=["a target set after the kernel's import", "a build without the handlers"],
)
def test_jax_support_refuses_the_handlers_target_as_the_kernel_does_and_falls_back_only_without_them(prelude, expected):
    """The FFI handlers' module chooses its target when jax_support loads it: a
    KESTRINE_SIMD set after the kernel's import is refused with the kernel's words, not
    taken for a build without the handlers, which alone takes the host callback."""
    pytest.importorskip("kestrine_harmonics._jax_ffi")
    completed = run_child(
        f"import os, sys; from kestrine_harmonics import _kernel; {prelude};"
        " from kestrine_harmonics import jax_support; print(jax_support.ROUTE)",
        None,
    )
    output = completed.stderr if expected.startswith("ImportError") else completed.stdout
    assert output.strip().splitlines()[-1] == expected, completed.stderr


SIMD_VALUES = [None, "", "baseline", "avx2", "avx512", "avx3", "AVX2", "Avx512", "BASELINE", " avx512", "AVX3"]


@pytest.mark.parametrize("simd", SIMD_VALUES)
@pytest.mark.parametrize(
    "script",
    [
        "from kestrine_harmonics import _kernel; print('imported'); print(_kernel.simd_target)",
        "import kestrine_harmonics; print('imported'); print(kestrine_harmonics.simd_target())",
    ],
    ids=["the kernel's import", "the package's import"],
)
def test_each_value_of_kestrine_simd_chooses_its_target_or_is_refused_at_import(simd, script):
    """The package's import loads the kernel when KESTRINE_SIMD is set, so that a target it
    cannot take fails there, before any evaluation."""
    completed = run_child(script, simd)
    expected = import_outcome(simd)
    if expected.startswith("ImportError"):
        assert completed.returncode != 0
        assert completed.stdout == ""
        assert completed.stderr.strip().splitlines()[-1] == expected
    else:
        assert completed.returncode == 0, completed.stderr
        assert completed.stdout.split() == ["imported", expected]


# The toolkit module chooses its target as the package's kernel does, in the same words.
TOOLKIT_CHILD = "import kestrine_harmonics_native"
needs_toolkit = pytest.mark.skipif(not TOOLKIT_PYTHON, reason=TOOLKIT_ABSENT)


@pytest.mark.parametrize("simd", [None, "", "baseline", "avx2", "avx512", "avx3"])
@needs_toolkit
def test_the_toolkit_module_takes_or_refuses_each_kestrine_simd_as_the_kernel_does(simd):
    environment = child_environment()
    environment.pop("KESTRINE_SIMD", None)
    if simd is not None:
        environment["KESTRINE_SIMD"] = simd
    completed = subprocess.run(
        [sys.executable, "-c", f"{TOOLKIT_CHILD}; from kestrine_harmonics import _kernel; print(_kernel.simd_target)"],
        env=environment,
        capture_output=True,
        text=True,
        timeout=120,
    )
    expected = import_outcome(simd)
    if expected.startswith("ImportError"):
        assert completed.returncode != 0
        assert completed.stderr.strip().splitlines()[-1] == expected
    else:
        assert completed.returncode == 0, completed.stderr
        assert completed.stdout.strip() == expected


def toolkit_table(simd):
    environment = child_environment(KESTRINE_SIMD=simd)
    completed = subprocess.run(
        [sys.executable, str(SCRIPTS / "toolkit_bit_table.py")], env=environment, capture_output=True, text=True, timeout=300
    )
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)


@pytest.mark.parametrize("simd", TARGETS[1:] or [pytest.param("avx2", marks=pytest.mark.skip("baseline alone runs here"))])
@needs_toolkit
def test_every_target_gives_the_toolkit_module_the_baseline_bits(simd):
    baseline, table = toolkit_table("baseline"), toolkit_table(simd)
    assert (baseline["kernel_target"], table["kernel_target"]) == ("baseline", simd)
    assert table["values"] == baseline["values"] > 60000
    assert table["sha256"] == baseline["sha256"]
