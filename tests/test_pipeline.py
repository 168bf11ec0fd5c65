"""rust_convert driving a recording fake toolkit: calls, arguments, failures."""

import gc
import sys
import types
from pathlib import Path

import numpy as np
import pytest

from vexa_convert_inner import rust_convert

from fresh_interpreter import run_python

WORKED_EXAMPLE = (Path(__file__).resolve().parent / "data" / "worked_example.toml").read_text()

DEFAULT_CONFIG_KWARGS = [
    ("quantized_dtype", "asymmetric_quantized-8"),
    ("quantized_algorithm", "normal"),
    ("quantized_method", "channel"),
    ("target_platform", None),
    ("quant_img_RGB2BGR", False),
    ("float_dtype", "float16"),
    ("optimization_level", 3),
    ("remove_weight", False),
    ("compress_weight", False),
    ("single_core_mode", False),
]


def typed(calls):
    """Calls with the type of every argument, so 0 and 0.0 or 1 and True differ."""
    def tag(value):
        if isinstance(value, list):
            return [tag(v) for v in value]
        return (type(value).__name__, value)
    return [(name, tuple(tag(a) for a in args), [(k, tag(v)) for k, v in kwargs])
            for name, args, kwargs in calls]


def test_empty_file_calls_every_stage_with_defaults(toolkit, write_config):
    assert rust_convert(write_config("")) is None
    assert typed(toolkit.calls) == typed([
        ("VEXA", (), []),
        ("config", (), DEFAULT_CONFIG_KWARGS),
        ("load_onnx", ("model.onnx",), []),
        ("build", (), [("do_quantization", True), ("auto_hybrid", False)]),
        ("export_vexa", (None,), []),
    ])


def test_worked_example_reaches_every_stage(toolkit, write_config):
    rust_convert(write_config(WORKED_EXAMPLE))
    assert typed(toolkit.calls) == typed([
        ("VEXA", (), []),
        ("config", (), [
            ("mean_values", [0.0, 0.0, 0.0]),
            ("std_values", [255.0, 255.0, 255.0]),
            ("quantized_dtype", "asymmetric_quantized-8"),
            ("quantized_algorithm", "mmse"),
            ("quantized_method", "channel"),
            ("target_platform", "vx7100"),
            ("quant_img_RGB2BGR", False),
            ("float_dtype", "float16"),
            ("optimization_level", 2),
            ("remove_weight", False),
            ("compress_weight", False),
            ("single_core_mode", False),
        ]),
        ("load_onnx", ("detector.onnx",), [
            ("inputs", ["images"]),
            ("outputs", ["output0"]),
            ("input_size_list", [[1, 3, 640, 640]]),
        ]),
        ("build", (), [
            ("do_quantization", True), ("dataset", "dataset.txt"),
            ("vexa_batch_size", 1), ("auto_hybrid", False),
        ]),
        ("accuracy_analysis", (), [("inputs", ["sample.jpg"]), ("output_dir", "snapshot")]),
        ("export_vexa", ("detector.vexa",), []),
    ])


def test_every_key_set_keeps_the_keyword_order(toolkit, write_config, tmp_path):
    np.save(tmp_path / "init.npy", np.zeros(2))
    rust_convert(write_config(f"""
        [config]
        single_core_mode = true
        inputs_yuv_fmt = "nv12"
        compress_weight = true
        remove_weight = true
        custom_string = "hello"
        optimization_level = 200
        float_dtype = "float32"
        quant_img_RGB2BGR = true
        target_platform = ""
        quantized_method = "layers"
        quantized_algorithm = "mmse"
        quantized_dtype = "x"
        std_values = [0.1]
        mean_values = [1.5, -2]
        [load]
        outputs = []
        input_initial_val_file = "{tmp_path / 'init.npy'}"
        input_size_list = [[], [7]]
        inputs = []
        model = "../relative/m.onnx"
        model_type = "Onnx"
        [build]
        auto_hybrid = true
        vexa_batch_size = -2147483648
        dataset = "d.txt"
        do_quantization = false
        [accuracy_analysis]
        device_id = "0"
        target = "board"
        output_dir = "out"
        inputs = ["a.npy", "b.npy"]
    """))
    calls = {name: (args, kwargs) for name, args, kwargs in toolkit.calls}
    config = calls["config"][1]
    assert typed([("config", (), config)]) == typed([("config", (), [
        ("mean_values", [1.5, -2.0]),
        ("std_values", [0.10000000149011612]),
        ("quantized_dtype", "x"),
        ("quantized_algorithm", "mmse"),
        ("quantized_method", "layers"),
        ("target_platform", ""),
        ("quant_img_RGB2BGR", True),
        ("float_dtype", "float32"),
        ("optimization_level", 200),
        ("custom_string", "hello"),
        ("remove_weight", True),
        ("compress_weight", True),
        ("inputs_yuv_fmt", "nv12"),
        ("single_core_mode", True),
    ])])
    load_args, load_kwargs = calls["load_onnx"]
    assert load_args == ("../relative/m.onnx",)
    assert [k for k, _ in load_kwargs] == ["inputs", "outputs", "input_size_list", "input_initial_val"]
    assert load_kwargs[:3] == [("inputs", []), ("outputs", []), ("input_size_list", [[], [7]])]
    assert calls["build"][1] == [("do_quantization", False), ("dataset", "d.txt"),
                                 ("vexa_batch_size", -2147483648), ("auto_hybrid", True)]
    assert calls["accuracy_analysis"][1] == [("inputs", ["a.npy", "b.npy"]), ("output_dir", "out"),
                                             ("target", "board"), ("device_id", "0")]


@pytest.mark.parametrize("text", [
    pytest.param("", id="no-section"),
    pytest.param("[accuracy_analysis]\n", id="empty-section"),
    pytest.param("[accuracy_analysis]\ninputs = []\noutput_dir = 'x'\n", id="empty-inputs"),
])
def test_accuracy_analysis_skipped_without_lookup(toolkit, write_config, text):
    rust_convert(write_config(text))
    assert [c[0] for c in toolkit.calls] == ["VEXA", "config", "load_onnx", "build", "export_vexa"]
    assert "accuracy_analysis" not in toolkit.lookups
    assert toolkit.lookups == ["config", "load_onnx", "build", "export_vexa"]


ALL_STAGES = "[accuracy_analysis]\ninputs = ['x.npy']\n"
STAGE_ORDER = ["config", "load_onnx", "build", "accuracy_analysis", "export_vexa"]


@pytest.mark.parametrize("stage", STAGE_ORDER)
@pytest.mark.parametrize("result, message", [
    pytest.param(3, "RuntimeError: vexa.{} failed with code 3", id="code-3"),
    pytest.param(-1, "RuntimeError: vexa.{} failed with code -1", id="negative"),
    pytest.param(True, "RuntimeError: vexa.{} failed with code 1", id="True"),
    pytest.param(2147483647, "RuntimeError: vexa.{} failed with code 2147483647", id="i32-max"),
    pytest.param(2147483648, "OverflowError: out of range integral type conversion attempted",
                 id="i32-max-plus-one"),
    pytest.param(-2147483649, "OverflowError: out of range integral type conversion attempted",
                 id="i32-min-minus-one"),
    pytest.param(2**70, "OverflowError: Python int too large to convert to C long", id="beyond-long"),
    pytest.param(None, "TypeError: 'NoneType' object cannot be interpreted as an integer", id="None"),
    pytest.param(1.0, "TypeError: 'float' object cannot be interpreted as an integer", id="float"),
])
def test_failing_stage_ends_the_run(toolkit, write_config, stage, result, message):
    toolkit.behaviour[stage] = result
    with pytest.raises(RuntimeError) as raised:
        rust_convert(write_config(ALL_STAGES))
    assert str(raised.value) == message.format(stage)
    assert raised.value.__cause__ is None and raised.value.__context__ is None
    called = [c[0] for c in toolkit.calls]
    assert called == ["VEXA"] + STAGE_ORDER[: STAGE_ORDER.index(stage) + 1]


@pytest.mark.parametrize("result", [0, False], ids=["zero", "False"])
def test_zero_codes_succeed(toolkit, write_config, result):
    for stage in STAGE_ORDER:
        toolkit.behaviour[stage] = result
    assert rust_convert(write_config(ALL_STAGES)) is None
    assert len(toolkit.calls) == 6


class Outer:
    class NestedError(Exception):
        pass


class BadStr(Exception):
    def __str__(self):
        raise ValueError("no text")


@pytest.mark.parametrize("exception, message", [
    pytest.param(ValueError("bad shape"), "ValueError: bad shape", id="ValueError"),
    pytest.param(KeyError("k"), "KeyError: 'k'", id="KeyError"),
    pytest.param(ValueError(), "ValueError: ", id="empty-message"),
    pytest.param(Outer.NestedError("deep"), "Outer.NestedError: deep", id="qualified-name"),
    pytest.param(BadStr("x"), "BadStr: <exception str() failed>", id="str-raises"),
    pytest.param(ValueError("bad \udc80 text"), "ValueError: bad \ufffd\ufffd\ufffd text", id="surrogate"),
    pytest.param(SystemExit("bye"), "SystemExit: bye", id="SystemExit"),
    pytest.param(GeneratorExit(), "GeneratorExit: ", id="GeneratorExit"),
])
def test_raising_stage_arrives_as_text(toolkit, write_config, exception, message):
    toolkit.behaviour["build"] = exception
    with pytest.raises(RuntimeError) as raised:
        rust_convert(write_config(""))
    assert str(raised.value) == message
    assert raised.value.__cause__ is None and raised.value.__context__ is None
    assert raised.value.__traceback__.tb_next is None
    assert [c[0] for c in toolkit.calls] == ["VEXA", "config", "load_onnx", "build"]


class UserInterrupt(KeyboardInterrupt):
    pass


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt(), UserInterrupt("twice")], ids=lambda e: type(e).__name__)
def test_keyboard_interrupt_from_a_stage_propagates_as_itself(toolkit, write_config, interrupt):
    toolkit.behaviour["build"] = interrupt
    with pytest.raises(KeyboardInterrupt) as raised:
        rust_convert(write_config(""))
    assert raised.value is interrupt
    assert raised.value.__traceback__.tb_next is not None  # the stage's frames are kept
    assert [c[0] for c in toolkit.calls] == ["VEXA", "config", "load_onnx", "build"]


def test_context_is_the_callers_own_exception_only(toolkit, write_config):
    toolkit.behaviour["config"] = ValueError("inner")
    path = write_config("")
    try:
        raise KeyError("outer")
    except KeyError as outer:
        with pytest.raises(RuntimeError) as raised:
            rust_convert(path)
        assert raised.value.__context__ is outer


def test_missing_toolkit_package(write_config, monkeypatch):
    result = run_python(
        f"""
        import sys
        sys.path = [p for p in sys.path if "fake_toolkit" not in p]
        from vexa_convert_inner import rust_convert
        try:
            rust_convert({write_config("")!r})
        except RuntimeError as error:
            print(error)
        """
    )
    assert result.stdout.decode() == "ModuleNotFoundError: No module named 'vexa'\n"


@pytest.mark.parametrize("api_source, message", [
    pytest.param("", "AttributeError: module 'vexa.api' has no attribute 'VEXA'", id="no-class"),
    pytest.param("class VEXA:\n    def __init__(self):\n        raise OSError('no device')\n",
                 "OSError: no device", id="constructor-raises"),
    pytest.param("raise ImportError('broken toolkit')\n", "ImportError: broken toolkit", id="import-raises"),
    pytest.param("class VEXA:\n    pass\n", "AttributeError: 'VEXA' object has no attribute 'config'",
                 id="method-missing"),
])
def test_broken_toolkit(tmp_path, write_config, api_source, message):
    package = tmp_path / "broken" / "vexa"
    package.mkdir(parents=True)
    (package / "__init__.py").write_text("")
    (package / "api.py").write_text(api_source)
    result = run_python(
        f"""
        import sys
        sys.path.insert(0, {str(tmp_path / "broken")!r})
        from vexa_convert_inner import rust_convert
        try:
            rust_convert({write_config("")!r})
        except RuntimeError as error:
            print(error)
        """
    )
    assert result.stdout.decode() == message + "\n", result.stderr.decode()


def test_invalid_configuration_does_not_import_the_toolkit(write_config):
    path = write_config("[config]\noptimization_level = 300\n")
    result = run_python(
        f"""
        import sys
        from vexa_convert_inner import rust_convert
        try:
            rust_convert({path!r})
        except RuntimeError as error:
            print(str(error).splitlines()[0])
        print("vexa" in sys.modules, "vexa.api" in sys.modules, "numpy" in sys.modules)
        """
    )
    assert result.stdout.decode() == "TOML parse error at line 2, column 22\nFalse False False\n"


def test_npz_initial_values_keep_the_archive_order(toolkit, write_config, tmp_path):
    first, second = np.arange(6).reshape(2, 3), np.ones((1, 2), dtype=np.float32)
    np.savez(tmp_path / "init.npz", zeta=first, alpha=second)
    rust_convert(write_config(f'[load]\nmodel_type = "Onnx"\ninput_initial_val_file = "{tmp_path}/init.npz"\n'))
    (_, args, kwargs), = [c for c in toolkit.calls if c[0] == "load_onnx"]
    assert [k for k, _ in kwargs] == ["input_initial_val"]
    values = kwargs[0][1]
    assert type(values) is list and len(values) == 2
    np.testing.assert_array_equal(values[0], first)
    np.testing.assert_array_equal(values[1], second)
    assert values[1].dtype == np.float32


def test_npy_initial_value_is_a_one_element_list(toolkit, write_config, tmp_path, monkeypatch):
    np.save(tmp_path / "init.npy", np.array([[1.5, 2.5]]))
    monkeypatch.chdir(tmp_path)  # a relative path is numpy's business: the current directory
    rust_convert(write_config('[load]\nmodel_type = "Onnx"\ninput_initial_val_file = "init.npy"\n'))
    (_, _, kwargs), = [c for c in toolkit.calls if c[0] == "load_onnx"]
    (name, values), = kwargs
    assert name == "input_initial_val" and type(values) is list and len(values) == 1
    np.testing.assert_array_equal(values[0], [[1.5, 2.5]])


def test_missing_initial_values_file_stops_before_load(toolkit, write_config, tmp_path):
    missing = tmp_path / "absent.npy"
    with pytest.raises(RuntimeError) as raised:
        rust_convert(write_config(f'[load]\nmodel_type = "Onnx"\ninput_initial_val_file = "{missing}"\n'))
    assert str(raised.value) == f"FileNotFoundError: [Errno 2] No such file or directory: '{missing}'"
    assert [c[0] for c in toolkit.calls] == ["VEXA", "config"]
    assert "load_onnx" not in toolkit.lookups


def test_numpy_load_failure_on_garbage(toolkit, write_config, tmp_path):
    (tmp_path / "garbage.npy").write_bytes(b"not numpy at all")
    with pytest.raises(RuntimeError) as raised:
        rust_convert(write_config(f'[load]\nmodel_type = "Onnx"\ninput_initial_val_file = "{tmp_path}/garbage.npy"\n'))
    assert str(raised.value).startswith(("ValueError: ", "OSError: ", "UnpicklingError: "))
    assert [c[0] for c in toolkit.calls] == ["VEXA", "config"]


# Stand-ins for what `numpy.load` returns, each broken in one place the module
# touches: the `files` lookup, iterating `files`, or indexing the archive.
class FilesLookupRaises:
    @property
    def files(self):
        raise ValueError("archive is closed")


class FilesNotIterable:
    files = 42


def _names_then_failure():
    yield "first"
    raise OSError("truncated archive")


class FilesIterationRaises:
    @property
    def files(self):
        return _names_then_failure()

    def __getitem__(self, name):
        return f"array {name}"


class IndexingRaises:
    files = ["first"]

    def __getitem__(self, name):
        raise KeyError(name)


class NoFiles:
    """A single array: looking `files` up raises a subclass of AttributeError."""

    class Missing(AttributeError):
        pass

    def __getattr__(self, name):
        raise NoFiles.Missing(name)


class ArchiveInReverse:
    files = ["zeta", "alpha"]

    def __getitem__(self, name):
        return f"array {name}"


def numpy_loading(result):
    def install(monkeypatch, tmp_path):
        numpy = types.ModuleType("numpy")
        numpy.load = lambda path: result
        monkeypatch.setitem(sys.modules, "numpy", numpy)
    return install


def numpy_without_load(monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "numpy", types.ModuleType("numpy"))


def numpy_failing_to_import(monkeypatch, tmp_path):
    (tmp_path / "numpy.py").write_text("raise ImportError('numpy is broken')\n")
    monkeypatch.delitem(sys.modules, "numpy")
    monkeypatch.syspath_prepend(str(tmp_path))


INITIAL_VALUES = '[load]\nmodel_type = "Onnx"\ninput_initial_val_file = "init.npz"\n'


@pytest.mark.parametrize("install_numpy, message", [
    pytest.param(numpy_loading(FilesLookupRaises()), "ValueError: archive is closed",
                 id="files-lookup-raises"),
    pytest.param(numpy_loading(FilesNotIterable()), "TypeError: 'int' object is not iterable",
                 id="files-not-iterable"),
    pytest.param(numpy_loading(FilesIterationRaises()), "OSError: truncated archive",
                 id="files-iteration-raises"),
    pytest.param(numpy_loading(IndexingRaises()), "KeyError: 'first'", id="indexing-raises"),
    pytest.param(numpy_without_load, "AttributeError: module 'numpy' has no attribute 'load'",
                 id="no-load"),
    pytest.param(numpy_failing_to_import, "ImportError: numpy is broken", id="import-fails"),
])
def test_initial_values_failure_stops_before_load(toolkit, write_config, tmp_path, monkeypatch,
                                                  install_numpy, message):
    install_numpy(monkeypatch, tmp_path)
    with pytest.raises(RuntimeError) as raised:
        rust_convert(write_config(INITIAL_VALUES))
    assert str(raised.value) == message
    assert [c[0] for c in toolkit.calls] == ["VEXA", "config"]
    assert "load_onnx" not in toolkit.lookups


@pytest.mark.parametrize("loaded, expected", [
    pytest.param(NoFiles(), lambda loaded: [loaded], id="attribute-error-subclass-means-one-array"),
    pytest.param(ArchiveInReverse(), lambda loaded: ["array zeta", "array alpha"],
                 id="archive-in-files-order"),
])
def test_initial_values_from_what_numpy_load_returns(toolkit, write_config, tmp_path, monkeypatch,
                                                     loaded, expected):
    numpy_loading(loaded)(monkeypatch, tmp_path)
    rust_convert(write_config(INITIAL_VALUES))
    (_, _, kwargs), = [c for c in toolkit.calls if c[0] == "load_onnx"]
    assert kwargs == [("input_initial_val", expected(loaded))]


@pytest.mark.parametrize("failing", [None, "config", "export_vexa"], ids=["success", "config", "export"])
def test_each_call_creates_and_releases_its_own_toolkit(toolkit, write_config, failing):
    path = write_config("")
    # Released by its reference count, not by a collection that happens to run.
    gc.disable()
    try:
        for _ in range(2):
            if failing:
                toolkit.behaviour[failing] = ValueError("no")
                with pytest.raises(RuntimeError):
                    rust_convert(path)
            else:
                rust_convert(path)
            assert toolkit.instances[-1]() is None  # released before the call returned
    finally:
        gc.enable()
    assert len(toolkit.instances) == 2


def test_panic_exception_from_the_toolkit_resumes_as_internal_failure(write_config):
    """PanicException is not an ordinary error: it comes back out as itself."""
    empty, broken = write_config(""), write_config("[export]\n")
    result = run_python(
        f"""
        import os, sys
        import vexa.api
        from vexa_convert_inner import rust_convert, rust_explain

        # The type is not a module attribute; a broken pipe on fd 1 produces one.
        saved = os.dup(1)
        read_end, write_end = os.pipe()
        os.close(read_end)
        os.dup2(write_end, 1)
        try:
            rust_explain({broken!r})
        except BaseException as error:
            panic_type = type(error)
        finally:
            os.dup2(saved, 1)

        assert issubclass(panic_type, BaseException) and not issubclass(panic_type, Exception)
        vexa.api.behaviour["build"] = panic_type("toolkit gave up")
        try:
            rust_convert({empty!r})
        except Exception as error:
            print("caught as Exception", error)
        except BaseException as error:
            print(type(error).__name__, error.args)
        """
    )
    assert result.stdout.decode() == "PanicException ('toolkit gave up',)\n"
    stderr = result.stderr.decode()
    assert "Traceback" in stderr and "toolkit gave up" in stderr
