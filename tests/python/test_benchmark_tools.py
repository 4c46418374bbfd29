"""The benchmarks as the performance page gives them: its build makes every program it runs,
its commands need no paths into a development tree, and the column-step estimate reads
the assembly of either compiler's build tree."""

import re
import shutil
import subprocess
import sys

import pytest

from support import REPOSITORY, load_script

PAGES = [REPOSITORY / "README.md", *sorted((REPOSITORY / "docs").rglob("*.md"))]
needs_cmake = pytest.mark.skipif(not (shutil.which("cmake") and shutil.which("ninja")), reason="needs CMake and Ninja")


def processor_has_avx512():
    with open("/proc/cpuinfo") as cpuinfo:
        flags = next((line.split(":", 1)[1].split() for line in cpuinfo if line.startswith("flags")), [])
    return {"avx512f", "avx512dq"} <= set(flags)


@pytest.mark.parametrize("page", PAGES, ids=[str(page.relative_to(REPOSITORY)) for page in PAGES])
def test_no_command_of_the_documentation_sets_the_python_path(page):
    """A command that needs PYTHONPATH into the tree works in one checkout alone; the
    package is installed instead (scripts/install_editable, pip install .)."""
    text = page.read_text(encoding="utf-8")
    assert [line for line in text.splitlines() if "PYTHONPATH=" in line] == []


@needs_cmake
@pytest.mark.skipif(not processor_has_avx512(), reason="eight_lane_bench is made where the processor has AVX-512F")
@pytest.mark.parametrize("python", ["ON", "OFF"], ids=["with the modules", "without the modules"])
def test_the_benchmark_build_without_the_tests_makes_every_benchmark_the_page_runs(tmp_path, python):
    page = (REPOSITORY / "docs" / "performance.md").read_text(encoding="utf-8")
    programs = sorted(set(re.findall(r"build/bench/bench/\w+/(\w+)", page)))
    assert "eight_lane_bench" in programs
    options = ["-DKESTRINE_BUILD_TESTS=OFF", f"-DKESTRINE_BUILD_PYTHON={python}"]
    if python == "ON":
        pybind11 = subprocess.run([sys.executable, "-m", "pybind11", "--cmakedir"], capture_output=True, text=True)
        if pybind11.returncode != 0:
            pytest.skip("pybind11 is not installed in this environment")
        options += [f"-DPython_EXECUTABLE={sys.executable}", f"-Dpybind11_DIR={pybind11.stdout.strip()}"]
    configured = subprocess.run(
        ["cmake", "-S", str(REPOSITORY), "-B", str(tmp_path), "-G", "Ninja", *options],
        capture_output=True,
        text=True,
        timeout=240,
    )
    assert configured.returncode == 0, configured.stderr[-3000:]
    listed = subprocess.run(["ninja", "-C", str(tmp_path), "-t", "targets", "all"], capture_output=True, text=True)
    targets = {line.split(":", 1)[0] for line in listed.stdout.splitlines()}
    assert [program for program in programs if program not in targets] == []


def build_trees_with_dispatch_targets():
    """The build trees scripts/test makes (g++ and clang++) that hold the kernel's avx2
    and avx512 targets."""
    trees = []
    for name in ("gcc", "clang"):
        tree = REPOSITORY / "build" / name
        if (tree / "build.ninja").exists():
            listed = subprocess.run(["ninja", "-C", str(tree), "-t", "targets", "all"], capture_output=True, text=True)
            if "kestrine_kernel_avx512:" in listed.stdout:
                trees.append(tree)
    return trees


@pytest.mark.slow
@needs_cmake
@pytest.mark.skipif(not shutil.which("llvm-mca-14"), reason="needs llvm-mca-14 (Debian's llvm-14)")
@pytest.mark.parametrize("tree", build_trees_with_dispatch_targets() or [None], ids=lambda tree: getattr(tree, "name", "none"))
def test_the_column_steps_are_found_in_the_assembly_of_either_compiler(tree, capsys, monkeypatch):
    if tree is None:
        pytest.skip("no build tree with the kernel's avx2 and avx512 targets")
    column_steps = load_script("bench/mca/column_steps.py")
    monkeypatch.setattr("sys.argv", ["column_steps.py", str(tree), "--cpus", "skylake-avx512"])
    column_steps.main()
    rows = [line.split() for line in capsys.readouterr().out.splitlines()[1:]]
    assert [row[:2] for row in rows] == [["skylake-avx512", str(order)] for order in (1, 2, 3)]
    for row in rows:
        four_lanes, eight_lanes = float(row[2]), float(row[4])
        assert 0.0 < eight_lanes < four_lanes, row  # eight lanes take fewer cycles per multiply
