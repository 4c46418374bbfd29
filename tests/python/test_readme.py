"""Every Python example of the README runs as written, in a fresh interpreter in an empty
folder, without warnings; and each line whose comment gives a shape, such as ``(3, 3)``,
gives a result of that shape.

An example that uses names it does not define goes on from the example before it (the
frames example uses the quick start's field and position), so it runs after that one, in
the same program. Examples that import the toolkit module run where the toolkit is
(CPython 3.10) and skip elsewhere, saying so; the Dask example needs the optional dask and
starts a cluster, so it is slow."""

import ast
import builtins
import importlib.util
import json
import re

import pytest

from support import REPOSITORY, TOOLKIT_ABSENT, TOOLKIT_PYTHON, run_python

pytest.importorskip("kestrine_harmonics._kernel")

SHAPE = re.compile(r"\((?:\d+, )*\d+,?\)")
REPORT = "README shape: "
# Warnings are errors; a cluster's dashboard port taken by another cluster on this machine
# is not the example's fault.
STRICT = ("-W", "error")
STRICT_WITH_A_CLUSTER = ("-W", "error::UserWarning", "-W", "ignore:Port 8787 is already in use:UserWarning")


def examples():
    """(section heading, code) of every ```python block of the README, in order."""
    text = (REPOSITORY / "README.md").read_text(encoding="utf-8")
    found = []
    for match in re.finditer(r"^( *)```python\n(.*?)^\1```", text, flags=re.MULTILINE | re.DOTALL):
        headings = re.findall(r"^## (.+)$", text[: match.start()], flags=re.MULTILINE)
        indent = match.group(1)
        code = "\n".join(line[len(indent) :] for line in match.group(2).splitlines())
        found.append((headings[-1], code))
    return found


def unbound_names(code):
    """The names that ``code`` reads without binding them (builtins aside)."""
    tree = ast.parse(code)
    read, bound = set(), set(dir(builtins))
    for node in ast.walk(tree):
        if isinstance(node, ast.Name):
            (read if isinstance(node.ctx, ast.Load) else bound).add(node.id)
        elif isinstance(node, ast.alias):
            bound.add((node.asname or node.name).split(".")[0])
        elif isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            bound.add(node.name)
    return read - bound


def imported_modules(code):
    """The top-level names of the modules that ``code`` imports."""
    modules = set()
    for node in ast.walk(ast.parse(code)):
        if isinstance(node, ast.Import):
            modules.update(alias.name.split(".")[0] for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            modules.add(node.module.split(".")[0])
    return modules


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


def with_shapes_reported(code):
    """The code, each expression line with a shape in its comment printing, after
    :data:`REPORT`, the expression, the shape of its result and the shape the comment
    gives, as one JSON list; and the number of such lines."""
    lines, claims = [], 0
    for line in code.splitlines():
        indent = line[: len(line) - len(line.lstrip())]
        expression, _, comment = (part.strip() for part in line.partition("#"))
        shape = SHAPE.search(comment)
        if shape and isinstance(ast.parse(expression).body[0], ast.Expr):
            claims += 1
            line = (
                f"{indent}print({REPORT!r} + __import__('json').dumps([{expression!r},"
                f" list(__import__('numpy').shape({expression})), {shape.group()!r}]))"
            )
        lines.append(line)
    return "\n".join(lines), claims


def test_examples_are_found_and_the_frames_example_goes_on_from_the_quick_start():
    found = examples()
    headings = {heading for heading, _ in found}
    assert {"Quick start", "The toolkit function", "Fields from files", "Scale-out with Dask"} <= headings
    frames = next(code for heading, code in found if heading == "What goes in and what comes out")
    assert unbound_names(frames) == {"field", "r"}
    program = next(parameter.values[0] for parameter in programs() if parameter.values[0].endswith(frames))
    assert program.startswith(found[0][1])


@pytest.mark.parametrize(("program", "modules"), programs())
def test_example_runs_from_an_empty_folder_and_gives_the_shapes_it_says(tmp_path, program, modules):
    code, claims = with_shapes_reported(program)
    # A file rather than -c: the Dask example's worker processes import the main module.
    script = tmp_path / "example.py"
    script.write_text(code, encoding="utf-8")
    strict = STRICT_WITH_A_CLUSTER if "dask" in modules else STRICT
    completed = run_python(*strict, str(script), folder=tmp_path, timeout=600)
    assert completed.returncode == 0, completed.stderr
    reports = [json.loads(line[len(REPORT) :]) for line in completed.stdout.splitlines() if line.startswith(REPORT)]
    assert len(reports) == claims
    for expression, shape, claimed in reports:
        assert tuple(shape) == eval(claimed), expression


def test_the_quick_start_claims_its_shapes():
    """The quick start's shape comments are what the example test checks; without them it
    would check little."""
    _, claims = with_shapes_reported(examples()[0][1])
    assert claims >= 4

