"""Argument type checks: a wrong type is the caller's bug and raises ``TypeError``."""

from __future__ import annotations

import os


def require_type(name, value, types: tuple, optional=False):
    if value is None and optional:
        return
    # bool is an int subclass; a flag where a number is due is a caller's bug.
    if isinstance(value, bool) and bool not in types or not isinstance(value, types):
        expected = " or ".join(t.__name__ for t in types) + (" or None" if optional else "")
        raise TypeError(f"{name} must be {expected}, got {type(value).__name__}")


def require_path(name, value, optional=False):
    require_type(name, value, (str, os.PathLike), optional)


def require_list(name, value, item_types: tuple, optional=True):
    """A list or tuple whose every entry is one of ``item_types``."""
    require_type(name, value, (list, tuple), optional)
    for item in value or ():
        require_type(f"{name} entries", item, item_types)
