import json
import re

import pytest

# Every case starts from a configuration whose files exist (model.onnx, data.txt,
# sample.npy) and adds one mistake; the table holds where `check` must point
# (line:column) and what it must say there.
BASE = {
    "config": 'target_platform = "vx7100"\nmean_values = [0, 0, 0]\nstd_values = [1, 1, 1]\n',
    "load": 'model_type = "Onnx"\nmodel = "model.onnx"\ninputs = ["x"]\ninput_size_list = [[1, 3, 8, 8]]\n',
    "build": 'dataset = "data.txt"\n',
    "accuracy_analysis": 'inputs = ["sample.npy"]\n',
    "export": 'export_path = "out.vexa"\n',
}

WARNINGS = [
    ("unknown-section", "21:1", {"biuld": "x = 1\n"},
     "biuld: unknown section is ignored; did you mean 'build'?"),
    ("unknown-section-far", "21:1", {"extras": "x = 1\n"}, "extras: unknown section is ignored"),
    ("key-case", "5:1", {"config": "quant_img_rgb2bgr = true\n"},
     "config.quant_img_rgb2bgr: unknown key is ignored; did you mean 'quant_img_RGB2BGR'?"),
    ("key-typo", "14:1", {"build": 'datset = "data.txt"\n'},
     "build.datset: unknown key is ignored; did you mean 'dataset'?"),
    ("key-other-section", "11:1", {"load": 'output_dir = "snap"\n'},
     "load.output_dir: unknown key is ignored; it belongs in [accuracy_analysis]"),
    ("above-maximum", "5:1", {"config": "optimization_level = 7\n"},
     "config.optimization_level: 7 is above the maximum 3"),
    ("empty-platform", "2:1", {"config": 'target_platform = ""\n'},
     "config.target_platform: must have at least 1 character(s)"),
    ("not-listed", "5:1", {"config": 'quantized_algorithm = "kl"\n'},
     "config.quantized_algorithm: 'kl' is not one of normal, mmse"),
    ("listed-other-case", "5:1", {"config": 'float_dtype = "Float32"\n'},
     "config.float_dtype: 'Float32' is not one of float16, float32, bfloat16; did you mean 'float32'?"),
    ("missing-model", "8:1", {"load": 'model = "gone.onnx"\n'},
     "load.model: model 'gone.onnx' does not exist (relative to {cwd})"),
    ("missing-dataset", "13:1", {"build": 'dataset = "gone.txt"\n'},
     "build.dataset: dataset 'gone.txt' does not exist (relative to {cwd})"),
    ("missing-initial-values", "11:1", {"load": 'input_initial_val_file = "init.npz"\n'},
     "load.input_initial_val_file: file 'init.npz' does not exist (relative to {cwd})"),
    ("missing-analysis-input", "16:1", {"accuracy_analysis": 'inputs = ["sample.npy", "gone.npy"]\n'},
     "accuracy_analysis.inputs[1]: file 'gone.npy' does not exist (relative to {cwd})"),
    ("directory-as-file", "13:1", {"build": 'dataset = "subdir"\n'},
     "build.dataset: dataset 'subdir' is not a file (relative to {cwd})"),
    ("missing-export-directory", "19:1", {"export": 'export_path = "nodir/out.vexa"\n'},
     "export.export_path: directory '{cwd}/nodir' does not exist"),
    ("shapes-vs-inputs", "10:1", {"load": 'input_size_list = [[1, 3, 8, 8], [1, 4]]\n'},
     "load.input_size_list: has 2 shape(s) for 1 input(s)"),
    ("mean-vs-std", "4:1", {"config": "std_values = [255]\n"},
     "config.std_values: has 1 value(s), mean_values has 3"),
]


def compose(changes):
    """BASE with each change's keys replacing or extending its section."""
    sections = dict(BASE)
    for section, text in changes.items():
        lines = {line.split("=")[0].strip(): line for line in sections.get(section, "").splitlines()}
        lines.update({line.split("=")[0].strip(): line for line in text.splitlines()})
        sections[section] = "\n".join(lines.values()) + "\n"
    return "".join(f"[{name}]\n{body}\n" for name, body in sections.items())


@pytest.fixture
def project(workdir):
    for name in ("model.onnx", "data.txt", "sample.npy"):
        (workdir / name).write_text("")
    (workdir / "subdir").mkdir()
    return workdir


@pytest.mark.parametrize("position, changes, expected", [case[1:] for case in WARNINGS],
                         ids=[case[0] for case in WARNINGS])
def test_each_warning(cli, write, project, position, changes, expected):
    write(compose(changes))
    result = cli("check", "vexa.toml")
    assert result.stdout.splitlines() == [
        f"vexa.toml:{position}: warning: " + expected.format(cwd=project),
        "vexa.toml: valid, 1 warning(s)",
    ]
    assert (result.returncode, result.stderr) == (3, "")


# Every limit the schema publishes, at the limit, just inside and just outside.
# A value outside a limit that the key's type already excludes is the loader's
# error, not a warning.
class Rejected(str):
    """The last line of the loader's error."""


LIMITS = [
    ("config", "optimization_level", "minimum", "at", "0", None),
    ("config", "optimization_level", "minimum", "inside", "1", None),
    ("config", "optimization_level", "minimum", "outside", "-1",
     Rejected("invalid value: integer `-1`, expected u8")),
    ("config", "optimization_level", "maximum", "at", "3", None),
    ("config", "optimization_level", "maximum", "inside", "2", None),
    ("config", "optimization_level", "maximum", "outside", "4",
     "config.optimization_level: 4 is above the maximum 3"),
    ("config", "target_platform", "minLength", "at", '"v"', None),
    ("config", "target_platform", "minLength", "inside", '"vx"', None),
    ("config", "target_platform", "minLength", "outside", '""',
     "config.target_platform: must have at least 1 character(s)"),
    ("load", "input_size_list", "minimum", "at", "[[0]]", None),
    ("load", "input_size_list", "minimum", "inside", "[[1]]", None),
    ("load", "input_size_list", "minimum", "outside", "[[-1]]",
     Rejected("invalid value: integer `-1`, expected usize")),
]


@pytest.mark.parametrize("section, key, value, expected", [c[:2] + c[4:] for c in LIMITS],
                         ids=[f"{c[1]}-{c[3]}-{c[2]}" for c in LIMITS])
def test_limits(cli, write, project, section, key, value, expected):
    write(compose({section: f"{key} = {value}\n"}))
    result = cli("check", "vexa.toml")
    if isinstance(expected, Rejected):
        assert (result.returncode, result.stdout) == (1, "")
        assert result.stderr.splitlines()[-1] == expected
    elif expected is None:
        assert (result.returncode, result.stdout, result.stderr) == (
            0, "vexa.toml: valid, no warnings\n", "")
    else:
        warning, summary = result.stdout.splitlines()
        assert re.fullmatch(r"vexa\.toml:\d+:\d+: warning: " + re.escape(expected), warning)
        assert summary == "vexa.toml: valid, 1 warning(s)"
        assert (result.returncode, result.stderr) == (3, "")


LIMIT_NAMES = {"minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum", "minLength",
               "maxLength", "minItems", "maxItems"}


def published_limits(node):
    """The limit names anywhere inside one property's document, items included."""
    found = set()
    if isinstance(node, dict):
        for name, value in node.items():
            found |= {name} if name in LIMIT_NAMES else published_limits(value)
    return found


def test_limit_table_covers_every_published_limit():
    import vexa_convert.schema

    published = {(section, key, limit)
                 for section, document in vexa_convert.schema.documents().items()
                 for key, prop in document.get("properties", {}).items()
                 for limit in published_limits(prop)}
    covered = {}
    for section, key, limit, position, _, _ in LIMITS:
        covered.setdefault((section, key, limit), set()).add(position)
    assert set(covered) == published
    assert all(positions == {"at", "inside", "outside"} for positions in covered.values())


@pytest.mark.parametrize("text", [
    compose({}),
    # An open-ended list ("...") accepts any platform.
    compose({"config": 'target_platform = "vx9999"'}),
    # The positional form has no key names to check.
    'build = [false]\nload = ["Onnx", "model.onnx"]\n',
], ids=["complete", "open-list", "positional"])
def test_clean_configuration(cli, write, project, text):
    write(text)
    result = cli("check", "vexa.toml")
    assert (result.returncode, result.stdout, result.stderr) == (0, "vexa.toml: valid, no warnings\n", "")


def test_warnings_are_counted(cli, write, project):
    write(compose({"config": "optimization_level = 9\nquantized_method = \"row\"\n", "bilud": ""}))
    result = cli("check", "vexa.toml")
    assert result.returncode == 3
    assert result.stdout.splitlines()[-1] == "vexa.toml: valid, 3 warning(s)"


def test_default_model_is_checked(cli, write, workdir):
    write("")
    result = cli("check", "vexa.toml")
    assert result.returncode == 3
    assert result.stdout.startswith(
        "vexa.toml:1:1: warning: load.model: default model 'model.onnx' does not exist")


def test_invalid_configuration_gives_no_warnings(cli, write, project):
    write('[config]\nquant_img_rgb2bgr = true\noptimization_level = "high"\n')
    result = cli("check", "vexa.toml")
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr.startswith("error: TOML parse error at line 3, column 22\n"
                                    " --> vexa.toml:3:22\n")
    assert result.stderr.endswith('invalid type: string "high", expected u8\n')


def test_toml_1_1_syntax_is_reported_as_unchecked(cli, write, project):
    # Multi-line inline tables are TOML 1.1: the module reads them, tomllib does not.
    write('config = {\n  optimization_level = 9,\n}\n')
    result = cli("check", "vexa.toml")
    assert result.returncode == 3
    # tomllib stops at the first line of the table.
    assert result.stdout.startswith(
        "vexa.toml:1:11: warning: not checked further: Python's TOML 1.0 reader rejects it (")


def test_byte_order_mark_is_read_as_the_module_reads_it(cli, workdir, project):
    (workdir / "vexa.toml").write_bytes(b"\xef\xbb\xbf" + compose({}).encode())
    result = cli("check", "vexa.toml")
    assert (result.returncode, result.stdout, result.stderr) == (0, "vexa.toml: valid, no warnings\n", "")


# Where a finding points in files written in the forms TOML allows.
POSITIONS = [
    ("indented-key", '[config]\n  optimization_level = 9\n', "2:3"),
    ("dotted-key", 'config.optimization_level = 9\n', "1:1"),
    ("quoted-key", '[config]\n"optimization_level" = 9\n', "2:1"),
    ("quoted-header", '[ "config" ]\noptimization_level = 9\n', "2:1"),
    ("inline-table", '# settings\nconfig = { optimization_level = 9 }\n', "2:1"),
    ("after-multiline-string",
     '[config]\ncustom_string = """\n[config]\noptimization_level = 1\n"""\noptimization_level = 9\n',
     "6:1"),
]


@pytest.mark.parametrize("text, position", [case[1:] for case in POSITIONS],
                         ids=[case[0] for case in POSITIONS])
def test_warning_points_at_the_key(cli, write, project, text, position):
    write(text + '[load]\nmodel_type = "Onnx"\nmodel = "model.onnx"\n')
    result = cli("check", "vexa.toml")
    assert result.stdout.splitlines()[0] == (
        f"vexa.toml:{position}: warning: config.optimization_level: 9 is above the maximum 3")


@pytest.fixture
def three_files(write, project):
    """A clean file, one with a warning, one the module rejects."""
    write(compose({}), name="clean.toml")
    write(compose({"config": "optimization_level = 9\n"}), name="warned.toml")
    write('[build]\ndo_quantization = "yes"\n', name="invalid.toml")


@pytest.mark.parametrize("files, status", [
    (["clean.toml"], 0),
    (["clean.toml", "warned.toml"], 3),
    (["warned.toml", "clean.toml"], 3),
    (["invalid.toml", "warned.toml"], 1),
    (["warned.toml", "invalid.toml", "clean.toml"], 1),
], ids=lambda value: "+".join(value) if isinstance(value, list) else str(value))
def test_several_files_exit_with_the_worst_status(cli, three_files, files, status):
    for output in ("text", "json"):
        assert cli("check", "--format", output, *files).returncode == status


def test_several_files_in_text(cli, three_files):
    result = cli("check", "warned.toml", "invalid.toml", "clean.toml")
    assert result.stdout.splitlines() == [
        "warned.toml:5:1: warning: config.optimization_level: 9 is above the maximum 3",
        "warned.toml: valid, 1 warning(s)",
        "clean.toml: valid, no warnings",
    ]
    assert result.stderr.startswith("error: TOML parse error at line 2, column 19\n"
                                    " --> invalid.toml:2:19\n")


def test_json_lists_every_finding(cli, three_files):
    result = cli("check", "--format", "json", "clean.toml", "warned.toml", "invalid.toml",
                 "missing.toml")
    assert result.stderr == ""
    findings = json.loads(result.stdout)
    message = findings[1].pop("message")
    assert message.startswith("TOML parse error at line 2, column 19\n")
    assert findings == [
        {"path": "warned.toml", "line": 5, "column": 1, "severity": "warning",
         "code": "out-of-range", "message": "config.optimization_level: 9 is above the maximum 3"},
        {"path": "invalid.toml", "line": 2, "column": 19, "severity": "error",
         "code": "invalid-configuration"},
        {"path": "missing.toml", "line": None, "column": None, "severity": "error",
         "code": "unreadable-file", "message": "No such file or directory (os error 2)"},
    ]


def test_json_of_a_clean_file_is_an_empty_list(cli, write, project):
    write(compose({}))
    result = cli("check", "--format", "json", "vexa.toml")
    assert (result.returncode, json.loads(result.stdout), result.stderr) == (0, [], "")
