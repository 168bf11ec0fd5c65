"""rust_explain: the summary bytes written to fd 1, and its output faults."""

import re
import subprocess
from pathlib import Path

import pytest

from vexa_convert_inner import rust_explain

from fresh_interpreter import run_python

DATA = Path(__file__).resolve().parent / "data"

SUMMARY_EXAMPLE_CONFIG = (DATA / "summary_example.toml").read_text()


def explain_output(path):
    """Bytes that rust_explain writes to fd 1, from a fresh interpreter."""
    result = run_python(
        f"""
        from vexa_convert_inner import rust_explain
        print("<python stdout>", flush=True)
        rust_explain({path!r})
        """
    )
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.startswith(b"<python stdout>\n")
    return result.stdout[len(b"<python stdout>\n"):].decode()


def titles(output):
    return re.findall(r"^\[(\w+)\]$", output, flags=re.M)


def rows(output, section):
    """The Key/Value/Default/Set cells of one section's table."""
    table = output.split(f"[{section}]\n", 1)[1].split("\n\n", 1)[0]
    return {cells[0].strip(): [c.rstrip() for c in cells[1:4]]
            for cells in (line.strip("║").split("│") for line in table.splitlines() if line.startswith("║"))
            if cells[0].strip() != "Key"}


def test_worked_example_byte_for_byte(write_config):
    expected = (DATA / "summary_example.txt").read_text()
    assert explain_output(write_config(SUMMARY_EXAMPLE_CONFIG)) == expected


def test_in_process_output_goes_to_fd_1(write_config, capfd):
    path = write_config(SUMMARY_EXAMPLE_CONFIG)
    assert rust_explain(path) is None
    out = capfd.readouterr().out
    assert out == (DATA / "summary_example.txt").read_text()
    assert rust_explain(path=path) is None
    assert capfd.readouterr().out == out  # nothing kept between calls


EXPORT_TABLE = """\
[export]
╔═══════════╤════════╤═══════╤════════════╤═══════════╗
║Key        │Value   │Default│Set by User?│Description║
╟───────────┼────────┼───────┼────────────┼───────────╢
║export_path│net.vexa│null   │Yes         │           ║
╚═══════════╧════════╧═══════╧════════════╧═══════════╝

"""


def test_output_frame_and_export_table(write_config):
    output = explain_output(write_config('[export]\nexport_path = "net.vexa"\n'))
    assert output.startswith("\n[Configuration Summary]\n\n[config]\n")
    assert output.endswith(EXPORT_TABLE)


@pytest.mark.parametrize("text, expected_titles", [
    pytest.param("", ["config", "load", "build", "export"], id="empty-file"),
    pytest.param("[export]\n[accuracy_analysis]\ninputs = ['a.npy']\n[build]\n[config]\n",
                 ["config", "load", "build", "accuracy_analysis", "export"], id="file-order-ignored"),
    pytest.param("[accuracy_analysis]\n", ["config", "load", "build", "accuracy_analysis", "export"],
                 id="empty-accuracy-section"),
])
def test_sections_print_in_stage_order(write_config, text, expected_titles):
    assert titles(explain_output(write_config(text))) == expected_titles


def test_empty_accuracy_inputs_show_as_empty_list(write_config):
    output = explain_output(write_config("[accuracy_analysis]\ninputs = []\n"))
    assert rows(output, "accuracy_analysis")["inputs"] == ["[]", "[]", "No"]


def test_values_keys_and_flags(write_config):
    output = explain_output(write_config("""\
        [config]
        optimization_level = 3
        float_dtype = "float16"
        quant_img_RGB2BGR = true
        quant_img_rgb2bgr = false
        mean_values = [0, 0, 0]
        [load]
        model_type = "Onnx"
        inputs = ["images"]
        input_size_list = [[1, 3, 224, 224]]
    """))
    config = rows(output, "config")
    assert list(config)[6:9] == ["quant_img_RGB2BGR", "quantized_algorithm", "quantized_dtype"]
    assert config["optimization_level"] == ["3", "3", "No"]  # set to its default: not a change
    assert config["float_dtype"] == ["float16", "float16", "No"]
    assert config["quant_img_RGB2BGR"] == ["true", "false", "Yes"]
    assert config["mean_values"] == ["[0.0,0.0,0.0]", "null", "Yes"]
    load = rows(output, "load")
    assert list(load) == ["input_initial_val_file", "input_size_list", "inputs", "model", "outputs"]
    assert load["inputs"] == ['["images"]', "null", "Yes"]
    assert load["input_size_list"] == ["[[1,3,224,224]]", "null", "Yes"]
    assert "model_type" not in output


@pytest.mark.parametrize("toml_value, shown", [
    ("0.5", "0.5"),
    ("255", "255.0"),
    ("-0.0", "-0.0"),
    ("0.1", "0.10000000149011612"),
    ("123.675", "123.67500305175781"),
    ("65536.0", "65536.0"),
    ("1e16", "1.0000000272564224e+16"),
    ("9.5367431640625e-07", "9.5367431640625e-7"),
    ("0.00001", "9.999999747378752e-6"),
    ("0.000030517578125", "0.000030517578125"),
    ("1e300", "null"),
    ("-inf", "null"),
    ("nan", "null"),
], ids=lambda v: v if isinstance(v, str) else None)
def test_float_notation(write_config, toml_value, shown):
    output = explain_output(write_config(f"[config]\nstd_values = [{toml_value}]\n"))
    assert rows(output, "config")["std_values"][0] == f"[{shown}]"


def test_multi_line_and_non_ascii_cells(write_config):
    output = explain_output(write_config('[config]\ncustom_string = "first\\r\\nsecond line"\n'
                                         '[export]\nexport_path = "modèle_ü.vexa"\n'))
    config_table = output.split("[config]\n")[1].split("\n\n")[0].splitlines()
    index = next(i for i, line in enumerate(config_table) if line.startswith("║custom_string"))
    first, second = config_table[index], config_table[index + 1]
    assert first.split("│")[1].rstrip() == "first"
    assert second.split("│")[0] == "║" + " " * len("quantized_algorithm")
    assert second.split("│")[1].rstrip() == "second line"
    assert all(cell.strip() == "" for cell in second.strip("║").split("│")[2:])
    assert len({len(line) for line in config_table}) == 1  # every line as wide, in characters
    export_lines = output.split("[export]\n")[1].splitlines()[:5]
    assert export_lines[0] == "╔═══════════╤═════════════╤═══════╤════════════╤═══════════╗"
    assert export_lines[3] == "║export_path│modèle_ü.vexa│null   │Yes         │           ║"


# Whatever a configuration's strings hold, the summary carries no character a
# terminal acts on: C0 controls (line feeds only between lines), DEL and C1.
TERMINAL_CONTROLS = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f]")


@pytest.mark.parametrize("toml_string, shown", [
    pytest.param(r'"clear \u001b[2J"', r"clear \u001b[2J", id="ESC"),
    pytest.param(r'"\u001b]52;c;aGk=\u0007"', r"\u001b]52;c;aGk=\u0007", id="OSC-52-clipboard"),
    pytest.param(r'"del \u007f"', r"del \u007f", id="DEL"),
    pytest.param(r'"csi \u009b31m"', r"csi \u009b31m", id="C1-CSI"),
    pytest.param(r'"tab\there"', r"tab\there", id="tab"),
    pytest.param(r'"lone\rCR"', r"lone\rCR", id="lone-CR"),
    pytest.param(r'"nbsp\u00a0é ═"', "nbsp\u00a0é ═", id="non-ASCII-untouched"),
])
def test_control_characters_are_escaped(write_config, toml_string, shown):
    output = explain_output(write_config(
        f"[config]\ncustom_string = {toml_string}\n"
        f"[load]\nmodel_type = 'Onnx'\ninputs = [{toml_string}]\n"))
    assert not TERMINAL_CONTROLS.search(output)
    assert rows(output, "config")["custom_string"][0] == shown
    assert rows(output, "load")["inputs"][0] == f'["{shown}"]'
    config_table = output.split("[config]\n")[1].split("\n\n")[0].splitlines()
    assert len({len(line) for line in config_table}) == 1  # widths count the escaped text


@pytest.mark.parametrize("path_kind", ["missing", "invalid"])
def test_failures_print_nothing(write_config, tmp_path, path_kind):
    path = str(tmp_path / "absent.toml") if path_kind == "missing" else write_config("[load]\n")
    result = run_python(f"""
        from vexa_convert_inner import rust_explain
        try:
            rust_explain({path!r})
        except RuntimeError as error:
            import sys
            print(error, file=sys.stderr, end="")
    """)
    assert result.stdout == b""
    assert result.stderr.decode() in ("No such file or directory (os error 2)",
                                      "TOML parse error at line 1, column 1\n  |\n1 | [load]\n  | ^^^^^^\n"
                                      "missing field `model_type`\n")


FAULT_SCRIPT = """
import os, sys
from vexa_convert_inner import rust_explain
mode = sys.argv[1]
if mode == "broken-pipe":
    read_end, write_end = os.pipe()
    os.dup2(write_end, 1)
    os.close(read_end)
elif mode == "closed":
    os.close(1)
elif mode == "full":
    os.dup2(os.open("/dev/full", os.O_WRONLY), 1)
elif mode == "read-only":
    os.dup2(os.open("/dev/null", os.O_RDONLY), 1)
try:
    result = rust_explain(sys.argv[2])
except Exception as error:
    print("Exception", type(error).__name__, error, file=sys.stderr)
except BaseException as error:
    print("BaseException", type(error).__name__, error, file=sys.stderr)
else:
    print("returned", result, file=sys.stderr)
"""


@pytest.mark.parametrize("mode, expected", [
    ("broken-pipe", "BaseException PanicException failed printing to stdout: Broken pipe (os error 32)"),
    ("full", "BaseException PanicException failed printing to stdout: No space left on device (os error 28)"),
    ("read-only", "BaseException PanicException failed printing to stdout: Bad file descriptor (os error 9)"),
    ("closed", "returned None"),
])
def test_output_faults(write_config, mode, expected):
    import sys
    result = subprocess.run([sys.executable, "-c", FAULT_SCRIPT, mode, write_config(SUMMARY_EXAMPLE_CONFIG)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    assert result.returncode == 0
    assert result.stderr.decode().splitlines()[-1] == expected
    if mode != "closed":  # the report names the failure before the exception is raised
        assert "failed printing to stdout" in result.stderr.decode().splitlines()[-2]
