import sys
import textwrap
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parent
FAKE_TOOLKIT = TESTS / "fake_toolkit"


def _forget_vexa():
    for name in [n for n in sys.modules if n == "vexa" or n.startswith("vexa.")]:
        del sys.modules[name]


@pytest.fixture
def toolkit(monkeypatch):
    """The recording fake `vexa.api`, fresh for each test."""
    _forget_vexa()
    monkeypatch.syspath_prepend(str(FAKE_TOOLKIT))
    import vexa.api

    vexa.api.reset()
    yield vexa.api
    vexa.api.reset()
    _forget_vexa()


@pytest.fixture
def write_config(tmp_path):
    """Writes a configuration file (text or bytes) and returns its path as str."""
    counter = iter(range(1_000_000))

    def write(content, name=None):
        path = tmp_path / (name or f"config{next(counter)}.toml")
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_bytes(textwrap.dedent(content).encode())
        return str(path)

    return write
