"""Readers that go away, Ctrl-C, and names and texts that a terminal must not obey."""

import os
import signal
import subprocess
import sys
import time

import pytest

PIPED = [
    ("explain", ["explain", "vexa.toml"]),
    ("schema", ["schema"]),
    ("check", ["check", "vexa.toml", "vexa.toml", "vexa.toml"]),
    ("template", ["init", "-"]),
    ("help", ["--help"]),
]


@pytest.mark.parametrize("reader", ["head -c1", "head -n1", "true"])
@pytest.mark.parametrize("args", [case[1] for case in PIPED], ids=[case[0] for case in PIPED])
def test_reader_going_away_ends_quietly(write, workdir, args, reader):
    write("[build]\ndo_quantization = false\n")
    (workdir / "model.onnx").write_text("")
    command = " ".join([sys.executable, "-m", "vexa_convert", *args])
    for _ in range(3):
        # The shell reports the writer's own status; stderr is the writer's alone.
        result = subprocess.run(["bash", "-c", f"set -o pipefail; {command} | {reader} >/dev/null"],
                                cwd=workdir, capture_output=True, text=True, timeout=60)
        assert result.stderr == ""
        assert result.returncode in (0, 141)


def test_reader_gone_status_is_141(write, workdir):
    write("")
    # A reader that has closed before anything is written.
    read_end, write_end = os.pipe()
    os.close(read_end)
    result = subprocess.run([sys.executable, "-m", "vexa_convert", "explain", "vexa.toml"],
                            cwd=workdir, stdout=write_end, stderr=subprocess.PIPE, timeout=60)
    os.close(write_end)
    assert (result.returncode, result.stderr) == (141, b"")


WHERE_TO_INTERRUPT = ["import", "init", "build"]


@pytest.mark.parametrize("where", WHERE_TO_INTERRUPT)
def test_interrupt_ends_with_130(write, workdir, fake_toolkit, where):
    write('[load]\nmodel_type = "Onnx"\n')
    (workdir / "model.onnx").write_text("")
    ready = workdir / "ready"
    env = {**os.environ, "PYTHONPATH": str(fake_toolkit), "FAKE_VEXA_SLEEP": where,
           "FAKE_VEXA_READY": str(ready)}
    process = subprocess.Popen([sys.executable, "-m", "vexa_convert", "convert", "vexa.toml"],
                               cwd=workdir, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while not ready.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    process.send_signal(signal.SIGINT)
    stdout, stderr = process.communicate(timeout=60)
    assert process.returncode == 130
    assert stderr.endswith("interrupted\n")
    assert "Traceback" not in stderr
    assert "error" not in stderr


# Each hook sends SIGINT from inside the front end's own work.
FRONT_END_HOOKS = [
    ("explain", "cli", "call_module", ["explain", "vexa.toml"]),
    ("check", "cli", "call_module", ["check", "vexa.toml"]),
    ("convert", "check", "check_file", ["convert", "vexa.toml"]),
    ("schema", "schema", "documents", ["schema"]),
]


@pytest.mark.parametrize("module, function, args", [case[1:] for case in FRONT_END_HOOKS],
                         ids=[case[0] for case in FRONT_END_HOOKS])
def test_interrupt_in_the_front_end(write, workdir, module, function, args):
    write("")
    hook = (f"import os, signal, sys; import vexa_convert.{module} as target;"
            f"from vexa_convert.cli import main; original = target.{function};"
            f"target.{function} = lambda *a: (os.kill(os.getpid(), signal.SIGINT), original(*a))[1];"
            "sys.exit(main(sys.argv[1:]))")
    result = subprocess.run([sys.executable, "-c", hook, *args], cwd=workdir,
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stderr) == (130, "interrupted\n")


# Bytes in a file or a name that a terminal would act on are shown, not sent.
def test_control_characters_are_shown_not_sent(cli, workdir):
    (workdir / "vexa.toml").write_bytes(b"[config]\noptimization_level = \"\x1b[31mred\"\n")
    result = cli("explain", "vexa.toml")
    assert result.returncode == 1
    assert "\x1b" not in result.stderr
    lines = result.stderr.splitlines()
    assert lines[:4] == [
        "error: TOML parse error at line 2, column 23",
        " --> vexa.toml:2:23",
        "  |",
        '2 | optimization_level = "\u241b[31mred"',
    ]
    # The control picture keeps the caret under the character it stands for.
    assert lines[4].index("^") == lines[3].index("\u241b")


@pytest.mark.parametrize("command", ["convert", "explain", "check"])
def test_name_with_a_control_character(cli, workdir, command):
    result = cli(command, "gone\x1b[2J.toml")
    assert result.returncode == 1
    assert result.stderr == "error: gone\u241b[2J.toml: No such file or directory (os error 2)\n"


@pytest.mark.parametrize("command", ["convert", "explain", "check", "init"])
def test_file_name_that_is_not_utf8(workdir, command):
    name = b"caf\xe9.toml"
    if command != "init":
        (workdir / os.fsdecode(name)).write_text("")
    result = subprocess.run([sys.executable.encode(), b"-m", b"vexa_convert", command.encode(), name],
                            cwd=workdir, capture_output=True, timeout=60)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == (b"error: caf\\xe9.toml: the file name is not valid UTF-8, "
                             b"and the converter takes UTF-8 names only\n")
