"""The sections' schema documents, generated at build time from the module's declarations.

Keys, defaults, descriptions and limits are read from ``schema.json`` only, so
the front end cannot drift from what the module loads.
"""

from __future__ import annotations

import functools
import json
import re
from importlib import resources

# The order in which the conversion uses the sections; sections the schema
# lists beyond these follow in byte order.
PIPELINE_ORDER = ("config", "load", "build", "accuracy_analysis", "export")

# `[load]` is a tagged union: the tag is not a property of its schema document.
LOAD_TAG_KEY = "model_type"
LOAD_TAG_VALUE = "Onnx"


def _generated(name: str):
    text = resources.files(__package__).joinpath(name).read_text(encoding="utf-8")
    return json.loads(text)


@functools.cache
def documents() -> dict[str, dict]:
    """All schema documents by section name."""
    return _generated("schema.json")


@functools.cache
def key_order() -> dict[str, list[str]]:
    """Each section's keys in the order the module declares them."""
    return _generated("key_order.json")


def sections() -> list[str]:
    docs = documents()
    ordered = [name for name in PIPELINE_ORDER if name in docs]
    return ordered + sorted(name for name in docs if name not in ordered)


def properties(section: str) -> dict[str, dict]:
    """The section's key documents, in declaration order."""
    found = documents()[section].get("properties", {})
    declared = [key for key in key_order().get(section, []) if key in found]
    return {key: found[key] for key in declared + sorted(set(found) - set(declared))}


def known_keys(section: str) -> list[str]:
    keys = list(properties(section))
    if section == "load":
        keys.insert(0, LOAD_TAG_KEY)
    return keys


def type_names(prop: dict) -> list[str]:
    kind = prop.get("type", [])
    return [kind] if isinstance(kind, str) else list(kind)


def value_type(prop: dict) -> str | None:
    """The property's type name without the "null" of an optional key."""
    names = [name for name in type_names(prop) if name != "null"]
    return names[0] if names else None


_BRACKETED = re.compile(r"\[([^\[\]]*)\]")


def choices(description: str | None) -> list[str] | None:
    """The values a description lists in brackets, e.g. "Quantized algorithm. [normal, mmse]".

    Open-ended lists ("...") and examples ("e.g.") are not a closed set of values.
    """
    if not description:
        return None
    for match in _BRACKETED.finditer(description):
        inner = match.group(1)
        before = description[:match.start()].rstrip()
        if "..." in inner or "e.g." in inner or before.endswith("e.g."):
            continue
        items = [item.strip() for item in inner.split(",")]
        if items and all(items):
            return items
    return None
