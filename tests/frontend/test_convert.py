"""What `convert` says around the module's call: warnings first, progress, the exported file."""

import os
import pty
import re
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

from vexa_convert import cli as front_end
from vexa_convert.toolkit import TOOLKIT_EXTRA

CONFIG = '[load]\nmodel_type = "Onnx"\n[export]\nexport_path = "out.vexa"\n'
ANALYSIS = '[accuracy_analysis]\ninputs = ["model.onnx"]\n'
TIME = re.compile(r"\d+\.\d\d s$")


@pytest.fixture
def model(workdir):
    (workdir / "model.onnx").write_text("")


def progress(stage, outcome="done in"):
    return [f"vexa-convert: {stage} ...", f"vexa-convert: {stage} {outcome} T"]


def timeless(text):
    return [TIME.sub("T", line) for line in text.splitlines()]


@pytest.mark.parametrize("failing, expected", [
    (None, progress("config") + progress("load_onnx") + progress("build")
     + progress("accuracy_analysis") + progress("export_vexa")
     + ["vexa-convert: wrote out.vexa (4 bytes)"]),
    ("build:7", progress("config") + progress("load_onnx") + progress("build", "failed after")
     + ["error: vexa.toml: RuntimeError: vexa.build failed with code 7"]),
], ids=["success", "failed-stage"])
def test_progress_shows_each_stage(cli, write, model, fake_toolkit, failing, expected):
    write(CONFIG + ANALYSIS)
    result = cli("convert", "vexa.toml", toolkit=fake_toolkit,
                 env_extra={"FAKE_VEXA_FAIL": failing or ""})
    assert timeless(result.stderr) == expected
    assert result.stdout == ""


@pytest.mark.parametrize("failing, expected", [
    (None, ""),
    ("load_onnx:2", "error: vexa.toml: RuntimeError: vexa.load_onnx failed with code 2\n"),
], ids=["success", "failed-stage"])
def test_quiet_keeps_only_errors(cli, write, model, fake_toolkit, failing, expected):
    write(CONFIG)
    result = cli("convert", "-q", "vexa.toml", toolkit=fake_toolkit,
                 env_extra={"FAKE_VEXA_FAIL": failing or ""})
    assert result.stderr == expected


def test_progress_on_a_terminal_is_one_live_line(write, workdir, model, fake_toolkit):
    write(CONFIG)
    controller, terminal = pty.openpty()
    env = {**os.environ, "PYTHONPATH": str(fake_toolkit)}
    process = subprocess.Popen([sys.executable, "-m", "vexa_convert", "convert", "vexa.toml"],
                               cwd=workdir, env=env, stdout=subprocess.DEVNULL, stderr=terminal)
    os.close(terminal)
    raw = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the terminal's other side has closed
            break
        if not chunk:
            break
        raw += chunk
    os.close(controller)
    assert process.wait(timeout=60) == 0
    text = raw.decode().replace("\r\n", "\n")
    assert "\r\x1b[Kvexa-convert: build ... 0.0 s" in text
    # What stays on the screen: each line as its last redraw left it.
    shown = [line.rsplit("\r\x1b[K", 1)[-1] for line in text.rstrip("\n").split("\n")]
    assert timeless("\n".join(shown)) == [
        f"vexa-convert: {stage} done in T"
        for stage in ("config", "load_onnx", "build", "export_vexa")] + [
        "vexa-convert: wrote out.vexa (4 bytes)"]


@pytest.mark.parametrize("failing", [None, "build:3"], ids=["success", "failed-stage"])
def test_toolkit_class_is_restored(monkeypatch, workdir, model, fake_toolkit, failing):
    (workdir / "vexa.toml").write_text(CONFIG)
    monkeypatch.chdir(workdir)
    monkeypatch.syspath_prepend(str(fake_toolkit))
    monkeypatch.setenv("FAKE_VEXA_FAIL", failing or "")
    streams = sys.stdout, sys.stderr
    import vexa.api

    try:
        toolkit_class = vexa.api.VEXA
        assert front_end.main(["convert", "vexa.toml"]) == (1 if failing else 0)
        assert vexa.api.VEXA is toolkit_class
        assert (sys.stdout, sys.stderr) == streams
    finally:
        for name in [name for name in sys.modules if name.split(".")[0] == "vexa"]:
            del sys.modules[name]


# The reference toolkit's notice only comes when a conversion really starts.
@pytest.mark.parametrize("strict, use_fake", [(False, True), (True, True), (True, False)],
                         ids=["warn", "strict", "strict-reference-toolkit"])
def test_warnings_come_before_any_stage(cli, write, workdir, model, fake_toolkit, strict, use_fake):
    write('[biuld]\ndataset = "data.txt"\n' + CONFIG)
    result = cli("convert", *(["--strict"] if strict else []), "vexa.toml",
                 toolkit=fake_toolkit if use_fake else None)
    lines = result.stderr.splitlines()
    assert lines[0] == "vexa.toml:1:1: warning: biuld: unknown section is ignored; did you mean 'build'?"
    if strict:
        assert lines[1:] == ["vexa-convert: not converting: 1 warning(s) and --strict"]
        assert result.returncode == 3
        assert not (workdir / "out.vexa").exists()
    else:
        assert lines[1] == "vexa-convert: config ..."
        assert result.returncode == 0


def test_missing_toolkit_extra_is_named(cli, write, model, tmp_path):
    # Stands in for an installation without the extra: importing onnx fails.
    blocker = tmp_path / "without_onnx" / "onnx"
    blocker.mkdir(parents=True)
    (blocker / "__init__.py").write_text(
        "raise ModuleNotFoundError(\"No module named 'onnx'\", name='onnx')\n")
    write(CONFIG)
    result = cli("convert", "vexa.toml", toolkit=blocker.parent)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == ("error: the reference toolkit needs 'onnx', which is not installed: "
                             f"pip install '{TOOLKIT_EXTRA}'\n")


def test_named_extra_is_the_one_the_project_defines():
    project = tomllib.loads((Path(__file__).resolve().parents[2] / "pyproject.toml").read_text())
    name, extra = re.fullmatch(r"(.+)\[(.+)\]", TOOLKIT_EXTRA).groups()
    assert name == project["project"]["name"]
    assert {"onnx", "onnxruntime"} <= set(project["project"]["optional-dependencies"][extra])
