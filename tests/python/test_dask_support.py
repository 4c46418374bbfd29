"""Evaluation over dask arrays: on a cluster of worker processes the results are the local
evaluation's bit for bit, whatever the chunks. Dask is optional
(requirements-optional.txt); these tests skip, saying why, without it."""

import numpy as np
import pytest

import kestrine_harmonics
from support import bits, documented_example, run_python

pytest.importorskip("kestrine_harmonics._kernel")
da = pytest.importorskip("dask.array", reason="dask[array], the optional scale-out engine, is not installed")
from kestrine_harmonics import dask_support  # noqa: E402  (needs dask)

QUANTITIES = ("potential", "acceleration", "jacobian")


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
    # Outside the body (InsideBodyWarning): the rows inside the reference sphere moved out.
    positions *= np.maximum(1.0, 1.05 * field.radius / np.linalg.norm(positions, axis=1))[:, None]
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


@pytest.mark.slow
def test_a_million_positions_on_two_worker_processes_match_the_local_evaluation():
    distributed = pytest.importorskip("distributed", reason="distributed, dask's cluster scheduler, is not installed")
    field = kestrine_harmonics.bundled_egm96()
    positions = random_positions(10**6, 125_000, seed=2008)
    local = local_results(field, positions.compute(scheduler="sync"))
    with (
        distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=":0") as cluster,
        distributed.Client(cluster) as client,
    ):
        remote = client.compute(lazy_results(field, positions), sync=True)
        assert len(client.scheduler_info()["workers"]) == 2
    for quantity, expected, result in zip(QUANTITIES, local, remote):
        assert np.array_equal(bits(result), bits(expected)), quantity


def run_fresh(folder, *arguments):
    """The output of a fresh interpreter run in ``folder``."""
    completed = run_python(*arguments, folder=folder)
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


def guide_example_positions():
    """The guide example's million positions, made here without a cluster: the same seed
    and chunks make the same numbers."""
    rng = da.random.default_rng(42)
    directions = rng.normal(size=(1_000_000, 3), chunks=(125_000, 3))
    radii = rng.uniform(6.678e6, 7.178e6, size=(1_000_000, 1), chunks=(125_000, 1))
    return (directions / da.linalg.norm(directions, axis=1, keepdims=True) * radii).compute(scheduler="sync")


@pytest.mark.slow
def test_the_guides_example_prints_the_local_evaluations_numbers(tmp_path):
    pytest.importorskip("distributed", reason="distributed, dask's cluster scheduler, is not installed")
    example = tmp_path / "example.py"
    example.write_text(documented_example("guides/dask.md", "## The example"), encoding="utf-8")
    # Warnings are errors, but for a dashboard port taken by another cluster on this machine.
    no_warnings = ["-W", "error::UserWarning", "-W", "ignore:Port 8787 is already in use:UserWarning"]
    output = run_fresh(tmp_path, *no_warnings, str(example))
    field = kestrine_harmonics.bundled_egm2008(max_degree=20)
    positions = guide_example_positions()
    largest = np.linalg.norm(field.acceleration(positions, total=False, threads=0), axis=1).max()
    spread = field.jacobian(positions, threads=0)[:, 2, 2].std()
    assert output == f"largest perturbation {largest:.4e} m/s^2, spread of dg_z/dz {spread:.4e} 1/s^2\n"


def test_complex_positions_are_refused_and_a_refused_row_is_named_in_the_whole_array():
    field = kestrine_harmonics.bundled_egm96()
    directions = np.random.default_rng(4).normal(size=(1000, 3))
    positions = 7e6 * directions / np.linalg.norm(directions, axis=1, keepdims=True)
    with pytest.raises(TypeError, match=r"not complex \(dtype complex128\)"):
        dask_support.acceleration(field, da.from_array(positions + 1e-3j, chunks=(300, 3)))
    positions[750] = np.nan
    lazy = dask_support.acceleration(field, da.from_array(positions, chunks=(300, 3)))
    with pytest.raises(ValueError, match=r"^position at row 750 is not finite"):
        lazy.compute(scheduler="sync")


def test_propagated_nans_stay_in_their_rows_and_a_wrong_policy_is_refused_at_once():
    field = kestrine_harmonics.bundled_egm96()
    directions = np.random.default_rng(5).normal(size=(700, 3))
    positions = 7e6 * directions / np.linalg.norm(directions, axis=1, keepdims=True)
    positions[[0, 299, 650]] = [[np.nan, 0.0, 7e6], [np.inf, 0.0, 0.0], [0.0, np.nan, 0.0]]
    lazy = lazy_results(field, da.from_array(positions, chunks=(300, 3)), nan_policy="propagate")
    expected = local_results(field, positions, nan_policy="propagate")
    for quantity, result, local in zip(QUANTITIES, lazy, expected):
        computed = result.compute(scheduler="sync")
        assert np.isnan(computed[[0, 299, 650]]).all(), quantity
        assert np.array_equal(bits(computed), bits(local)), quantity
    with pytest.raises(ValueError, match="nan_policy must be one of 'raise', 'propagate', not 'omit'"):
        dask_support.acceleration(field, positions, nan_policy="omit")
