"""The module object, its two functions and how they bind `path`."""

import importlib
import pathlib
import sys

import pytest

import vexa_convert_inner

from fresh_interpreter import run_python

FUNCTIONS = [vexa_convert_inner.rust_convert, vexa_convert_inner.rust_explain]


def function_id(function):
    return function.__name__


def test_module_attributes():
    assert vexa_convert_inner.__doc__ == ""
    assert vexa_convert_inner.__all__ == ["rust_convert", "rust_explain"]
    public = {name for name in vars(vexa_convert_inner) if not name.startswith("__")}
    assert public == {"rust_convert", "rust_explain"}


@pytest.mark.parametrize("function", FUNCTIONS, ids=function_id)
def test_function_attributes(function):
    assert function.__text_signature__ == "(path)"
    assert function.__doc__ is None
    assert function.__module__ == "vexa_convert_inner"
    assert function.__self__ is vexa_convert_inner


def test_reimport_returns_the_same_module_object():
    original = sys.modules.pop("vexa_convert_inner")
    try:
        again = importlib.import_module("vexa_convert_inner")
        assert again is original
        assert again.rust_convert is original.rust_convert
    finally:
        sys.modules["vexa_convert_inner"] = original


def test_a_second_interpreter_cannot_import_the_module():
    result = run_python(
        """
        import _xxsubinterpreters as interpreters
        import vexa_convert_inner
        interpreter = interpreters.create()
        try:
            interpreters.run_string(interpreter, "import vexa_convert_inner")
        except interpreters.RunFailedError as error:
            print(error)
        else:
            print("imported")
        """
    )
    out = result.stdout.decode()
    assert result.returncode == 0, result.stderr.decode()
    assert out.startswith("<class 'ImportError'>: ")
    assert "does not support sub-interpreters" in out


# Argument errors are raised before any file is opened: the path used here
# does not exist, so reaching the body would raise RuntimeError instead.
MISSING = "/nonexistent/config.toml"
ARGUMENT_ERRORS = [
    ("no-argument", (), {}, "{}() missing 1 required positional argument: 'path'"),
    ("two-positional", (MISSING, MISSING), {}, "{}() takes 1 positional arguments but 2 were given"),
    ("three-positional", (MISSING,) * 3, {}, "{}() takes 1 positional arguments but 3 were given"),
    ("positional-and-keyword", (MISSING,), {"path": MISSING},
     "{}() got multiple values for argument 'path'"),
    ("unknown-keyword", (), {"config": MISSING}, "{}() got an unexpected keyword argument 'config'"),
    ("unknown-keyword-after-path", (), {"path": MISSING, "verbose": True},
     "{}() got an unexpected keyword argument 'verbose'"),
    ("unencodable-keyword", (), {"\udc80": 1}, "{}() got an unexpected keyword argument '\ufffd'"),
    ("unencodable-keyword-mixed", (), {"pa\ud800\udc00th": 1},
     "{}() got an unexpected keyword argument 'pa\ufffd\ufffdth'"),
    ("too-many-beats-unknown-keyword", (MISSING, MISSING), {"x": 1},
     "{}() takes 1 positional arguments but 2 were given"),
    ("bytes", (MISSING.encode(),), {}, "argument 'path': 'bytes' object cannot be converted to 'PyString'"),
    ("none", (None,), {}, "argument 'path': 'NoneType' object cannot be converted to 'PyString'"),
    ("pathlib", (pathlib.Path(MISSING),), {},
     "argument 'path': 'PosixPath' object cannot be converted to 'PyString'"),
    ("int-by-keyword", (), {"path": 3}, "argument 'path': 'int' object cannot be converted to 'PyString'"),
]


@pytest.mark.parametrize("function", FUNCTIONS, ids=function_id)
@pytest.mark.parametrize("args, kwargs, message", [c[1:] for c in ARGUMENT_ERRORS],
                         ids=[c[0] for c in ARGUMENT_ERRORS])
def test_argument_errors(function, args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        function(*args, **kwargs)
    assert str(raised.value) == message.format(function.__name__)
    assert raised.value.__cause__ is None


class NamedPath(str):
    pass


@pytest.mark.parametrize("function", FUNCTIONS, ids=function_id)
@pytest.mark.parametrize("make_call", [
    pytest.param(lambda f, p: f(p), id="positional"),
    pytest.param(lambda f, p: f(path=p), id="keyword"),
    pytest.param(lambda f, p: f(NamedPath(p)), id="str-subclass"),
])
def test_path_forms_are_accepted(function, make_call, write_config, toolkit, capfd):
    # A value only this file holds shows that the file at `path` was the one read.
    assert make_call(function, write_config('[export]\nexport_path = "marked.vexa"\n')) is None
    printed = capfd.readouterr().out
    if function is vexa_convert_inner.rust_convert:
        assert printed == ""
        assert toolkit.calls[-1] == ("export_vexa", ("marked.vexa",), [])
    else:
        assert toolkit.calls == []
        assert printed.startswith("\n[Configuration Summary]\n") and "│marked.vexa│" in printed


@pytest.mark.parametrize("function", FUNCTIONS, ids=function_id)
def test_unpaired_surrogate_raises_the_interpreters_own_error(function):
    with pytest.raises(UnicodeEncodeError) as raised:
        function("config\udc80.toml")
    assert raised.value.encoding == "utf-8"


def written(name, data):
    """A case's path: a file of that name holding `data`, in the test's directory."""
    def make(directory):
        path = directory / name
        path.write_bytes(data)
        return str(path)
    return make


IO_CASES = [
    pytest.param(lambda d: str(d / "missing.toml"), "No such file or directory (os error 2)",
                 id="missing"),
    pytest.param(lambda d: "", "No such file or directory (os error 2)", id="empty-path"),
    pytest.param(lambda d: str(d), "Is a directory (os error 21)", id="directory"),
    pytest.param(written("latin1.toml", 'model = "caf\xe9"\n'.encode("latin-1")),
                 "stream did not contain valid UTF-8", id="latin1"),
    pytest.param(written("utf16.toml", "[build]\n".encode("utf-16")),
                 "stream did not contain valid UTF-8", id="utf16"),
    pytest.param(written("comment.toml", b"# ok\n# bad \xff byte\n[build]\n"),
                 "stream did not contain valid UTF-8", id="invalid-in-comment"),
    pytest.param(written("surrogate.toml", b"# \xed\xa0\x80\n"),
                 "stream did not contain valid UTF-8", id="encoded-surrogate"),
    pytest.param(lambda d: str(d / "a\0b.toml"), "file name contained an unexpected NUL byte",
                 id="nul-in-path"),
]


@pytest.mark.parametrize("function", FUNCTIONS, ids=function_id)
@pytest.mark.parametrize("make_path, message", IO_CASES)
def test_unreadable_files_raise_io_texts(function, make_path, message, tmp_path, capfd):
    with pytest.raises(RuntimeError) as raised:
        function(make_path(tmp_path))
    assert str(raised.value) == message
    assert raised.value.__cause__ is None and raised.value.__context__ is None
    assert capfd.readouterr().out == ""
