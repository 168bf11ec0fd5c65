"""Every command and snippet in the READMEs runs as written.

A fenced block's info string says what it is: `sh` and `python` blocks are run,
`text` blocks show output. Any other block fails the test, so none is skipped
by accident. (The top-level README's commands are `make demo` and `make test`
themselves.)
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
RUNNABLE = {"sh", "python"}
FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```$", re.M | re.S)


def example_output(directory: Path) -> Path:
    subprocess.run([sys.executable, str(EXAMPLES / "make_example.py"), str(directory)],
                   check=True, capture_output=True)
    return directory


def beside_a_model(directory: Path) -> Path:
    """A directory holding model.onnx, as the front end's getting-started assumes."""
    made = example_output(directory / "made")
    shutil.copy(made / "cnn.onnx", directory / "model.onnx")
    return directory


def with_examples(directory: Path) -> Path:
    """A checkout's layout around examples/, which that README's commands start from."""
    shutil.copytree(EXAMPLES, directory / "examples", ignore=shutil.ignore_patterns("out"))
    return directory


# Each README and the directory its blocks start in.
READMES = {
    "python/vexa_convert/README.md": beside_a_model,
    "examples/README.md": with_examples,
    "python/vexa_convert/_toolkit/README.md": lambda directory: example_output(directory / "out"),
}


def blocks(readme: str):
    text = (ROOT / readme).read_text(encoding="utf-8")
    for match in FENCE.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        yield line, match.group(1).strip(), match.group(2)


@pytest.mark.parametrize("readme", READMES)
def test_every_block_is_marked(readme):
    kinds = [kind for _, kind, _ in blocks(readme)]
    assert set(kinds) <= RUNNABLE | {"text"}, kinds
    assert RUNNABLE & set(kinds), "nothing to run"


@pytest.mark.parametrize("readme", READMES)
def test_blocks_run_as_written(tmp_path, readme):
    """The blocks in the order a reader follows them, each from the README's directory."""
    pytest.importorskip("onnx")
    pytest.importorskip("onnxruntime")
    start = READMES[readme](tmp_path)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    # `python` and `vexa-convert` are this environment's; the editor leaves the file as it is.
    env["PATH"] = f"{Path(sys.executable).parent}{os.pathsep}{env.get('PATH', '')}"
    env["EDITOR"] = "true"
    for line, kind, code in blocks(readme):
        if kind not in RUNNABLE:
            continue
        command = (["bash", "-euo", "pipefail", "-c", code] if kind == "sh"
                   else [sys.executable, "-c", code])
        result = subprocess.run(command, cwd=start, env=env, capture_output=True, text=True,
                                timeout=300)
        assert result.returncode == 0, f"{readme}:{line}\n{result.stderr}"
