"""Every Python code block of the documentation (docs/**/*.md) runs as written: the blocks
of one page in order, as one program sharing its names, in a fresh interpreter in an empty
folder, with warnings as errors; and each line whose comment gives a shape gives a result
of that shape.

A page whose blocks import an optional package that is not installed (CasADi, JAX, Dask,
SciPy, pyerfa for the Earth's orientation, xarray) is skipped, naming it; a page of the toolkit's
function runs where the toolkit is (CPython 3.10). The Dask page starts a cluster, so it
is slow."""

import importlib.util
import re

import pytest

from code_blocks import check_program, code_blocks, imported_modules, imported_names, unbound_names, with_shapes_reported
from support import REPOSITORY, TOOLKIT_ABSENT, TOOLKIT_PYTHON

pytest.importorskip("kestrine_harmonics._kernel")

DOCS = REPOSITORY / "docs"
# What a page needs beyond the package, by the module or name it imports.
OPTIONAL = {
    "casadi": ("casadi",),
    "jax": ("jax",),
    "dask": ("dask", "distributed"),
    "scipy": ("scipy",),
    "EarthOrientation": ("erfa",),
    "xarray": ("xarray", "scipy"),
    "ephemeris": ("jplephem", "de421", "erfa"),
    "ThirdBodies": ("jplephem", "de421", "erfa"),
}


def pages():
    """The pages that hold Python code blocks, relative to docs/."""
    return sorted(path.relative_to(DOCS) for path in DOCS.rglob("*.md") if code_blocks(path))


def program(page):
    """The page's blocks in order, one program."""
    return "\n".join(code for _, code in code_blocks(DOCS / page))


def missing_packages(code):
    """The optional packages that ``code`` needs and this environment lacks."""
    used = imported_modules(code) | imported_names(code)
    needed = {package for name, packages in OPTIONAL.items() if name in used for package in packages}
    return sorted(package for package in needed if importlib.util.find_spec(package) is None)


def parameters():
    found = []
    for page in pages():
        code = program(page)
        marks = []
        if "kestrine_harmonics_native" in imported_modules(code) and not TOOLKIT_PYTHON:
            marks.append(pytest.mark.skip(reason=f"{page}, the toolkit's page: {TOOLKIT_ABSENT}"))
        missing = missing_packages(code)
        if missing:
            marks.append(pytest.mark.skip(reason=f"{page} needs {', '.join(missing)}, not installed"))
        if "dask" in imported_modules(code):
            marks.append(pytest.mark.slow)
        found.append(pytest.param(page, marks=marks, id=str(page.with_suffix(""))))
    return found


@pytest.mark.parametrize("page", parameters())
def test_page_runs_from_an_empty_folder_and_gives_the_shapes_it_says(tmp_path, page):
    check_program(program(page), tmp_path)


def test_the_guides_hold_the_examples_of_each_task():
    """The pages that the README sends a user to hold the examples of their tasks, and the
    quick start's frames example goes on from its first block, in the same program."""
    expected = {
        "quickstart.md": {"Evaluate a field", "Another frame"},
        "guides/toolkit.md": {"Task: give the ASSET toolkit a gravity field", "From a field, in SI units"},
        "guides/files.md": {"Task: read a time-variable field at an epoch", "The formats"},
        "guides/dask.md": {"The example"},
        "guides/orbits.md": {"Task: propagate an orbit for a day with the Earth's orientation"},
        "guides/casadi.md": {"Task: optimise a transfer with IPOPT's exact Hessian"},
        "guides/grids.md": {"Task: map a field"},
        "guides/geodesy.md": {"Task: the geoid, anomalies and deflections at geodetic points"},
        "guides/degree.md": {"Task: choose a degree"},
        "guides/jax.md": {"The example"},
        "guides/third_bodies.md": {"Task: add the Sun and the Moon to an orbit's acceleration"},
    }
    for page, headings in expected.items():
        assert headings <= {heading for heading, _ in code_blocks(DOCS / page)}, page
    blocks = code_blocks(DOCS / "quickstart.md")
    frames = next(code for heading, code in blocks if heading == "Another frame")
    assert unbound_names(frames) == {"field", "r"}
    assert program("quickstart.md").startswith(blocks[0][1])


def test_every_page_of_the_guides_is_in_their_table_of_contents():
    listed = re.findall(r"^(\w+)$", (DOCS / "guides" / "index.md").read_text(encoding="utf-8"), flags=re.MULTILINE)
    assert sorted(listed) == sorted(path.stem for path in (DOCS / "guides").glob("*.md") if path.stem != "index")


def test_the_pages_claim_shapes():
    """The shape comments are what the page test checks; without them it would check little."""
    assert sum(with_shapes_reported(program(page))[1] for page in pages()) >= 12
