"""Every Python example of the README runs as written, in a fresh interpreter in an empty
folder, without warnings; and each line whose comment gives a shape, such as ``(3, 3)``,
gives a result of that shape.

An example that uses names it does not define goes on from the example before it, so it
runs after that one, in the same program. Examples that import the toolkit module run where
the toolkit is (CPython 3.10) and skip elsewhere, saying so; an example with Dask needs the
optional dask and starts a cluster, so it is slow. The longer examples are the
documentation's, which tests/python/test_docs.py runs."""

import importlib.util
import re

import pytest

from code_blocks import check_program, code_blocks, imported_modules, unbound_names, with_shapes_reported
from support import REPOSITORY, TOOLKIT_ABSENT, TOOLKIT_PYTHON

pytest.importorskip("kestrine_harmonics._kernel")


def examples():
    """(section heading, code) of every ```python block of the README, in order."""
    return code_blocks(REPOSITORY / "README.md")


def programs():
    """One pytest parameter per example: its program (the examples it goes on from, then
    itself), skipped or marked slow as it needs."""
    parameters, program = [], ""
    for number, (heading, code) in enumerate(examples(), start=1):
        program = (program + "\n" + code) if unbound_names(code) else code
        modules = imported_modules(program)
        marks = []
        if "kestrine_harmonics_native" in modules and not TOOLKIT_PYTHON:
            marks.append(pytest.mark.skip(reason=f"the README's toolkit example: {TOOLKIT_ABSENT}"))
        if "dask" in modules:
            marks.append(pytest.mark.slow)
            if importlib.util.find_spec("distributed") is None:
                marks.append(pytest.mark.skip(reason="the README's Dask example: dask and distributed are not installed"))
        identifier = f"{number}-" + re.sub(r"\W+", "-", heading.lower()).strip("-")
        parameters.append(pytest.param(program, modules, marks=marks, id=identifier))
    return parameters


def test_the_quick_start_is_the_first_example_and_stands_alone():
    found = examples()
    assert found[0][0] == "Quick start"
    assert unbound_names(found[0][1]) == set()


@pytest.mark.parametrize(("program", "modules"), programs())
def test_example_runs_from_an_empty_folder_and_gives_the_shapes_it_says(tmp_path, program, modules):
    check_program(program, tmp_path)


def test_the_quick_start_claims_its_shapes():
    """The quick start's shape comments are what the example test checks; without them it
    would check little."""
    _, claims = with_shapes_reported(examples()[0][1])
    assert claims >= 4
