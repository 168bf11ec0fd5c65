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
