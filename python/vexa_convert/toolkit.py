"""Finding the conversion toolkit: an installed `vexa` package, else the reference one shipped
inside this package."""

from __future__ import annotations

import importlib
import importlib.util
import sys
from dataclasses import dataclass
from pathlib import Path
from types import ModuleType

TOOLKIT_DIR = Path(__file__).resolve().parent / "_toolkit"
# The optional dependencies of the reference toolkit, as pyproject.toml names them.
TOOLKIT_EXTRA = "vexa-convert[toolkit]"
_REFERENCE_NEEDS = ("onnx", "onnxruntime")


class MissingDependency(Exception):
    """The reference toolkit cannot run: a package of its extra is not installed."""


@dataclass
class Toolkit:
    api: ModuleType | None  # None: importing failed, and the module reports why itself
    reference: bool


def _missing_extra(error: ModuleNotFoundError) -> str | None:
    top = (error.name or "").partition(".")[0]
    return top if top in _REFERENCE_NEEDS else None


def locate() -> Toolkit:
    """Import `vexa.api`, falling back to the reference toolkit when no `vexa` is installed."""
    reference = importlib.util.find_spec("vexa") is None
    if reference:
        # Only for this run: an installed toolkit always takes precedence.
        sys.path.insert(0, str(TOOLKIT_DIR))
    try:
        api = importlib.import_module("vexa.api")
    except ModuleNotFoundError as error:
        missing = _missing_extra(error)
        if reference and missing:
            raise MissingDependency(
                f"the reference toolkit needs {missing!r}, which is not installed: "
                f"pip install '{TOOLKIT_EXTRA}'") from None
        return Toolkit(None, reference)
    except Exception:
        # The module imports it again and reports the failure in its own words.
        return Toolkit(None, reference)
    return Toolkit(api if hasattr(api, "VEXA") else None, reference)
