# SPDX-License-Identifier: MIT
# The Python examples of the README and of docs/python.md run as written:
# each python block, from the checkout, prints what the text block after it
# shows.
import re
import subprocess
import sys

import pytest

from conftest import ROOT

# (file, heading): the sections whose examples run; None is the whole file.
PAGES = [("README.md", "### Python"), ("docs/python.md", None)]


def section_blocks(text: str, heading):
    """(language, text) of each fenced block under heading, up to the next
    heading of its level or above."""
    if heading is not None:
        start = text.index(f"\n{heading}\n")
        level = heading.split(" ")[0]
        body = start + len(heading) + 2
        end = re.search(r"^#{1,%d} " % len(level), text[body:], re.M)
        text = text[start:body + end.start() if end else len(text)]
    return re.findall(r"^```(\w*)\n(.*?)^```$", text, re.M | re.S)


def examples(root):
    found = []
    for page, heading in PAGES:
        blocks = section_blocks((root / page).read_text(), heading)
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
