"""Every ```python block of README.md runs as written: each in a fresh
interpreter, from the repository root, on the stand-in runtime, both as a
script and pasted into the interactive prompt."""

import re
import textwrap

import pytest

from velmopy_support import REPO, run_python, standin_folder

# A fence opens with ```python (possibly indented, as in a list item) and
# closes with ``` at the same indentation.
FENCE = re.compile(r"^(?P<indent>[ \t]*)```python[ \t]*\n(?P<code>.*?)^(?P=indent)```[ \t]*$", re.M | re.S)

# The prompt goes on after a line that raised (or did not parse, such as a
# dedented line right after an indented block) and exits with 0 at the end of
# its input; so the last line pasted, after the blank line that ends any
# open block, exits with 1 when an error reached the prompt.
PASTED_END = "\nimport sys; sys.exit(hasattr(sys, 'last_exc') or hasattr(sys, 'last_type'))\n"


def python_blocks():
    text = (REPO / "README.md").read_text(encoding="utf-8")
    return [(text.count("\n", 0, m.start()) + 1, textwrap.dedent(m.group("code"))) for m in FENCE.finditer(text)]


BLOCKS = python_blocks()
assert BLOCKS, "README.md has no ```python blocks"


@pytest.mark.parametrize("pasted", [False, True], ids=["script", "pasted"])
@pytest.mark.parametrize("line, code", BLOCKS, ids=[f"line{line}" for line, _ in BLOCKS])
def test_readme_block_runs(monkeypatch, line, code, pasted):
    # The blocks find the repository from the working directory and the
    # runtime from VELMO_STANDIN_DIR, as the README tells its readers.
    monkeypatch.chdir(REPO)
    done = run_python(code + PASTED_END if pasted else code, pasted=pasted, VELMO_STANDIN_DIR=str(standin_folder()))
    how = "pasted into the interactive prompt" if pasted else "as a script"
    assert done.returncode == 0, f"README.md block at line {line} failed {how}:\n{done.stderr}"
