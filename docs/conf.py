"""Sphinx configuration of the kestrine_harmonics documentation.

Build: ``sphinx-build -W --keep-going -b html docs build/docs`` with the package installed
(``scripts/test`` does it in ``.venv312``). The gallery runs the scripts of ``examples/``;
those whose optional packages are missing here are shown without being run.
"""

import importlib.util
from pathlib import Path

import kestrine_harmonics

REPOSITORY = Path(__file__).resolve().parents[1]

project = "kestrine_harmonics"
author = "the kestrine_harmonics developers"
copyright = "the kestrine_harmonics developers"
release = version = kestrine_harmonics.__version__

extensions = [
    "myst_parser",
    "numpydoc",
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "sphinx.ext.intersphinx",
    "sphinx.ext.mathjax",
    "sphinx_gallery.gen_gallery",
]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
exclude_patterns = ["_build", "auto_examples/*.ipynb", "auto_examples/*.py", "auto_examples/*.zip"]
templates_path = ["_templates"]

myst_enable_extensions = ["dollarmath", "amsmath"]
myst_heading_anchors = 3

# The public API, one page per object; the class pages list their methods (template).
autosummary_generate = True
numpydoc_show_class_members = False
numpydoc_validation_checks = set()
# The optional packages an API page imports; mocked where this environment lacks one, so
# that the reference builds everywhere (their guides say how to install them).
OPTIONAL = ("casadi", "dask", "distributed", "jax", "jaxlib", "scipy", "erfa")
autodoc_mock_imports = [name for name in OPTIONAL if importlib.util.find_spec(name) is None]

intersphinx_mapping = {}

html_theme = "pydata_sphinx_theme"
html_title = f"kestrine_harmonics {release}"
html_theme_options = {
    "navigation_with_keys": False,
    "show_toc_level": 2,
    "secondary_sidebar_items": ["page-toc"],
}
html_show_sourcelink = False


def _runnable(example):
    """Whether the gallery can run ``example`` here: every optional package it imports is
    installed."""
    text = (REPOSITORY / "examples" / example).read_text(encoding="utf-8")
    return all(f"import {name}" not in text or importlib.util.find_spec(name) is not None for name in OPTIONAL)


_RUN = [path.name for path in sorted((REPOSITORY / "examples").glob("*.py")) if _runnable(path.name)]

sphinx_gallery_conf = {
    "examples_dirs": str(REPOSITORY / "examples"),
    "gallery_dirs": "auto_examples",
    # Every example runs (each takes seconds), but those whose optional packages are
    # missing, which are shown as they are.
    "filename_pattern": "/(" + "|".join(name.replace(".", r"\.") for name in _RUN) + ")$" if _RUN else "^$",
    "download_all_examples": False,
    "remove_config_comments": True,
    "within_subsection_order": "FileNameSortKey",
    "image_scrapers": ("matplotlib",),
    "matplotlib_animations": False,
    "show_memory": False,
    "plot_gallery": "True",
}
