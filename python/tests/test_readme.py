# SPDX-License-Identifier: MIT
# The README's Python section runs as written: each python block, from the
# checkout, prints what the text block after it shows.
import re
import subprocess
import sys

import pytest

from conftest import ROOT


def section_blocks(readme: str, heading: str = "## Python"):
    """(language, text) of each fenced block between heading and the next '## '."""
    start = readme.index(f"\n{heading}\n")
    end = readme.find("\n## ", start + 1)
    section = readme[start:end if end >= 0 else len(readme)]
    return re.findall(r"^```(\w*)\n(.*?)^```$", section, re.M | re.S)


def examples(root):
    blocks = section_blocks((root / "README.md").read_text())
    found = []
    for i, (lang, code) in enumerate(blocks):
        if lang == "python":
            shown = blocks[i + 1][1] if i + 1 < len(blocks) and blocks[i + 1][0] == "text" else None
            found.append((code, shown))
    return found


EXAMPLES = examples(ROOT)


def test_the_section_has_examples():
    assert len(EXAMPLES) >= 2


@pytest.mark.parametrize("code, shown", EXAMPLES, ids=[f"example{i + 1}" for i in range(len(EXAMPLES))])
def test_example_runs_as_written(root, code, shown):
    run = subprocess.run([sys.executable, "-c", code], cwd=root, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    if shown is not None:
        assert run.stdout == shown
