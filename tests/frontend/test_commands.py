import importlib.util
import json
import re
import subprocess
import sys

import pytest
import vexa_convert_inner

BAD_FILES = {
    "out-of-range": "[config]\ntarget_platform = \"vx7100\"\noptimization_level = 300\n",
    "syntax": "[build]\ndo_quantization = \n",
    "bad-tag": "[load]\nmodel_type = \"onnx\"\n",
    "not-utf8": b"\xff\xfe[config]\n",
}


def module_error(path):
    with pytest.raises(RuntimeError) as raised:
        vexa_convert_inner.rust_explain(str(path))
    return str(raised.value)


def named(path, text):
    """The module's text as the front end shows it: a located error gets an arrow line
    before its frame, any other is prefixed with the path."""
    first, _, frame = text.rstrip("\n").partition("\n")
    where = re.fullmatch(r"TOML parse error at line (\d+), column (\d+)", first)
    if where is None:
        return f"error: {path}: {text.rstrip()}\n"
    return f"error: {first}\n --> {path}:{where[1]}:{where[2]}\n{frame}\n"


@pytest.mark.parametrize("command", ["convert", "explain", "check"])
@pytest.mark.parametrize("content", list(BAD_FILES.values()) + [None],
                         ids=list(BAD_FILES) + ["missing-file"])
def test_module_error_names_the_file(cli, workdir, fake_toolkit, command, content):
    path = workdir / "bad.toml"
    if isinstance(content, bytes):
        path.write_bytes(content)
    elif content is not None:
        path.write_text(content)
    text = module_error(path)

    result = cli(command, "bad.toml", toolkit=fake_toolkit)

    assert result.returncode == 1
    assert result.stdout == ""
    # One "error: " prefix, the module's own line breaks, exactly one final newline.
    assert result.stderr == named("bad.toml", text)


def test_located_error_keeps_its_frame(cli, write):
    write("[config]\ntarget_platform = \"vx7100\"\noptimization_level = 300\n")
    result = cli("explain", "vexa.toml")
    assert result.stderr.splitlines() == [
        "error: TOML parse error at line 3, column 22",
        " --> vexa.toml:3:22",
        "  |",
        "3 | optimization_level = 300",
        "  |                      ^^^",
        "invalid value: integer `300`, expected u8",
    ]


@pytest.mark.parametrize("failing, expected", [
    (None, None),
    ("build:7", "error: vexa.toml: RuntimeError: vexa.build failed with code 7\n"),
    ("export_vexa:-2", "error: vexa.toml: RuntimeError: vexa.export_vexa failed with code -2\n"),
], ids=["success", "stage-code", "negative-code"])
def test_convert_exit_codes(cli, write, workdir, fake_toolkit, failing, expected):
    write('[load]\nmodel_type = "Onnx"\n[export]\nexport_path = "out.vexa"\n')
    (workdir / "model.onnx").write_text("")
    result = cli("convert", "--quiet", "vexa.toml", toolkit=fake_toolkit,
                 env_extra={"FAKE_VEXA_FAIL": failing or ""})
    assert result.returncode == (0 if failing is None else 1)
    assert result.stderr == (expected or "")
    assert (workdir / "out.vexa").exists() == (failing != "build:7")


def test_explain_prints_the_summary_on_stdout(cli, write):
    write("[build]\ndo_quantization = false\n")
    result = cli("explain", "vexa.toml")
    assert result.returncode == 0
    assert "[Configuration Summary]" in result.stdout
    assert "do_quantization" in result.stdout
    assert result.stderr == ""


def test_no_top_level_vexa_is_installed():
    # The bundled toolkit must only ever be reached through the fallback.
    probe = subprocess.run([sys.executable, "-I", "-c",
                            "import importlib.util; print(importlib.util.find_spec('vexa'))"],
                           capture_output=True, text=True, cwd="/")
    assert probe.stdout.strip() == "None"


@pytest.mark.skipif(importlib.util.find_spec("onnx") is None, reason="needs onnx")
def test_convert_falls_back_to_the_bundled_toolkit(cli, write, bundled_toolkit):
    write('[load]\nmodel_type = "Onnx"\nmodel = "absent.onnx"\n')
    result = cli("convert", "vexa.toml")
    lines = result.stderr.splitlines()
    assert lines[0].startswith("vexa.toml:3:1: warning: load.model: model 'absent.onnx' does not exist")
    assert lines[1] == ("vexa-convert: no 'vexa' package installed; "
                        f"using the reference toolkit in {bundled_toolkit}")
    # The reference toolkit itself reports the missing model and its code.
    assert any(line.startswith("vexa: load_onnx:") for line in lines)
    assert lines[-1].startswith("error: vexa.toml: RuntimeError: vexa.load_onnx failed with code ")
    assert result.returncode == 1


def test_installed_toolkit_is_preferred(cli, write, fake_toolkit):
    write('[load]\nmodel_type = "Onnx"\n')
    result = cli("convert", "vexa.toml", toolkit=fake_toolkit)
    assert result.returncode == 0
    assert "reference toolkit" not in result.stderr


SECTION_KEYS = {
    "config": ("ConfigConfig", [
        "compress_weight", "custom_string", "float_dtype", "inputs_yuv_fmt", "mean_values",
        "optimization_level", "quant_img_RGB2BGR", "quantized_algorithm", "quantized_dtype",
        "quantized_method", "remove_weight", "single_core_mode", "std_values", "target_platform"]),
    "load": ("OnnxLoadConfig", [
        "input_initial_val_file", "input_size_list", "inputs", "model", "outputs"]),
    "build": ("BuildConfig", ["auto_hybrid", "dataset", "do_quantization", "vexa_batch_size"]),
    "accuracy_analysis": ("AccuracyAnalysisConfig", ["device_id", "inputs", "output_dir", "target"]),
    "export": ("ExportConfig", ["export_path"]),
}


def test_schema_prints_every_document(cli):
    result = cli("schema")
    assert result.returncode == 0
    documents = json.loads(result.stdout)
    assert list(documents) == list(SECTION_KEYS)
    for section, (title, keys) in SECTION_KEYS.items():
        assert documents[section]["title"] == title
        assert documents[section]["$schema"] == "https://json-schema.org/draft/2020-12/schema"
        assert list(documents[section]["properties"]) == keys
    assert documents["config"]["properties"]["optimization_level"] == {
        "default": 3, "description": "Optimization level [0, 1, 2, 3]", "format": "uint8",
        "maximum": 3, "minimum": 0, "type": "integer"}
    assert documents["load"]["properties"]["model"]["default"] == "model.onnx"
    assert documents["export"]["properties"]["export_path"] == {"default": None,
                                                               "type": ["string", "null"]}


@pytest.mark.parametrize("section, title", [("config", "ConfigConfig"), ("load", "OnnxLoadConfig"),
                                            ("export", "ExportConfig")])
def test_schema_prints_one_section(cli, section, title):
    result = cli("schema", section)
    assert result.returncode == 0
    assert json.loads(result.stdout)["title"] == title


@pytest.mark.parametrize("args, code, stream, text", [
    (["--version"], 0, "stdout", "vexa-convert "),
    (["check", "--help"], 0, "stdout", "3    every file is valid, but there are warnings"),
    ([], 2, "stderr", "usage:"),
    (["frobnicate"], 2, "stderr", "invalid choice"),
    (["schema", "nosuch"], 2, "stderr", "error: unknown section 'nosuch'"),
], ids=["version", "help-epilog", "no-command", "bad-command", "bad-section"])
def test_command_line_usage(cli, args, code, stream, text):
    result = cli(*args)
    assert result.returncode == code
    assert text in getattr(result, stream)


def test_version(cli):
    import tomllib
    from pathlib import Path

    project = tomllib.loads((Path(__file__).resolve().parents[2] / "pyproject.toml").read_text())
    for flag in ("-V", "--version"):
        result = cli(flag)
        assert (result.returncode, result.stdout) == (0, f"vexa-convert {project['project']['version']}\n")


@pytest.mark.parametrize("command, codes", [
    ("convert", [0, 1, 2, 3, 130, 141]),
    ("explain", [0, 1, 2, 130, 141]),
    ("check", [0, 1, 2, 3, 130, 141]),
    ("init", [0, 1, 2, 130, 141]),
    ("schema", [0, 2, 130, 141]),
], ids=lambda value: value if isinstance(value, str) else None)
def test_each_command_lists_its_own_exit_codes(cli, command, codes):
    help_text = cli(command, "--help").stdout
    listed = help_text.split("exit codes:\n", 1)[1]
    assert [int(line.split()[0]) for line in listed.splitlines() if line.strip()] == codes


def test_start_up_does_not_read_package_metadata():
    result = subprocess.run(
        [sys.executable, "-X", "importtime", "-m", "vexa_convert", "--help"],
        capture_output=True, text=True, timeout=60)
    assert result.returncode == 0
    assert "importlib.metadata" not in result.stderr
