"""Every ```python block of the README runs as written, each in a fresh
namespace, as a reader who copies it into a new interpreter would run it."""
import pathlib
import re

import pytest

from test_stubs import PENDING

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
BLOCKS = re.findall(r"^```python\n(.*?)^```$", README.read_text(), re.MULTILINE | re.DOTALL)


def test_readme_has_python_snippets():
    assert len(BLOCKS) >= 6


@pytest.mark.parametrize("index", range(len(BLOCKS)))
def test_snippet_runs(tm, index):
    source = BLOCKS[index]
    for module, name in re.findall(r"\b(\w+)\.(\w+)\(", source):
        if name in PENDING.get(module, ()) and not hasattr(getattr(tm, module), name):
            pytest.skip(f"{module}.{name} is not registered yet")
    for library in re.findall(r"^import (pandas|pyarrow)\b", source, re.MULTILINE):
        pytest.importorskip(library)
    exec(compile(source, f"README.md python block {index}", "exec"), {"__name__": "__readme__"})
