import importlib
import importlib.util
import sys
from pathlib import Path
from types import SimpleNamespace

import pytest

ROOT = Path(__file__).resolve().parents[2]
TOOLKIT_DIR = ROOT / "python" / "vexa_convert" / "_toolkit"
EXAMPLES_DIR = ROOT / "examples"


@pytest.fixture(scope="package")
def vexa():
    """The reference toolkit's modules, importable only while these tests run.

    Other tests may check what happens when no ``vexa`` is importable, so the
    path entry and the imported modules are removed again afterwards.
    """
    sys.path.insert(0, str(TOOLKIT_DIR))
    try:
        modules = {name: importlib.import_module(f"vexa.{name}")
                   for name in ("api", "container", "errors", "quantize")}
        assert Path(modules["api"].__file__).is_relative_to(TOOLKIT_DIR)
        yield SimpleNamespace(**modules)
    finally:
        sys.path.remove(str(TOOLKIT_DIR))
        for name in [m for m in sys.modules if m == "vexa" or m.startswith("vexa.")]:
            del sys.modules[name]


@pytest.fixture(scope="package")
def make_example():
    example_spec = importlib.util.spec_from_file_location("make_example", EXAMPLES_DIR / "make_example.py")
    module = importlib.util.module_from_spec(example_spec)
    example_spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="package")
def example(tmp_path_factory, make_example):
    """The example's files, written once; tests must not modify them."""
    return make_example.write_example(tmp_path_factory.mktemp("example"))


@pytest.fixture
def workdir(tmp_path, example, monkeypatch):
    """A fresh current directory holding links to the example's files."""
    for path in example["model"].parent.iterdir():
        (tmp_path / path.name).symlink_to(path)
    monkeypatch.chdir(tmp_path)
    return tmp_path
