"""The commented configuration template written by ``vexa-convert init``."""

from __future__ import annotations

import json
import math
import tomllib

from . import schema

HEADER = """\
# vexa-convert configuration. Every key is commented out with its default, so
# this file converts exactly as an empty one would: uncomment what you change.
# Relative paths are resolved against the directory you run vexa-convert in.
# Check it with:  vexa-convert check {name}
"""


def toml_value(value) -> str:
    """A JSON value written as a TOML value (TOML has no null: callers leave those out)."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        if math.isnan(value):
            return "nan"
        if math.isinf(value):
            return "inf" if value > 0 else "-inf"
        return repr(value)
    if isinstance(value, str):
        # JSON's string escapes are a subset of TOML's basic-string escapes.
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, list):
        return "[" + ", ".join(toml_value(item) for item in value) + "]"
    if isinstance(value, dict):
        return "{" + ", ".join(f"{json.dumps(k)} = {toml_value(v)}" for k, v in value.items()) + "}"
    raise TypeError(f"no TOML form for {value!r}")


def _parses(text: str) -> bool:
    try:
        tomllib.loads(f"v = {text}")
    except tomllib.TOMLDecodeError:
        return False
    return True


def _described_example(description: str) -> str | None:
    """The bracketed value after "e.g." in a description, when it is valid TOML."""
    start = description.find("e.g.")
    if start < 0:
        return None
    rest = description[start + 4:].lstrip()
    if not rest.startswith("["):
        return None
    depth = 0
    for end, char in enumerate(rest):
        depth += {"[": 1, "]": -1}.get(char, 0)
        if depth == 0:
            candidate = rest[:end + 1]
            return candidate if _parses(candidate) else None
    return None


def _example_of_type(prop: dict) -> str:
    kind = schema.value_type(prop)
    if kind == "array":
        item = prop.get("items", {})
        item_kind = schema.value_type(item)
        if item_kind == "number":
            # Neutral for a scale, harmless for an offset: a safe value to start from.
            return "[1.0, 1.0, 1.0]"
        if item_kind == "array":
            return "[[1]]"
        if item_kind == "integer":
            return "[1]"
        return '["..."]'
    return {"boolean": "false", "integer": "1", "number": "0.0"}.get(kind, '"..."')


def example(prop: dict) -> str:
    """An example value for a key whose default is absent."""
    description = prop.get("description") or ""
    described = _described_example(description)
    if described:
        return described
    listed = schema.choices(description)
    if not listed:
        # Open-ended lists still name good examples: take the first one.
        open_list = schema._BRACKETED.search(description)
        if open_list and "e.g." not in description:
            listed = [item.strip() for item in open_list.group(1).split(",") if item.strip()]
    if listed and schema.value_type(prop) == "string":
        return toml_value(listed[0])
    return _example_of_type(prop)


def _limits(prop: dict) -> str | None:
    parts = []
    if "minimum" in prop and "maximum" in prop:
        parts.append(f"from {prop['minimum']} to {prop['maximum']}")
    elif "minimum" in prop:
        parts.append(f"at least {prop['minimum']}")
    elif "maximum" in prop:
        parts.append(f"at most {prop['maximum']}")
    if "minLength" in prop:
        parts.append(f"at least {prop['minLength']} character(s)")
    if "minItems" in prop:
        parts.append(f"at least {prop['minItems']} item(s)")
    return ", ".join(parts) or None


def _key_lines(key: str, prop: dict) -> list[str]:
    lines = []
    if prop.get("description"):
        lines.append(f"# {prop['description']}")
    limits = _limits(prop)
    if limits:
        lines.append(f"# Allowed: {limits}.")
    if prop.get("default") is None:
        lines.append("# Not set by default; for example:")
        lines.append(f"# {key} = {example(prop)}")
    else:
        lines.append(f"# {key} = {toml_value(prop['default'])}")
    return lines


def render(name: str = "vexa.toml", schema_file: str | None = None) -> str:
    """The template; with ``schema_file``, led by the directive taplo-based editors read."""
    out = [HEADER.format(name=name)]
    if schema_file is not None:
        out[0] = f"#:schema ./{schema_file}\n" + out[0]
    for section in schema.sections():
        block = []
        if schema.optional(section):
            # The section's mere presence runs its stage, so even its header
            # stays commented out.
            stage = schema.stages()[section]
            block.append(f"# Uncomment the header below to run the toolkit's {stage} stage.")
            block.append(f"# [{section}]")
        else:
            block.append(f"[{section}]")
        if (tag := schema.tag(section)) is not None:
            variants = ", ".join(repr(variant) for variant in tag["variants"])
            block.append(f"# The model's format; supported: {variants}.")
            block.append(f"{tag['key']} = {toml_value(tag['variants'][0])}")
        heading = f"[{section}]"
        block.insert(0, f"# --- {heading} " + "-" * max(3, 60 - len(heading)))
        for key, prop in schema.properties(section).items():
            block.append("")
            block.extend(_key_lines(key, prop))
        out.append("\n".join(block) + "\n")
    return "\n".join(out)
