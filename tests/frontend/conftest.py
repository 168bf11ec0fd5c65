import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

# A stand-in toolkit: every stage returns 0, except the one named in
# FAKE_VEXA_FAIL ("stage:code"); export writes a marker file. FAKE_VEXA_SLEEP
# names where to hang ("import", "init" or a stage), after creating the file
# named by FAKE_VEXA_READY.
FAKE_API = """\
import os
import time

def _pause(where):
    if os.environ.get("FAKE_VEXA_SLEEP") == where:
        open(os.environ["FAKE_VEXA_READY"], "w").close()
        time.sleep(60)

def _code(stage):
    _pause(stage)
    name, _, code = os.environ.get("FAKE_VEXA_FAIL", "").partition(":")
    return int(code) if name == stage else 0

_pause("import")

class VEXA:
    def __init__(self): _pause("init")
    def config(self, **kwargs): return _code("config")
    def load_onnx(self, model, **kwargs): return _code("load_onnx")
    def build(self, **kwargs): return _code("build")
    def accuracy_analysis(self, **kwargs): return _code("accuracy_analysis")
    def export_vexa(self, path):
        if path is not None:
            with open(path, "w") as file:
                file.write("fake")
        return _code("export_vexa")
"""


@pytest.fixture
def fake_toolkit(tmp_path):
    """Directory holding the stand-in `vexa` package, for PYTHONPATH."""
    root = tmp_path / "fake_toolkit"
    (root / "vexa").mkdir(parents=True)
    (root / "vexa" / "__init__.py").write_text("")
    (root / "vexa" / "api.py").write_text(FAKE_API)
    return root


@pytest.fixture
def workdir(tmp_path):
    path = tmp_path / "work"
    path.mkdir()
    return path


@pytest.fixture
def cli(workdir):
    """Runs `python -m vexa_convert ARGS` in `workdir`; `toolkit` goes on PYTHONPATH."""

    def run(*args, toolkit=None, cwd=None, env_extra=None):
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        if toolkit is not None:
            env["PYTHONPATH"] = str(toolkit)
        env.update(env_extra or {})
        return subprocess.run([sys.executable, "-m", "vexa_convert", *map(str, args)],
                              cwd=cwd or workdir, env=env, capture_output=True, text=True,
                              timeout=120)

    return run


@pytest.fixture
def write(workdir):
    """Writes a dedented text file into `workdir` and returns its name."""

    def write_file(content, name="vexa.toml"):
        (workdir / name).write_text(textwrap.dedent(content))
        return name

    return write_file


@pytest.fixture
def bundled_toolkit() -> Path:
    """The reference toolkit installed inside the package."""
    import vexa_convert

    return Path(vexa_convert.__file__).resolve().parent / "_toolkit"
