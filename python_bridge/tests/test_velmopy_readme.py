"""Every ```python block of README.md runs as written: each in a fresh
interpreter, from the repository root, on the stand-in runtime."""

import re
import textwrap

import pytest

from velmopy_support import REPO, run_python, standin_folder

# A fence opens with ```python (possibly indented, as in a list item) and
# closes with ``` at the same indentation.
FENCE = re.compile(r"^(?P<indent>[ \t]*)```python[ \t]*\n(?P<code>.*?)^(?P=indent)```[ \t]*$", re.M | re.S)


def python_blocks():
    text = (REPO / "README.md").read_text(encoding="utf-8")
    return [(text.count("\n", 0, m.start()) + 1, textwrap.dedent(m.group("code"))) for m in FENCE.finditer(text)]


BLOCKS = python_blocks()
assert BLOCKS, "README.md has no ```python blocks"


@pytest.mark.parametrize("line, code", BLOCKS, ids=[f"line{line}" for line, _ in BLOCKS])
def test_readme_block_runs(monkeypatch, line, code):
    # The blocks find the repository from the working directory and the
    # runtime from VELMO_STANDIN_DIR, as the README tells its readers.
    monkeypatch.chdir(REPO)
    done = run_python(code, VELMO_STANDIN_DIR=str(standin_folder()))
    assert done.returncode == 0, f"README.md block at line {line} failed:\n{done.stderr}"
