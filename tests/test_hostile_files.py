"""Hostile configuration files load or fail with their error, never crash.

Each file is loaded in a fresh interpreter, so that a crash or a stack
overflow fails its test instead of ending pytest.
"""

import json

import pytest

from fresh_interpreter import run_python

MB = 1024 * 1024
DEPTH = 10_000

LOAD = """
import json, os, sys
from vexa_convert_inner import rust_explain
null = os.open(os.devnull, os.O_WRONLY)
os.dup2(null, 1)  # the summary of a huge file is not the point
try:
    rust_explain(PATH)
except Exception as error:
    outcome = {"type": type(error).__name__, "text": str(error)}
else:
    outcome = {"type": None, "text": ""}
os.write(2, ("OUTCOME " + json.dumps(outcome)).encode())
"""


def load_in_fresh_interpreter(path):
    result = run_python(LOAD.replace("PATH", repr(str(path))), timeout=300)
    assert result.returncode == 0, f"interpreter died ({result.returncode}):\n{result.stderr.decode(errors='replace')[-3000:]}"
    marker = result.stderr.rindex(b"OUTCOME ")
    return json.loads(result.stderr[marker + len(b"OUTCOME "):])


def located_at_line(line):
    """Any TOML syntax or type error, in its frame, on the given line."""
    def check(outcome):
        assert outcome["type"] == "RuntimeError", outcome
        text = outcome["text"]
        assert text.startswith(f"TOML parse error at line {line}, column "), text[:300]
        frame = text.split("\n")
        gutter = " " * (len(str(line)) + 1)
        assert frame[1] == gutter + "|" and frame[2].startswith(f"{line} | "), text[:300]
        assert frame[3].startswith(gutter + "|") and frame[3].rstrip().endswith("^"), text[:300]
    return check


def loads(outcome):
    assert outcome == {"type": None, "text": ""}


def loads_or_located(outcome):
    # Depth limits are the TOML library's choice; either answer is fine, a crash is not.
    if outcome["type"] is not None:
        located_at_line(1)(outcome)


def not_utf8(outcome):
    assert outcome == {"type": "RuntimeError", "text": "stream did not contain valid UTF-8"}


def write_big_comment_file(path):
    line = b"# " + b"c" * 1021 + b"\n"  # 1 KiB
    with open(path, "wb") as file:
        file.write(b'[load]\nmodel_type = "Onnx"\n')
        chunk = line * 1024
        for _ in range(100):
            file.write(chunk)
        file.write(b'[export]\nexport_path = "out.vexa"\n')


CASES = [
    pytest.param(b"a = " + b"[" * DEPTH + b"]" * DEPTH + b"\n", loads_or_located, id="nested-arrays"),
    pytest.param(b"a = " + b"{b = " * DEPTH + b"}" * DEPTH + b"\n", loads_or_located, id="nested-inline-tables"),
    pytest.param(b"config = " + b"[" * DEPTH + b"]" * DEPTH + b"\n", loads_or_located,
                 id="nested-arrays-in-a-section"),
    pytest.param(b"a" + b".b" * DEPTH + b" = 1\n", loads_or_located, id="long-dotted-key"),
    pytest.param(b"[a" + b".b" * DEPTH + b"]\nc = 1\n", loads_or_located, id="deep-table-header"),
    pytest.param(b"# " + b"x" * MB + b"\n[build]\ndataset = 'd'\n", loads, id="1MB-comment-line"),
    pytest.param(b'[config]\ntarget_platform = "' + b"x" * MB + b'"\n', loads, id="1MB-string-value"),
    pytest.param(b'[config]\ntarget_platform = "' + b"x" * MB + b'" junk\n', located_at_line(2),
                 id="1MB-line-error-at-its-end"),
    pytest.param(b"x = [" + b"1, " * (MB // 3) + b"]\n", loads, id="1MB-array-of-an-ignored-key"),
    pytest.param(b"a = 1\0\n", located_at_line(1), id="NUL-after-value"),
    pytest.param(b"# comment \0 with NUL\n", located_at_line(1), id="NUL-in-comment"),
    pytest.param(b'[config]\ntarget_platform = "a\0b"\n', located_at_line(2), id="NUL-in-string"),
    pytest.param(b"# bell \x07 here\n", located_at_line(1), id="control-byte-in-comment"),
    pytest.param(b'[build]\ndataset = "del \x7f"\n', located_at_line(2), id="DEL-in-string"),
    pytest.param(b"[build]\r\ndataset = 'x'\r\n\x1b[31m\r\n", located_at_line(3), id="escape-sequence"),
    pytest.param(b"\xef\xbb\xbf[config]\noptimization_level = 1\n", loads, id="BOM"),
    pytest.param(b"\xef\xbb\xbf[config]\noptimization_level = 300\n", located_at_line(2), id="BOM-then-error"),
    pytest.param(b"\xef\xbb\xbf\xef\xbb\xbf[config]\n", located_at_line(1), id="two-BOMs"),
    pytest.param(b"[config]\n# valid \xc3\xa9 then \xff invalid\noptimization_level = 1\n", not_utf8,
                 id="invalid-UTF-8-in-comment"),
    pytest.param(b"# surrogate \xed\xa0\x80\n", not_utf8, id="encoded-surrogate"),
    pytest.param(b"# overlong \xc0\xaf\n", not_utf8, id="overlong-encoding"),
    pytest.param(b"# truncated \xe2\x94", not_utf8, id="truncated-sequence-at-end"),
]


@pytest.mark.parametrize("content, check", CASES)
def test_hostile_file(tmp_path, content, check):
    path = tmp_path / "hostile.toml"
    path.write_bytes(content)
    check(load_in_fresh_interpreter(path))


def test_100MB_file_of_comments_loads(tmp_path):
    path = tmp_path / "big.toml"
    write_big_comment_file(path)
    loads(load_in_fresh_interpreter(path))


# toml++ follows dotted keys and table headers by recursion, without the depth
# limit it sets for nested arrays and inline tables: a key a million segments
# deep needs far more than a thread's usual stack.
@pytest.mark.parametrize("content", [
    pytest.param(b"a" + b".b" * 1_000_000 + b" = 1\n", id="dotted-key"),
    pytest.param(b"[a" + b".b" * 1_000_000 + b"]\n", id="table-header"),
])
def test_million_deep_key(tmp_path, content):
    path = tmp_path / "deep.toml"
    path.write_bytes(content)
    loads_or_located(load_in_fresh_interpreter(path))


# With the address space capped just above what the process uses, no thread
# with a large stack can be started: a flat file, however many dots and
# brackets it holds outside its structure, still loads on the caller's stack,
# and only a genuinely deep one fails, as an ordinary configuration error.
NO_ROOM_FOR_A_THREAD = LOAD.replace("try:\n", """\
import resource
with open("/proc/self/statm") as statm:
    used = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (used + 8 * 1024 * 1024, resource.RLIM_INFINITY))
try:
""", 1)

FLAT_BUT_BUSY = (
    b"# " + b"[{." * 2000 + b"\n"
    + b"x = [" + b"1.5, 0.25, " * 2000 + b"]\n"
    + b'[config]\ntarget_platform = "' + b"[[{{..}}]]" * 200 + b'"\n'
)


@pytest.mark.parametrize("content, expected", [
    pytest.param(FLAT_BUT_BUSY, {"type": None, "text": ""}, id="flat-file"),
    pytest.param(b"a" + b".b" * 5000 + b" = 1\n",
                 {"type": "RuntimeError",
                  "text": "could not start a thread to parse the deeply nested configuration: "
                          "Resource temporarily unavailable (os error 11)\n"},
                 id="deep-file"),
])
def test_deep_parse_thread_only_when_needed(tmp_path, content, expected):
    path = tmp_path / "nesting.toml"
    path.write_bytes(content)
    result = run_python(NO_ROOM_FOR_A_THREAD.replace("PATH", repr(str(path))), timeout=60)
    assert result.returncode == 0, result.stderr.decode(errors="replace")[-3000:]
    marker = result.stderr.rindex(b"OUTCOME ")
    assert json.loads(result.stderr[marker + len(b"OUTCOME "):]) == expected
