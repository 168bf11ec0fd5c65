"""The sections' schema documents, generated at build time from the module's declarations.

Keys, defaults, descriptions and limits are read from ``schema.json``; the
sections' order, their keys' declaration order and the load tag from
``sections.json``. Both are written by the build from the module's own section
registry, so the front end cannot drift from what the module loads.
"""

from __future__ import annotations

import functools
import json
import re
from importlib import resources


def _generated(name: str):
    text = resources.files(__package__).joinpath(name).read_text(encoding="utf-8")
    return json.loads(text)


@functools.cache
def documents() -> dict[str, dict]:
    """All schema documents by section name."""
    return _generated("schema.json")


@functools.cache
def _registry() -> list[dict]:
    """The module's section registry: sections in stage order, their keys in
    declaration order, and the load section's tag."""
    return _generated("sections.json")


def _entry(section: str) -> dict:
    return next(entry for entry in _registry() if entry["name"] == section)


def sections() -> list[str]:
    """Section names in the order in which the conversion runs their stages."""
    return [entry["name"] for entry in _registry()]


def stages() -> dict[str, str]:
    """Each section's toolkit stage method, in the order the conversion runs them."""
    return {entry["name"]: entry["stage"] for entry in _registry()}


def optional(section: str) -> bool:
    """Whether the section exists only when the file has it (its presence asks for its stage)."""
    return _entry(section)["optional"]


def declared_keys(section: str) -> list[str]:
    """A section's keys in declaration order (the order of its positional form)."""
    return _entry(section)["keys"]


def tag(section: str) -> dict | None:
    """The tag of a tagged section (`[load]`: {"key": "model_type", "variants": [...]}).

    The tag is not a property of the section's schema document."""
    return _entry(section).get("tag")


def properties(section: str) -> dict[str, dict]:
    """The section's key documents, in declaration order."""
    found = documents()[section].get("properties", {})
    declared = [key for key in declared_keys(section) if key in found]
    return {key: found[key] for key in declared + sorted(set(found) - set(declared))}


def known_keys(section: str) -> list[str]:
    keys = list(properties(section))
    if (section_tag := tag(section)) is not None:
        keys.insert(0, section_tag["key"])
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
