"""The Python code blocks of the README and of the documentation's pages, as the tests that
run them see them: the blocks of a Markdown file with the section each stands in, the names
a block reads without binding them and the modules it imports, and a block rewritten so
that each line whose comment gives a shape, such as ``(3, 3)``, reports the shape of its
result."""

import ast
import builtins
import json
import re

from support import run_python

SHAPE = re.compile(r"\((?:\d+, )*\d+,?\)")
REPORT = "documented shape: "
# Warnings are errors in the programs; with a cluster, only the package's own (a second
# cluster in the same run finds Dask's dashboard port taken).
STRICT = ("-W", "error")
STRICT_WITH_A_CLUSTER = ("-W", "error::UserWarning", "-W", "ignore:Port 8787 is already in use:UserWarning")
BLOCK = re.compile(r"^( *)```python\n(.*?)^\1```", flags=re.MULTILINE | re.DOTALL)


def code_blocks(path, level="##"):
    """(section heading, code) of every ```python block of the Markdown file ``path``, in
    order; the heading is the last one of ``level`` before the block (the page's title
    before its first section)."""
    text = path.read_text(encoding="utf-8")
    found = []
    for match in BLOCK.finditer(text):
        headings = re.findall(rf"^(?:#|{level}) (.+)$", text[: match.start()], flags=re.MULTILINE)
        indent = match.group(1)
        code = "\n".join(line[len(indent) :] for line in match.group(2).splitlines())
        found.append((headings[-1] if headings else "", code))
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


def imported_names(code):
    """The names that ``code`` imports from modules (``from m import name``)."""
    return {alias.name for node in ast.walk(ast.parse(code)) if isinstance(node, ast.ImportFrom) for alias in node.names}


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


def reported_shapes(output):
    """The (expression, shape, claimed shape) reports in a program's ``output``."""
    return [json.loads(line[len(REPORT) :]) for line in output.splitlines() if line.startswith(REPORT)]


def check_program(program, folder):
    """Runs ``program`` as a script in the empty ``folder`` and checks that it succeeds and
    that every result whose comment gives a shape has that shape."""
    code, claims = with_shapes_reported(program)
    # A file rather than -c: Dask's worker processes import the main module.
    script = folder / "program.py"
    script.write_text(code, encoding="utf-8")
    strict = STRICT_WITH_A_CLUSTER if "dask" in imported_modules(code) else STRICT
    completed = run_python(*strict, str(script), folder=folder, timeout=600)
    assert completed.returncode == 0, completed.stderr
    reports = reported_shapes(completed.stdout)
    assert len(reports) == claims
    for expression, shape, claimed in reports:
        assert tuple(shape) == eval(claimed), expression
