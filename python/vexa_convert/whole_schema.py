"""One JSON Schema document for a whole configuration file, for editors and linters.

It is assembled from the sections' documents in ``schema.json``, so it names
exactly the keys the module loads. It follows one rule: it never rejects a
file the module accepts, and it rejects what the module rejects wherever a
schema can say so. Hence:

- Unknown sections and keys are allowed: the module ignores them (``check``
  warns about them).
- Integer bounds are those of the value's own type (``optimization_level``
  0 to 255, ``vexa_batch_size`` the 32-bit range), not the published limits
  (``optimization_level`` 0 to 3, a non-empty ``target_platform``): the module
  loads an ``optimization_level`` of 4 and passes it on, so only ``check``
  warns. The published limits stay in the document as annotations.
- A section may also be written as an array: its fields by position, in the
  order the module declares them (``prefixItems``). For taplo, which ignores
  ``prefixItems``, ``items`` also admits any value one of the fields accepts.
  The ``[load]`` array starts with its tag and holds at most one element per
  field after it.
"""

from __future__ import annotations

import copy

from . import schema

META_SCHEMA = "https://json-schema.org/draft/2020-12/schema"
FILE_NAME = "vexa-convert.schema.json"

# The range of each integer width the section documents name in "format".
INTEGER_RANGES = {
    "uint8": (0, 2**8 - 1),
    "int32": (-(2**31), 2**31 - 1),
    "uint": (0, 2**64 - 1),
}

# Limits that no value type has: the module loads values outside them.
PUBLISHED_ONLY = ("minLength", "maxLength", "minItems", "maxItems")

# Where a published limit is kept when the type's own range replaces it.
PUBLISHED_LIMITS = "x-published-limits"


def _value_schema(prop: dict) -> dict:
    """A property or item schema validating exactly what the module loads."""
    result = copy.deepcopy(prop)
    published = {key: result.pop(key) for key in PUBLISHED_ONLY if key in result}
    bounds = INTEGER_RANGES.get(result.get("format"))
    if bounds is not None:
        for key, bound in zip(("minimum", "maximum"), bounds):
            if key in result and result[key] != bound:
                published[key] = result[key]
            result[key] = bound
    if published:
        result[PUBLISHED_LIMITS] = published
    if "items" in result:
        result["items"] = _value_schema(result["items"])
    names = schema.type_names(result)
    if "number" in names and "null" not in names:
        # TOML has no null; taplo hands the floats nan and inf on as null,
        # and the module loads them.
        result["type"] = names + ["null"]
    return result


def _element_schema(prop: dict) -> dict:
    """A positional element: the field's value schema without its annotations."""
    return {k: v for k, v in _value_schema(prop).items()
            if k not in ("default", "description", PUBLISHED_LIMITS)}


def _section_schema(section: str) -> dict:
    document = copy.deepcopy(schema.documents()[section])
    # A nested "$schema" is only allowed at the root of a schema resource.
    document.pop("$schema", None)
    properties = document.get("properties", {})
    # One schema for both forms: "properties" applies only to a table, the
    # array keywords only to an array, so errors in a table point at the key.
    section_doc = {**document, "type": ["object", "array"],
                   "properties": {key: _value_schema(prop) for key, prop in properties.items()}}
    positional = [_element_schema(properties[key])
                  for key in schema.declared_keys(section) if key in properties]
    tag = schema.tag(section)
    if tag is not None:
        section_doc["properties"] = {
            tag["key"]: {"enum": tag["variants"],
                         "description": f"The model's format (required in a [{section}] table)."},
            **section_doc["properties"]}
        section_doc["required"] = [tag["key"]]
        positional.insert(0, {"enum": tag["variants"]})
        section_doc["minItems"] = 1
        section_doc["maxItems"] = len(positional)
    if positional:
        section_doc["prefixItems"] = positional
        # taplo ignores "prefixItems" and reads "items" as applying to every
        # element; any value one of the fields accepts keeps it useful there.
        # (Past the last field the module ignores elements; only one that
        # fits no field at all, a table say, would be refused.)
        choices = []
        for choice in positional[1:] if tag is not None else positional:
            if choice not in choices:
                choices.append(choice)
        section_doc["items"] = {"anyOf": choices}
    return section_doc


def document() -> dict:
    """The schema of a whole configuration file."""
    return {
        "$schema": META_SCHEMA,
        "title": "vexa-convert configuration",
        "description": "Every section and key is optional, except model_type in a [load] table. "
                       "Unknown sections and keys are ignored.",
        "type": "object",
        "properties": {section: _section_schema(section) for section in schema.sections()},
    }
