"""The module object, its two functions and how they bind `path`."""

import importlib
import pathlib
import sys

import pytest

import vexa_convert_inner

from fresh_interpreter import run_python

FUNCTIONS = [vexa_convert_inner.rust_convert, vexa_convert_inner.rust_explain]
FUNCTION_IDS = ["rust_convert", "rust_explain"]


def test_module_attributes():
    assert vexa_convert_inner.__doc__ == ""
    assert vexa_convert_inner.__all__ == ["rust_convert", "rust_explain"]
    public = {name for name in vars(vexa_convert_inner) if not name.startswith("__")}
    assert public == {"rust_convert", "rust_explain"}


@pytest.mark.parametrize("function", FUNCTIONS, ids=FUNCTION_IDS)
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


@pytest.mark.parametrize("function", FUNCTIONS, ids=FUNCTION_IDS)
@pytest.mark.parametrize("args, kwargs, message", [c[1:] for c in ARGUMENT_ERRORS],
                         ids=[c[0] for c in ARGUMENT_ERRORS])
def test_argument_errors(function, args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        function(*args, **kwargs)
    assert str(raised.value) == message.format(function.__name__)
    assert raised.value.__cause__ is None


class NamedPath(str):
    pass


@pytest.mark.parametrize("function", FUNCTIONS, ids=FUNCTION_IDS)
@pytest.mark.parametrize("make_call", [
    pytest.param(lambda f, p: f(p), id="positional"),
    pytest.param(lambda f, p: f(path=p), id="keyword"),
    pytest.param(lambda f, p: f(NamedPath(p)), id="str-subclass"),
])
def test_path_forms_are_accepted(function, make_call, write_config, toolkit, capfd):
    assert make_call(function, write_config("")) is None


@pytest.mark.parametrize("function", FUNCTIONS, ids=FUNCTION_IDS)
def test_unpaired_surrogate_raises_the_interpreters_own_error(function):
    with pytest.raises(UnicodeEncodeError) as raised:
        function("config\udc80.toml")
    assert raised.value.encoding == "utf-8"


def _io_cases(tmp_path):
    latin1 = tmp_path / "latin1.toml"
    latin1.write_bytes('model = "caf\xe9"\n'.encode("latin-1"))
    utf16 = tmp_path / "utf16.toml"
    utf16.write_bytes("[build]\n".encode("utf-16"))
    comment = tmp_path / "comment.toml"
    comment.write_bytes(b"# ok\n# bad \xff byte\n[build]\n")
    surrogate = tmp_path / "surrogate.toml"
    surrogate.write_bytes(b"# \xed\xa0\x80\n")
    return [
        ("missing", str(tmp_path / "missing.toml"), "No such file or directory (os error 2)"),
        ("empty-path", "", "No such file or directory (os error 2)"),
        ("directory", str(tmp_path), "Is a directory (os error 21)"),
        ("latin1", str(latin1), "stream did not contain valid UTF-8"),
        ("utf16", str(utf16), "stream did not contain valid UTF-8"),
        ("invalid-in-comment", str(comment), "stream did not contain valid UTF-8"),
        ("encoded-surrogate", str(surrogate), "stream did not contain valid UTF-8"),
        ("nul-in-path", str(tmp_path / "a\0b.toml"), "file name contained an unexpected NUL byte"),
    ]


@pytest.mark.parametrize("function", FUNCTIONS, ids=FUNCTION_IDS)
@pytest.mark.parametrize("case", range(8), ids=[
    "missing", "empty-path", "directory", "latin1", "utf16", "invalid-in-comment", "encoded-surrogate",
    "nul-in-path"])
def test_unreadable_files_raise_io_texts(function, case, tmp_path, capfd):
    _, path, message = _io_cases(tmp_path)[case]
    with pytest.raises(RuntimeError) as raised:
        function(path)
    assert str(raised.value) == message
    assert raised.value.__cause__ is None and raised.value.__context__ is None
    assert capfd.readouterr().out == ""
