"""The project's checks as nox sessions, on the environments that scripts/setup makes.

``nox -s lint`` (the session plain ``nox`` runs) is ruff's lint and the layout check,
``nox -s tests`` every test, as CI runs them.
"""

import nox

nox.options.default_venv_backend = "none"
nox.options.sessions = ["lint"]

LINTED = ["python", "tests/python", "bench", "examples"]


@nox.session
def lint(session):
    """ruff's lint over the Python, then the layout of the C++ and the Python."""
    session.run("bash", "scripts/setup", external=True)
    session.run(".venv/bin/ruff", "check", "--quiet", *LINTED, external=True)
    session.run("bash", "scripts/check-format", external=True)


@nox.session
def tests(session):
    """Every test of the project: bash scripts/test (which runs scripts/setup itself)."""
    session.run("bash", "scripts/test", external=True)
