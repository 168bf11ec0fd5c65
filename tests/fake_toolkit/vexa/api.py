"""A stand-in toolkit that records what the module asks of it.

Tests set `behaviour[stage]` to a value to return or an exception to raise,
and read back `calls` (stage, positional arguments, keyword items in order)
and `lookups` (attribute names looked up on toolkit objects).
"""

import weakref

STAGES = ("config", "load_onnx", "build", "accuracy_analysis", "export_vexa")

calls = []
lookups = []
instances = []
behaviour = {}


def reset():
    calls.clear()
    lookups.clear()
    instances.clear()
    behaviour.clear()


def _stage(name):
    def method(self, *args, **kwargs):
        calls.append((name, args, list(kwargs.items())))
        outcome = behaviour.get(name, 0)
        if isinstance(outcome, BaseException):
            raise outcome
        return outcome

    method.__name__ = name
    return method


class VEXA:
    def __init__(self, *args, **kwargs):
        if args or kwargs:
            raise TypeError("VEXA() takes no arguments")
        instances.append(weakref.ref(self))
        calls.append(("VEXA", (), []))

    def __getattribute__(self, name):
        if name in STAGES:
            lookups.append(name)
        return object.__getattribute__(self, name)

    config = _stage("config")
    load_onnx = _stage("load_onnx")
    build = _stage("build")
    accuracy_analysis = _stage("accuracy_analysis")
    export_vexa = _stage("export_vexa")
