"""Evaluation over dask arrays: on a cluster of worker processes the results are the local
evaluation's bit for bit, whatever the chunks. Dask is optional
(requirements-optional.txt); these tests skip, saying why, without it."""

import os
import re
import subprocess
import sys

import numpy as np
import pytest

import kestrine_harmonics
from conftest import REPOSITORY

pytest.importorskip("kestrine_harmonics._kernel")
da = pytest.importorskip("dask.array", reason="dask[array], the optional scale-out engine, is not installed")
from kestrine_harmonics import dask_support  # noqa: E402  (needs dask)

QUANTITIES = ("potential", "acceleration", "jacobian")


def bits(array):
    return np.ascontiguousarray(array, dtype=float).view(np.uint64)


def random_positions(count, chunk_rows, seed):
    """Positions uniform in direction, 1.05 to 3 reference radii of EGM96 from the centre,
    as a dask array made block by block (the graph holds seeds, not numbers)."""
    rng = da.random.default_rng(seed)
    directions = rng.normal(size=(count, 3), chunks=(chunk_rows, 3))
    radii = 6378136.3 * rng.uniform(1.05, 3.0, size=(count, 1), chunks=(chunk_rows, 1))
    return directions / da.linalg.norm(directions, axis=1, keepdims=True) * radii


def local_results(field, positions, **settings):
    return [getattr(field, quantity)(positions, **settings) for quantity in QUANTITIES]


def lazy_results(field, positions, **settings):
    return [getattr(dask_support, quantity)(field, positions, **settings) for quantity in QUANTITIES]


@pytest.mark.parametrize(
    "settings",
    [{}, {"total": False, "degree": 8, "order": 3}, {"units": "field", "threads": 0}],
    ids=["total SI", "perturbing, truncated", "field units, every core"],
)
def test_results_in_uneven_chunks_are_the_local_ones_bit_for_bit(settings):
    field = kestrine_harmonics.bundled_egm96()
    positions = np.random.default_rng(3).uniform(-2e7, 2e7, (1001, 3))
    if settings.get("units") == "field":
        positions /= field.radius
    lazy = lazy_results(field, da.from_array(positions, chunks=((400, 1, 600), (2, 1))), **settings)
    for quantity, expected, result in zip(QUANTITIES, local_results(field, positions, **settings), lazy):
        assert result.shape == expected.shape, quantity
        assert np.array_equal(bits(result.compute(scheduler="sync")), bits(expected)), quantity


def test_numpy_positions_are_taken_and_wrong_shapes_refused_before_any_work():
    field = kestrine_harmonics.bundled_egm96()
    positions = np.array([[7.0e6, 0.0, 0.0], [0.0, 0.0, 7.5e6]])
    assert np.array_equal(dask_support.acceleration(field, positions).compute(), field.acceleration(positions))
    with pytest.raises(ValueError, match=r"shape \(k, 3\), not \(4, 2\)"):
        dask_support.potential(field, np.ones((4, 2)))
    with pytest.raises(ValueError, match="above the field's maximum degree 12"):
        dask_support.jacobian(field, positions, degree=13)


def test_a_million_positions_on_two_worker_processes_match_the_local_evaluation():
    distributed = pytest.importorskip("distributed", reason="distributed, dask's cluster scheduler, is not installed")
    field = kestrine_harmonics.bundled_egm96()
    positions = random_positions(10**6, 125_000, seed=2008)
    local = local_results(field, positions.compute(scheduler="sync"))
    with distributed.LocalCluster(
        n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as client:
        remote = client.compute(lazy_results(field, positions), sync=True)
        assert len(client.scheduler_info()["workers"]) == 2
    for quantity, expected, result in zip(QUANTITIES, local, remote):
        assert np.array_equal(bits(result), bits(expected)), quantity


def run_fresh(folder, *arguments):
    """The output of a fresh interpreter run in ``folder`` with this one's sys.path."""
    completed = subprocess.run(
        [sys.executable, *arguments],
        cwd=folder,
        env={"PYTHONPATH": os.pathsep.join(path for path in sys.path if path)},
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert completed.returncode == 0, completed.stderr
    return completed.stdout


def test_nothing_else_in_the_package_imports_dask(tmp_path):
    script = (
        "import sys, numpy, kestrine_harmonics, kestrine_harmonics.demo\n"
        "field = kestrine_harmonics.bundled_egm2008()\n"
        "field.acceleration(numpy.array([7.0e6, 0.0, 0.0]))\n"
        "print(sorted(name for name in sys.modules if name.split('.')[0] in ('dask', 'distributed')))\n"
    )
    assert run_fresh(tmp_path, "-c", script).strip() == "[]"


def test_the_readme_example_runs_as_written(tmp_path):
    pytest.importorskip("distributed", reason="distributed, dask's cluster scheduler, is not installed")
    text = (REPOSITORY / "README.md").read_text(encoding="utf-8")
    section = text[text.index("## Scale-out with Dask") :]
    example = tmp_path / "example.py"
    example.write_text(re.search(r"```python\n(.*?)```", section, flags=re.DOTALL).group(1), encoding="utf-8")
    output = run_fresh(tmp_path, "-W", "error::UserWarning", str(example))
    assert re.fullmatch(r"largest perturbation \S+ m/s\^2, spread of dg_z/dz \S+ 1/s\^2\n", output)


def test_complex_positions_are_refused_and_a_refused_row_is_named_in_the_whole_array():
    field = kestrine_harmonics.bundled_egm96()
    positions = np.random.default_rng(4).uniform(-2e7, 2e7, (1000, 3))
    with pytest.raises(TypeError, match=r"not complex \(dtype complex128\)"):
        dask_support.acceleration(field, da.from_array(positions + 1e-3j, chunks=(300, 3)))
    positions[750] = np.nan
    lazy = dask_support.acceleration(field, da.from_array(positions, chunks=(300, 3)))
    with pytest.raises(ValueError, match=r"at row 750$"):
        lazy.compute(scheduler="sync")
