"""Malformed arguments at every Python entry point: acceleration_function, and the
evaluations of the function it returns through the toolkit's class (single inputs, four
lanes, the optimiser's batch).

Each batch of calls runs in a child interpreter, which reports the outcome of every call
(the exception type, or "ok"); a crash of the child fails the test and names the call it
was in. Only the exception types of the binding's contract may come out: TypeError for an
argument that does not convert, ValueError for an invalid model, position or batch,
MemoryError when memory runs out. The table pins the expected outcome of each case; the
seeded random sweep pins the allowed ones. The children's scripts are in scripts/
(boundary_cases.py, boundary_table.py, boundary_sweep.py)."""

import json
import subprocess
import sys

import pytest

from support import SCRIPTS, TOOLKIT_ABSENT, TOOLKIT_PYTHON, child_environment

if not TOOLKIT_PYTHON:
    pytest.skip(TOOLKIT_ABSENT, allow_module_level=True)

ALLOWED = {"ok", "TypeError", "ValueError", "MemoryError"}


def run_child(script, *arguments):
    """The JSON report of ``script`` of tests/python/scripts, run in a child interpreter."""
    completed = subprocess.run(
        [sys.executable, str(SCRIPTS / script), *arguments],
        capture_output=True,
        text=True,
        timeout=600,
        env=child_environment(),
    )
    last_call = completed.stderr.strip().splitlines()[-1:] if completed.stderr else []
    assert completed.returncode == 0, f"crashed in {last_call}: {completed.stderr[-3000:]}"
    return json.loads(completed.stdout)


def test_table_of_malformed_arguments():
    report = run_child("boundary_table.py")
    outcomes, expected = report["outcomes"], report["expected"]
    assert set(outcomes.values()) <= ALLOWED
    assert {label: outcomes[label] for label in expected if outcomes[label] != expected[label]} == {}
    assert len(outcomes) >= 150


@pytest.mark.parametrize("seed", [1, 2])
def test_seeded_random_sweep(seed):
    outcomes = run_child("boundary_sweep.py", str(seed), "1500")["outcomes"]
    assert len(outcomes) == 4 * 1500
    unexpected = {label: kind for label, kind in outcomes.items() if kind not in ALLOWED}
    assert unexpected == {}
    # The sweep reaches both sides of every entry point.
    for entry in ("acceleration_function", "compute", "computeall_lanes", "evaluate_batch"):
        kinds = {kind for label, kind in outcomes.items() if label.startswith(entry + " ")}
        assert "ok" in kinds and len(kinds) >= 2, (entry, kinds)
