"""The README's quick start runs as written, in a fresh interpreter in an empty folder,
without warnings: its code blocks up to the toolkit's section, in order."""

import os
import re
import subprocess
import sys

import pytest

from conftest import REPOSITORY

pytest.importorskip("kestrine_harmonics._kernel")


def quick_start_code():
    text = (REPOSITORY / "README.md").read_text(encoding="utf-8")
    section = text[text.index("## Quick start") : text.index("## The toolkit function")]
    blocks = re.findall(r"^( *)```python\n(.*?)^\1```", section, flags=re.MULTILINE | re.DOTALL)
    assert len(blocks) == 2, "the quick start and the frames example"
    return "\n".join("\n".join(line[len(indent) :] for line in code.splitlines()) for indent, code in blocks)


def test_quick_start_runs_from_any_folder(tmp_path):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(path for path in sys.path if path))
    completed = subprocess.run(
        [sys.executable, "-W", "error", "-c", quick_start_code() + "\nprint('done')"],
        cwd=tmp_path,
        env=environment,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.strip() == "done"
