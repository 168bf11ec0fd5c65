"""The module at the edges of its host process: interpreter exit while a call
runs, Ctrl-C during blocking reads, writes and stages, memory exhaustion, and
allocation failures inside the interpreter.

Nearly every case runs in a fresh interpreter, since the fate of the process
(its exit status, what it wrote on fd 1 and 2) is what is tested.
"""

import os
import signal
import subprocess
import sys
import textwrap
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from fresh_interpreter import FAKE_TOOLKIT

DATA = Path(__file__).resolve().parent / "data"
GOOD_CONFIG = str(DATA / "summary_example.toml")
FUNCTIONS = ["rust_convert", "rust_explain"]


def child_env(**extra):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(FAKE_TOOLKIT), env.get("PYTHONPATH", "")])
    env.update(extra)
    return env


def start_python(code, *args, stdout=subprocess.PIPE, env=None, **kwargs):
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                            stdout=stdout, stderr=subprocess.PIPE, env=env or child_env(), **kwargs)


# --- Interpreter exit while another thread is inside a call ----------------

# The main thread returns as soon as the daemon thread has finished one call,
# so the interpreter shuts down while the daemon is inside the next one,
# usually asleep in a stage without the interpreter lock.
EXIT_RACE = """
import sys, threading, time
import vexa_convert_inner, vexa.api

def sleepy(*args, **kwargs):
    time.sleep(0.001)
    return 0

for stage in vexa.api.STAGES:
    setattr(vexa.api.VEXA, stage, sleepy)
function = getattr(vexa_convert_inner, sys.argv[1])
one_call_done = threading.Event()

def loop():
    while True:
        function(sys.argv[2])
        one_call_done.set()

threading.Thread(target=loop, daemon=True).start()
one_call_done.wait()
"""

EXIT_RUNS = 50
# Under the sanitizer build, LeakSanitizer's own tracer now and then crashes
# while a thread is being ended at exit ("LeakSanitizer has encountered a
# fatal error"); the leak check is pointless here anyway, since the ended
# thread's frames are never freed.
NO_LEAK_CHECK = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}


@pytest.mark.parametrize("function", FUNCTIONS)
def test_interpreter_exit_during_a_call_in_a_daemon_thread(function):
    def run(_):
        child = start_python(EXIT_RACE, function, GOOD_CONFIG, stdout=subprocess.DEVNULL,
                             env=child_env(**NO_LEAK_CHECK))
        _, err = child.communicate(timeout=120)
        return child.returncode, err.decode(errors="replace")

    with ThreadPoolExecutor(max_workers=4) as pool:
        outcomes = list(pool.map(run, range(EXIT_RUNS)))
    failures = [outcome for outcome in outcomes if outcome != (0, "")]
    assert not failures, f"{len(failures)} of {EXIT_RUNS} runs failed, first: {failures[0]}"


# --- Ctrl-C while a call blocks -------------------------------------------

# Each case leaves the call blocked in the operating system; the test sends
# SIGINT once the child sleeps there. The child reports on fd 2 what the call
# raised and how many toolkit calls were made.
BLOCKED = """
import os, sys
import vexa_convert_inner, vexa.api

case, function_name, workdir, good_config = sys.argv[1:5]
function = getattr(vexa_convert_inner, function_name)
path = os.path.join(workdir, "config.fifo")
if case == "open-fifo-without-writer":
    os.mkfifo(path)
elif case == "read-fifo-silent-writer":
    os.mkfifo(path)
    writer = os.open(path, os.O_RDWR)  # opens at once; the read then waits for data
elif case == "write-full-stdout-pipe":
    path = good_config
    read_end, write_end = os.pipe()
    os.dup2(write_end, 1)
    os.set_blocking(1, False)
    try:
        while True:
            os.write(1, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(1, True)
os.write(2, b"ready\\n")
try:
    function(path)
except BaseException as error:
    outcome = type(error).__name__
else:
    outcome = "returned"
os.write(2, f"{outcome} {len(vexa.api.calls)}\\n".encode())
"""

BLOCKED_CASES = [
    ("open-fifo-without-writer", "rust_convert"),
    ("open-fifo-without-writer", "rust_explain"),
    ("read-fifo-silent-writer", "rust_convert"),
    ("read-fifo-silent-writer", "rust_explain"),
    ("write-full-stdout-pipe", "rust_explain"),
]


def wait_until_asleep(pid, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        if state == "S":
            return
        time.sleep(0.01)
    pytest.fail("the call never blocked")


@pytest.mark.parametrize("case, function", BLOCKED_CASES, ids=["-".join(c) for c in BLOCKED_CASES])
def test_ctrl_c_ends_a_blocked_call(tmp_path, case, function):
    child = start_python(BLOCKED, case, function, tmp_path, GOOD_CONFIG)
    try:
        assert child.stderr.readline() == b"ready\n"
        wait_until_asleep(child.pid)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
        elapsed = time.monotonic() - sent
    finally:
        child.kill()
    assert (child.returncode, err.decode()) == (0, "KeyboardInterrupt 0\n")
    assert out == b""
    assert elapsed < 1.0


# A stage that is interrupted while it runs: the handler raises inside it.
STAGE_INTERRUPTED = """
import os, signal, sys, time
import vexa_convert_inner, vexa.api

def build(self, **kwargs):
    vexa.api.calls.append(("build", (), []))
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(30)
    return 0

vexa.api.VEXA.build = build
try:
    vexa_convert_inner.rust_convert(sys.argv[1])
except BaseException as error:
    print(type(error).__name__, error, [call[0] for call in vexa.api.calls], file=sys.stderr)
"""


def test_ctrl_c_during_a_stage_is_a_keyboard_interrupt():
    child = start_python(STAGE_INTERRUPTED, GOOD_CONFIG)
    out, err = child.communicate(timeout=20)
    assert child.returncode == 0
    assert err.decode() == "KeyboardInterrupt  ['VEXA', 'config', 'load_onnx', 'build']\n"


# --- Memory exhaustion ----------------------------------------------------

# The failed call must print and call nothing, and the module must work
# afterwards: the second call's output on fd 1 is all the child prints.
EXHAUSTED = """
import os, resource, sys
import vexa_convert_inner, vexa.api

function_name, path, good_config, limit = sys.argv[1:5]
function = getattr(vexa_convert_inner, function_name)
if int(limit):
    resource.setrlimit(resource.RLIMIT_AS, (int(limit), int(limit)))
try:
    function(path)
except BaseException as error:
    outcome = type(error).__name__
else:
    outcome = "returned"
calls = len(vexa.api.calls)
function(good_config)
os.write(2, f"{outcome} {calls}\\n".encode())
"""

ADDRESS_SPACE_LIMIT = 1 << 30
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


def sparse_file(tmp_path):
    path = tmp_path / "huge.toml"
    with open(path, "wb") as file:
        file.truncate(100 << 30)
    return str(path)


MEMORY_CASES = [
    pytest.param(sparse_file, 0, id="100GiB-sparse-file"),
    pytest.param(lambda tmp_path: "/dev/zero", ADDRESS_SPACE_LIMIT, id="dev-zero-limited-address-space"),
]


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer's operator new ends the process instead of throwing")
@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize("make_path, limit", MEMORY_CASES)
def test_exhausted_memory_is_a_memory_error(tmp_path, function, make_path, limit):
    child = start_python(EXHAUSTED, function, make_path(tmp_path), GOOD_CONFIG, limit)
    out, err = child.communicate(timeout=120)
    assert (child.returncode, err.decode()) == (0, "MemoryError 0\n")
    expected = (DATA / "summary_example.txt").read_bytes() if function == "rust_explain" else b""
    assert out == expected


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer runtime needs far more address space")
def test_the_interpreter_starts_under_the_address_space_limit():
    child = start_python(f"""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, ({ADDRESS_SPACE_LIMIT}, {ADDRESS_SPACE_LIMIT}))
        import vexa_convert_inner
        print("started")
    """)
    out, err = child.communicate(timeout=60)
    assert out == b"started\n", err.decode()


# --- Allocation failures inside the interpreter ----------------------------

# Each call runs once with allocation number N failing, for every N from 0 on,
# over the main success and error paths. Whatever the failed allocation hits,
# the call must end in its normal outcome, MemoryError or PanicException, and
# never with an exception left pending or missing (SystemError) or an abort.
NO_MEMORY = """
import os, pathlib, sys
import _testcapi
import vexa_convert_inner, vexa.api

case, path, attempts = sys.argv[1], sys.argv[2], int(sys.argv[3])
calls = {
    "convert": lambda: vexa_convert_inner.rust_convert(path),
    "explain": lambda: vexa_convert_inner.rust_explain(path),
    "path-object": lambda: vexa_convert_inner.rust_explain(pathlib.Path(path)),
    "bytes-path": lambda: vexa_convert_inner.rust_convert(path.encode()),
    "unknown-keyword": lambda: vexa_convert_inner.rust_convert(path, colour=1),
    "unencodable-keyword": lambda: vexa_convert_inner.rust_explain(**{"\\udc80": 1}),
    "missing-argument": lambda: vexa_convert_inner.rust_convert(),
    "stage-raises": lambda: vexa_convert_inner.rust_convert(path),
    "missing-file": lambda: vexa_convert_inner.rust_explain(path),
    "invalid-config": lambda: vexa_convert_inner.rust_convert(path),
}
if case == "stage-raises":
    vexa.api.behaviour["build"] = ValueError("bad shape")
call = calls[case]
try:  # once in full, so that caches filled by the first call do not count
    call()
except BaseException:
    pass
outcomes = set()
for n in range(attempts):
    # Past the call's own allocations the failing one hits this loop, which
    # then sees a MemoryError of its own.
    _testcapi.set_nomemory(n, n + 1)
    try:
        try:
            call()
        finally:
            _testcapi.remove_mem_hooks()
    except BaseException as error:
        outcomes.add(type(error).__name__)
    else:
        outcomes.add("returned")
print(" ".join(sorted(outcomes)), file=sys.stderr)
"""

NORMAL = {"convert": {"returned"}, "explain": {"returned"}, "path-object": {"TypeError"}, "bytes-path": {"TypeError"},
          "unknown-keyword": {"TypeError"}, "unencodable-keyword": {"TypeError"},
          "missing-argument": {"TypeError"}, "stage-raises": {"RuntimeError"},
          "missing-file": {"RuntimeError"}, "invalid-config": {"RuntimeError"}}


@pytest.mark.parametrize("case", NORMAL)
def test_failed_allocations_leave_no_exception_behind(tmp_path, case):
    path = {"missing-file": tmp_path / "absent.toml", "invalid-config": DATA / "no-such-dir"}.get(case, GOOD_CONFIG)
    if case == "invalid-config":
        path = tmp_path / "invalid.toml"
        path.write_text("[load]\nmodel_type = 3\n")
    child = start_python(NO_MEMORY, case, path, 400, stdout=subprocess.DEVNULL)
    _, err = child.communicate(timeout=300)
    text = err.decode(errors="replace")
    assert child.returncode == 0, text[-2000:]
    assert "uncaught panic at ffi boundary" not in text
    assert "SystemError" not in text
    outcomes = set(text.splitlines()[-1].split())
    assert outcomes <= NORMAL[case] | {"MemoryError", "PanicException", "RuntimeError"}
    assert NORMAL[case] <= outcomes
