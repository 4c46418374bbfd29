"""The README's quick start runs as written, in a fresh interpreter in an empty folder,
without warnings: its code blocks up to the toolkit's section, in order; and each line
whose comment gives a shape, such as ``(3, 3)``, gives a result of that shape."""

import ast
import json
import re

import pytest

from support import REPOSITORY, run_python

pytest.importorskip("kestrine_harmonics._kernel")

SHAPE = re.compile(r"\((?:\d+, )*\d+,?\)")


def quick_start_lines():
    text = (REPOSITORY / "README.md").read_text(encoding="utf-8")
    section = text[text.index("## Quick start") : text.index("## The toolkit function")]
    blocks = re.findall(r"^( *)```python\n(.*?)^\1```", section, flags=re.MULTILINE | re.DOTALL)
    assert len(blocks) == 2, "the quick start and the frames example"
    return [line[len(indent) :] for indent, code in blocks for line in code.splitlines()]


def with_shapes_reported(lines):
    """The code, each expression line with a shape in its comment printing the shape of its
    result and the shape the comment gives, as one JSON line."""
    code, claims = [], 0
    for line in lines:
        expression, _, comment = (part.strip() for part in line.partition("#"))
        shape = SHAPE.search(comment)
        if shape and isinstance(ast.parse(expression).body[0], ast.Expr):
            claims += 1
            line = f"print(json.dumps([{expression!r}, list(np.shape({expression})), {shape.group()!r}]))"
        code.append(line)
    return "import json\n" + "\n".join(code), claims


def test_quick_start_runs_from_any_folder_and_gives_the_shapes_it_says(tmp_path):
    code, claims = with_shapes_reported(quick_start_lines())
    completed = run_python("-W", "error", "-c", code, folder=tmp_path)
    assert completed.returncode == 0, completed.stderr
    reports = [json.loads(line) for line in completed.stdout.splitlines()]
    assert len(reports) == claims >= 4
    for expression, shape, claimed in reports:
        assert tuple(shape) == eval(claimed), expression
