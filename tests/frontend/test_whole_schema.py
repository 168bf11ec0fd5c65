"""The whole-file schema, checked with the real client editors use (taplo)."""

import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
import vexa_convert_inner

from vexa_convert import schema, whole_schema

ROOT = Path(__file__).resolve().parents[2]
TAPLO = shutil.which("taplo", path=str(Path(sys.executable).parent)) or shutil.which("taplo")
needs_taplo = pytest.mark.skipif(TAPLO is None, reason="needs taplo (requirements-dev.txt)")

LOCATION = re.compile(r"┌─ .*:(\d+):(\d+)$")

# Files the module loads, although some look wrong: the schema must let them all pass.
ACCEPTED = {
    "empty": "",
    "published-limits-only": '[config]\noptimization_level = 4\ntarget_platform = ""\n',
    "type-bounds": "[config]\noptimization_level = 255\n[build]\nvexa_batch_size = -2147483648\n",
    "integer-and-special-floats": "[config]\nmean_values = [0, 1.5, nan, inf, -inf]\n",
    "unknown-keys-and-sections": '[biuld]\nx = 1\n[build]\nfoo = "bar"\n'
                                 '[load]\nmodel_type = "Onnx"\nextra = [1, "two"]\n',
    "tag-only": '[load]\nmodel_type = "Onnx"\n',
    "positional-load": 'load = ["Onnx", "m.onnx", ["x"], [[1, 3, 8, 8]]]\n',
    "positional-build-beyond-fields": 'build = [false, "data.txt", 1, true, 99, "extra"]\n',
    "inline-tables": 'config = { std_values = [255, 255, 255] }\n'
                     'load = { model_type = "Onnx", inputs = [] }\n',
    "empty-accuracy-analysis": "[accuracy_analysis]\n",
}

# (file, line taplo must flag); the module rejects each of them.
REJECTED = {
    "wrong-type": ('[build]\ndataset = "d.txt"\nvexa_batch_size = 1.5\n', 3),
    "optimization-level-300": ('[config]\ntarget_platform = "vx7100"\noptimization_level = 300\n', 3),
    "unknown-model-type": ('[load]\nmodel_type = "onnx"\n', 2),
    "do-quantization-integer": ("[build]\n\ndo_quantization = 1\n", 3),
    "batch-size-beyond-i32": ("[build]\nvexa_batch_size = 2147483648\n", 2),
    "negative-dimension": ('[load]\nmodel_type = "Onnx"\ninput_size_list = [[1, -3]]\n', 3),
    "integer-tag": ("[load]\nmodel_type = 0\n", 2),
    "missing-tag": ('\n[load]\nmodel = "m.onnx"\n', 2),
    "empty-positional-load": ("\nload = []\n", 2),
    "section-not-a-table": ("config = 5\n", 1),
    "list-not-an-array": ("[config]\nmean_values = 0\n", 2),
    "string-in-f32-list": ('[config]\nstd_values = [1, "2"]\n', 2),
    "positional-element": ("build = [1.5]\n", 1),
}


@pytest.fixture(scope="module")
def schema_uri(tmp_path_factory):
    path = tmp_path_factory.mktemp("schema") / whole_schema.FILE_NAME
    path.write_text(json.dumps(whole_schema.document()))
    return path.as_uri()


def taplo_lint(path, schema_uri=None):
    """taplo's exit code and the lines it flags."""
    command = [TAPLO, "lint", "--colors", "never", "--no-auto-config"]
    if schema_uri:
        command += ["--schema", schema_uri]
    result = subprocess.run([*command, str(path)], capture_output=True, text=True, timeout=60,
                            cwd=Path(path).parent)
    flagged = {int(m.group(1)) for m in map(LOCATION.search, result.stderr.splitlines()) if m}
    return result.returncode, flagged, result.stderr


def example_files():
    return sorted((ROOT / "tests" / "data").glob("*.toml")) + [ROOT / "examples" / "demo.toml"]


@needs_taplo
@pytest.mark.parametrize("path", example_files(), ids=lambda p: p.name)
def test_example_configurations_pass(path, schema_uri):
    code, flagged, output = taplo_lint(path, schema_uri)
    assert (code, flagged) == (0, set()), output


@needs_taplo
@pytest.mark.parametrize("content", ACCEPTED.values(), ids=ACCEPTED.keys())
def test_files_the_module_accepts_pass(tmp_path, schema_uri, content):
    path = tmp_path / "accepted.toml"
    path.write_text(content)
    vexa_convert_inner.rust_explain(str(path))
    code, flagged, output = taplo_lint(path, schema_uri)
    assert (code, flagged) == (0, set()), output


@needs_taplo
@pytest.mark.parametrize("content, line", REJECTED.values(), ids=REJECTED.keys())
def test_errors_the_module_rejects_are_flagged_at_their_line(tmp_path, schema_uri, content, line):
    path = tmp_path / "rejected.toml"
    path.write_text(content)
    with pytest.raises(RuntimeError):
        vexa_convert_inner.rust_explain(str(path))
    code, flagged, output = taplo_lint(path, schema_uri)
    assert code != 0
    assert min(flagged) == line, output


@needs_taplo
@pytest.mark.parametrize("uncomment", [False, True], ids=["as-written", "keys-uncommented"])
def test_template_with_its_directive_passes(cli, workdir, uncomment):
    result = cli("init", "--schema")
    assert result.returncode == 0, result.stderr
    config = workdir / "vexa.toml"
    text = config.read_text()
    assert text.startswith(f"#:schema ./{whole_schema.FILE_NAME}\n")
    if uncomment:
        text = re.sub(r"^# (\[accuracy_analysis\]|[A-Za-z0-9_]+ = .*)$", r"\1", text, flags=re.M)
        config.write_text(text)
    # No --schema: taplo follows the directive to the file written beside it.
    code, flagged, output = taplo_lint(config)
    assert (code, flagged) == (0, set()), output
    config.write_text(text.replace('model_type = "Onnx"', 'model_type = "onnx"'))
    code, flagged, output = taplo_lint(config)
    assert code != 0 and flagged, output


def test_whole_schema_holds_every_section_and_key(cli):
    result = cli("schema", "--whole")
    assert result.returncode == 0
    document = json.loads(result.stdout)
    assert document["$schema"] == "https://json-schema.org/draft/2020-12/schema"
    assert list(document["properties"]) == schema.sections()
    for section in schema.sections():
        assert set(document["properties"][section]["properties"]) == set(schema.known_keys(section))
    level = document["properties"]["config"]["properties"]["optimization_level"]
    # The module loads 4 and passes it on; only the type's range is an error.
    assert (level["minimum"], level["maximum"]) == (0, 255)
    assert level[whole_schema.PUBLISHED_LIMITS] == {"maximum": 3}


@pytest.mark.parametrize("args, code, stderr", [
    (["schema", "--whole", "config"], 2, "error: --whole takes no SECTION\n"),
    (["init", "-", "--schema"], 2, "error: --schema needs a file to write the template into\n"),
], ids=["whole-with-section", "schema-to-stdout"])
def test_editor_option_misuse(cli, args, code, stderr):
    result = cli(*args)
    assert (result.returncode, result.stderr) == (code, stderr)


def test_init_schema_refuses_to_overwrite_either_file(cli, workdir):
    (workdir / whole_schema.FILE_NAME).write_text("keep me")
    result = cli("init", "--schema")
    assert result.returncode == 1
    assert result.stderr == (f"error: {whole_schema.FILE_NAME} exists; "
                             "pass --force to overwrite it\n")
    assert not (workdir / "vexa.toml").exists()

    forced = cli("init", "--schema", "--force")
    assert forced.stdout == f"wrote vexa.toml\nwrote {whole_schema.FILE_NAME}\n"
    assert json.loads((workdir / whole_schema.FILE_NAME).read_text()) == whole_schema.document()
