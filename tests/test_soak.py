"""Many calls of both functions over every outcome: memory stays flat.

Each round runs every scenario once: success and each way a call can fail.
After a warm-up, neither the interpreter's allocations (tracemalloc) nor the
resident set (/proc/self/statm) may keep growing, and every toolkit object
created must be gone when its call returns.

VEXA_SOAK_CALLS sets the total number of calls (default 2000); see the README
for a long run.
"""

import gc
import os
import pathlib
import sys
import tracemalloc
import types
from contextlib import contextmanager

import numpy as np
import pytest

from vexa_convert_inner import rust_convert, rust_explain

STAGES = ("config", "load_onnx", "build", "accuracy_analysis", "export_vexa")
PAGE = os.sysconf("SC_PAGE_SIZE")

# Every configuration carries this comment, so that a source text kept by a
# call shows in the resident set; and the texts that cross into Python (values,
# exception messages, error texts) are as long, so that one object kept per
# call shows in the traced allocations even on a path taken a few dozen times.
PADDING = "# " + "x" * 65_536 + "\n"
BIG = "v" * 16_384


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


@contextmanager
def stdout_discarded():
    """rust_explain writes to fd 1 itself; thousands of tables go to /dev/null."""
    sys.stdout.flush()
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, 1)
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(null)


@contextmanager
def toolkit_module_replaced(module):
    """`import vexa.api` finds `module` instead (None: the import fails)."""
    saved = sys.modules["vexa.api"]
    sys.modules["vexa.api"] = module
    try:
        yield
    finally:
        sys.modules["vexa.api"] = saved


def build_scenarios(toolkit, tmp_path):
    def config(name, text):
        path = tmp_path / name
        path.write_bytes((PADDING + text).encode() if isinstance(text, str) else PADDING.encode() + text)
        return str(path)

    np.savez(tmp_path / "init.npz", a=np.zeros((64, 64), np.float32), b=np.arange(4096))
    (tmp_path / "garbage.npy").write_bytes(b"not numpy at all")
    (tmp_path / "a_directory").mkdir()
    full = config("full.toml", f"""
[config]
mean_values = [0, 0, 0]
std_values = [255, 255, 255]
target_platform = "{BIG}"
[load]
model_type = "Onnx"
model = "m.onnx"
inputs = ["images"]
input_size_list = [[1, 3, 32, 32]]
input_initial_val_file = "{tmp_path / 'init.npz'}"
outputs = ["logits"]
[build]
dataset = "{BIG}"
vexa_batch_size = 1
[accuracy_analysis]
inputs = ["s.npy"]
[export]
export_path = "m.vexa"
""")
    empty = config("empty.toml", "")
    invalid = config("invalid.toml", f"[config]\noptimization_level = 300 # {BIG}\n")
    not_utf8 = config("latin1.toml", b"# caf\xe9\n")
    garbage_numpy = config("garbage.toml", f'[load]\nmodel_type = "Onnx"\n'
                                           f'input_initial_val_file = "{tmp_path / "garbage.npy"}"\n')

    def expect_error(kind, prefix, call, *args, **kwargs):
        # Not pytest.raises: its ExceptionInfo and the traceback form a cycle,
        # which leaves memory to the collector's timing.
        try:
            call(*args, **kwargs)
        except kind as error:
            assert str(error).startswith(prefix), str(error)
        else:
            pytest.fail(f"no {kind.__name__} raised")

    def stage_behaves(stage, outcome, prefix):
        def run():
            # A fresh exception each time: re-raising one instance would grow its traceback.
            toolkit.behaviour[stage] = outcome() if callable(outcome) else outcome
            expect_error(RuntimeError, prefix, rust_convert, full)
        return run

    missing_class = types.ModuleType("vexa.api")
    raising_constructor = types.ModuleType("vexa.api")

    class VEXA:
        def __init__(self):
            raise ValueError(BIG)

    raising_constructor.VEXA = VEXA

    def with_toolkit(module, prefix):
        def run():
            with toolkit_module_replaced(module):
                expect_error(RuntimeError, prefix, rust_convert, empty)
        return run

    scenarios = {
        "convert": lambda: rust_convert(full),
        "convert-empty": lambda: rust_convert(path=empty),
        "explain": lambda: rust_explain(full),
        "explain-empty": lambda: rust_explain(empty),
        "no-argument": lambda: expect_error(TypeError, "rust_convert() missing", rust_convert),
        "two-arguments": lambda: expect_error(TypeError, "rust_explain() takes", rust_explain, full, full),
        "unexpected-keyword": lambda: expect_error(TypeError, "rust_convert() got an unexpected",
                                                   rust_convert, path=full, other=1),
        "path-object": lambda: expect_error(TypeError, "argument 'path'", rust_explain, pathlib.Path(full)),
        "surrogate-path": lambda: expect_error(UnicodeEncodeError, "", rust_convert, "bad\udc80.toml"),
        "missing-file": lambda: expect_error(RuntimeError, "No such file", rust_convert,
                                             str(tmp_path / "missing.toml")),
        "directory": lambda: expect_error(RuntimeError, "Is a directory", rust_explain,
                                          str(tmp_path / "a_directory")),
        "nul-in-path": lambda: expect_error(RuntimeError, "file name contained", rust_convert, "a\0b"),
        "not-utf8": lambda: expect_error(RuntimeError, "stream did not contain valid UTF-8",
                                         rust_explain, not_utf8),
        "invalid-config-convert": lambda: expect_error(RuntimeError, "TOML parse error", rust_convert, invalid),
        "invalid-config-explain": lambda: expect_error(RuntimeError, "TOML parse error", rust_explain, invalid),
        "numpy-fails": lambda: expect_error(RuntimeError, "", rust_convert, garbage_numpy),
        "import-fails": with_toolkit(None, "ModuleNotFoundError: "),
        "class-missing": with_toolkit(missing_class, "AttributeError: "),
        "constructor-raises": with_toolkit(raising_constructor, "ValueError: v"),
    }
    for stage in STAGES:
        scenarios[f"{stage}-raises"] = stage_behaves(stage, lambda: ValueError(BIG), "ValueError: v")
        scenarios[f"{stage}-code"] = stage_behaves(stage, -7, f"RuntimeError: vexa.{stage} failed with code -7")
    scenarios["stage-returns-None"] = stage_behaves("build", None, "TypeError: ")
    scenarios["stage-overflow"] = stage_behaves("export_vexa", 2**40, "OverflowError: ")
    return scenarios


def test_memory_stays_flat_over_every_outcome(toolkit, tmp_path):
    scenarios = build_scenarios(toolkit, tmp_path)
    total = int(os.environ.get("VEXA_SOAK_CALLS", "2000"))
    rounds = max(total // len(scenarios), 8)
    warm_up = max(rounds // 4, 3)

    def run_round():
        for name, scenario in scenarios.items():
            scenario()
            toolkit.behaviour.clear()
            assert all(ref() is None for ref in toolkit.instances), f"{name} kept its toolkit object"
            toolkit.reset()

    tracemalloc.start()
    try:
        with stdout_discarded():
            for _ in range(warm_up):
                run_round()
            gc.collect()
            traced_before, resident_before = tracemalloc.get_traced_memory()[0], resident_bytes()
            for _ in range(rounds - warm_up):
                run_round()
            gc.collect()
            traced_after, resident_after = tracemalloc.get_traced_memory()[0], resident_bytes()
    finally:
        tracemalloc.stop()

    calls = (rounds - warm_up) * len(scenarios)
    # Each scenario runs at least a few dozen times after the warm-up; one
    # long text kept per call on any path exceeds these bounds, the
    # interpreter's own caches and free lists stay well below them.
    assert traced_after - traced_before < 256 * 1024, (
        f"Python allocations grew by {traced_after - traced_before} bytes over {calls} calls")
    # Under AddressSanitizer freed memory waits in its quarantine, and leaks are
    # LeakSanitizer's to find.
    under_asan = "libasan" in os.environ.get("LD_PRELOAD", "")
    assert under_asan or resident_after - resident_before < 2 * 1024 * 1024, (
        f"resident set grew by {resident_after - resident_before} bytes over {calls} calls")
