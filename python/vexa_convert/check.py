"""Warnings about a configuration that the module loads but would likely not convert as meant.

The module deliberately ignores unknown keys and does not enforce the schema's
limits, the descriptions' value lists or the existence of files; these checks
say so before a long conversion does.
"""

from __future__ import annotations

import difflib
import os
import re
import tomllib
from dataclasses import dataclass

from . import schema
from .locate import Positions
from .output import shown_path


@dataclass(frozen=True)
class Finding:
    location: str  # dotted, as a user writes it: "config.std_values", "accuracy_analysis.inputs[1]"
    message: str
    code: str

    @property
    def key_path(self) -> tuple[str, ...]:
        return tuple(re.sub(r"\[\d+\]$", "", self.location).split("."))


@dataclass(frozen=True)
class Located:
    """A finding or an error at its place in a named file."""
    path: str
    line: int | None
    column: int | None
    severity: str
    code: str
    message: str

    def as_json(self) -> dict:
        return {"path": shown_path(self.path), "line": self.line, "column": self.column,
                "severity": self.severity, "code": self.code, "message": self.message}


def _suggestion(name: str, candidates: list[str]) -> str:
    folded = [c for c in candidates if c.lower() == name.lower()]
    close = folded or difflib.get_close_matches(name, candidates, n=1, cutoff=0.6)
    return f"; did you mean {close[0]!r}?" if close else ""


def _is_int(value) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def _unknown_sections(document: dict) -> list[Finding]:
    names = schema.sections()
    return [Finding(key, f"unknown section is ignored{_suggestion(key, names)}", "unknown-section")
            for key in document if key not in names]


def _unknown_keys(section: str, table: dict) -> list[Finding]:
    known = schema.known_keys(section)
    warnings = []
    for key in table:
        if key in known:
            continue
        # A key spelt right but put in the wrong section says more than a near spelling.
        homes = [s for s in schema.sections() if s != section and key in schema.known_keys(s)]
        if any(key.lower() == k.lower() for k in known) or not homes:
            hint = _suggestion(key, known)
        else:
            hint = f"; it belongs in [{homes[0]}]"
        warnings.append(Finding(f"{section}.{key}", f"unknown key is ignored{hint}", "unknown-key"))
    return warnings


def _value_warnings(section: str, table: dict) -> list[Finding]:
    warnings = []
    for key, prop in schema.properties(section).items():
        if key not in table:
            continue
        value, where = table[key], f"{section}.{key}"
        if _is_int(value):
            if "minimum" in prop and value < prop["minimum"]:
                warnings.append(Finding(where, f"{value} is below the minimum {prop['minimum']}",
                                        "out-of-range"))
            if "maximum" in prop and value > prop["maximum"]:
                warnings.append(Finding(where, f"{value} is above the maximum {prop['maximum']}",
                                        "out-of-range"))
        if isinstance(value, str) and "minLength" in prop and len(value) < prop["minLength"]:
            warnings.append(Finding(where, f"must have at least {prop['minLength']} character(s)",
                                    "too-short"))
        if isinstance(value, list) and "minItems" in prop and len(value) < prop["minItems"]:
            warnings.append(Finding(where, f"must have at least {prop['minItems']} item(s)",
                                    "too-short"))
        listed = schema.choices(prop.get("description"))
        if isinstance(value, str) and listed and value not in listed:
            hint = _suggestion(value, listed)
            warnings.append(Finding(where, f"{value!r} is not one of {', '.join(listed)}{hint}",
                                    "not-listed"))
    return warnings


def _missing_file(where: str, path, what: str = "file") -> list[Finding]:
    if not isinstance(path, str):
        return []
    if os.path.isfile(path):
        return []
    state = "is not a file" if os.path.exists(path) else "does not exist"
    return [Finding(where, f"{what} {path!r} {state} (relative to {os.getcwd()})", "missing-file")]


def _file_warnings(document: dict) -> list[Finding]:
    warnings = []
    load = document.get("load")
    if isinstance(load, dict):
        model = load.get("model", schema.properties("load").get("model", {}).get("default"))
        warnings += _missing_file("load.model", model, "model")
        warnings += _missing_file("load.input_initial_val_file", load.get("input_initial_val_file"))
    elif load is None:
        default_model = schema.properties("load").get("model", {}).get("default")
        warnings += _missing_file("load.model", default_model, "default model")
    build = document.get("build")
    if isinstance(build, dict):
        warnings += _missing_file("build.dataset", build.get("dataset"), "dataset")
    analysis = document.get("accuracy_analysis")
    if isinstance(analysis, dict) and isinstance(analysis.get("inputs"), list):
        for index, path in enumerate(analysis["inputs"]):
            warnings += _missing_file(f"accuracy_analysis.inputs[{index}]", path)
    export = document.get("export")
    if isinstance(export, dict) and isinstance(export.get("export_path"), str):
        directory = os.path.dirname(os.path.abspath(export["export_path"]))
        if not os.path.isdir(directory):
            warnings.append(Finding("export.export_path",
                                     f"directory {directory!r} does not exist", "missing-directory"))
    return warnings


def _length_warnings(document: dict) -> list[Finding]:
    warnings = []
    load = document.get("load")
    if isinstance(load, dict):
        inputs, sizes = load.get("inputs"), load.get("input_size_list")
        if isinstance(inputs, list) and isinstance(sizes, list) and len(inputs) != len(sizes):
            warnings.append(Finding("load.input_size_list",
                                     f"has {len(sizes)} shape(s) for {len(inputs)} input(s)",
                                     "length-mismatch"))
    config = document.get("config")
    if isinstance(config, dict):
        mean, std = config.get("mean_values"), config.get("std_values")
        if isinstance(mean, list) and isinstance(std, list) and len(mean) != len(std):
            warnings.append(Finding("config.std_values",
                                     f"has {len(std)} value(s), mean_values has {len(mean)}",
                                     "length-mismatch"))
    return warnings


def check_document(document: dict) -> list[Finding]:
    """Warnings for a parsed configuration that the module has already accepted."""
    warnings = _unknown_sections(document)
    for section in schema.sections():
        table = document.get(section)
        # The positional (array) form has no key names to check.
        if isinstance(table, dict):
            warnings += _unknown_keys(section, table)
            warnings += _value_warnings(section, table)
    warnings += _length_warnings(document)
    warnings += _file_warnings(document)
    return warnings


def warning_line(finding: Located) -> str:
    return f"{shown_path(finding.path)}:{finding.line}:{finding.column}: warning: {finding.message}"


_TOMLLIB_POSITION = re.compile(r"\(at line (\d+), column (\d+)\)")


def check_file(path: str) -> list[Located]:
    """Warnings for a file that the module has already accepted, each at its line."""
    with open(path, "rb") as file:
        # The module skips a byte-order mark as well.
        text = file.read().decode("utf-8-sig")
    try:
        document = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        # The module reads TOML 1.1; Python's reader knows only 1.0.
        where = _TOMLLIB_POSITION.search(str(error))
        line, column = (int(where.group(1)), int(where.group(2))) if where else (1, 1)
        return [Located(path, line, column, "warning", "not-checked",
                        f"not checked further: Python's TOML 1.0 reader rejects it ({error})")]
    positions = Positions(text)
    found = [Located(path, *positions.of(finding.key_path), "warning", finding.code,
                     f"{finding.location}: {finding.message}")
             for finding in check_document(document)]
    return sorted(found, key=lambda finding: (finding.line, finding.column))
