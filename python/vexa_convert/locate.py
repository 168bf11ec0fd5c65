"""Where tables and keys stand in a TOML text, for pointing a finding at its line.

A line-by-line scan is enough for that: table headers and `key = value` lines are
recognised outside multi-line strings; keys inside inline tables are found through
the key that holds the table.
"""

from __future__ import annotations

import json
import re

_BARE = r"[A-Za-z0-9_-]+"
_QUOTED = r'"(?:[^"\\]|\\.)*"|\'[^\']*\''
_KEY = rf"(?:{_BARE}|{_QUOTED})"
_DOTTED = rf"{_KEY}(?:\s*\.\s*{_KEY})*"
_HEADER = re.compile(rf"^(\s*)\[(?!\[)\s*({_DOTTED})\s*\]")
_ASSIGNMENT = re.compile(rf"^(\s*)({_DOTTED})\s*=")
_PART = re.compile(_KEY)

Position = tuple[int, int]


def _parts(dotted: str) -> tuple[str, ...]:
    names = []
    for match in _PART.finditer(dotted):
        name = match.group()
        if name.startswith('"'):
            name = json.loads(name)
        elif name.startswith("'"):
            name = name[1:-1]
        names.append(name)
    return tuple(names)


def _toggles_multiline(line: str, inside: str | None) -> str | None:
    """The multi-line string delimiter still open after the line, if any."""
    for quotes in ('"""', "'''"):
        if (inside in (None, quotes)) and line.count(quotes) % 2:
            return None if inside else quotes
    return inside


class Positions:
    """First line and column (both from 1) of each table and key path in a text."""

    def __init__(self, text: str):
        self._found: dict[tuple[str, ...], Position] = {}
        table: tuple[str, ...] = ()
        inside: str | None = None
        for number, line in enumerate(text.lstrip("\ufeff").splitlines(), start=1):
            if inside is None:
                if header := _HEADER.match(line):
                    table = _parts(header.group(2))
                    self._found.setdefault(table, (number, len(header.group(1)) + 1))
                elif assignment := _ASSIGNMENT.match(line):
                    path = table + _parts(assignment.group(2))
                    self._found.setdefault(path, (number, len(assignment.group(1)) + 1))
            inside = _toggles_multiline(line, inside)

    def of(self, path: tuple[str, ...]) -> Position:
        """The position of the path, else of its nearest enclosing table or key, else 1:1."""
        for length in range(len(path), 0, -1):
            if path[:length] in self._found:
                return self._found[path[:length]]
        return (1, 1)
