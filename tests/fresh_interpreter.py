"""Running code in a fresh interpreter, for what only a new process shows."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

FAKE_TOOLKIT = Path(__file__).resolve().parent / "fake_toolkit"


def run_python(code, *, env_extra=None, stdout=subprocess.PIPE, **kwargs):
    """Runs code in a fresh interpreter; fd 1 is captured as bytes."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(FAKE_TOOLKIT), env.get("PYTHONPATH", "")])
    env.update(env_extra or {})
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        stdout=stdout,
        stderr=subprocess.PIPE,
        env=env,
        **kwargs,
    )
