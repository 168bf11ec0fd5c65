import re
import tomllib

import pytest
import vexa_convert_inner

import vexa_convert.schema as schema

KEY_LINE = re.compile(r"^# ([A-Za-z0-9_]+) = (.*)$")


@pytest.fixture
def template(cli, workdir):
    result = cli("init", "-")
    assert result.returncode == 0
    assert not (workdir / "vexa.toml").exists()
    return result.stdout


def explain_output(cli, name):
    result = cli("explain", name)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_template_loads_with_all_defaults(cli, write):
    result = cli("init")
    assert (result.returncode, result.stdout) == (0, "wrote vexa.toml\n")
    write("", name="empty.toml")
    assert explain_output(cli, "vexa.toml") == explain_output(cli, "empty.toml")


def sections_of(template):
    """The template's text under each section header, commented out or not."""
    parts = re.split(r"^(?:# )?\[([a-z_]+)\]$", template, flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


def test_template_names_every_key_with_its_description(template):
    blocks = sections_of(template)
    assert list(blocks) == schema.sections()
    # The variant tag is the one active line.
    assert re.search(r'^model_type = "Onnx"$', blocks["load"], re.M)
    assert [line for line in template.splitlines() if line and not line.startswith("#")] == [
        "[config]", "[load]", 'model_type = "Onnx"', "[build]", "[export]"]
    for section, block in blocks.items():
        lines = block.splitlines()
        for key, prop in schema.properties(section).items():
            index = next(i for i, line in enumerate(lines) if line.startswith(f"# {key} = "))
            paragraph = "\n".join(lines[:index]).rsplit("\n\n", 1)[-1]
            assert f"# {prop.get('description', '')}" in paragraph, (section, key)


def test_uncommented_template_states_the_defaults(template, tmp_path):
    """Every commented key line is valid as written, and carries the schema's default."""
    uncommented = re.sub(r"^# (\[accuracy_analysis\]|[A-Za-z0-9_]+ = .*)$", r"\1", template,
                         flags=re.M)
    path = tmp_path / "uncommented.toml"
    path.write_text(uncommented)
    vexa_convert_inner.rust_explain(str(path))  # the module accepts every example value
    document = tomllib.loads(uncommented)
    for section in schema.sections():
        for key, prop in schema.properties(section).items():
            if prop["default"] is not None:
                assert document[section][key] == prop["default"], (section, key)


def test_init_refuses_to_overwrite(cli, workdir):
    (workdir / "mine.toml").write_text("keep me")
    result = cli("init", "mine.toml")
    assert result.returncode == 1
    assert result.stderr == "error: mine.toml exists; pass --force to overwrite it\n"
    assert (workdir / "mine.toml").read_text() == "keep me"

    forced = cli("init", "--force", "mine.toml")
    assert forced.returncode == 0
    assert (workdir / "mine.toml").read_text() == cli("init", "-").stdout.replace(
        "check vexa.toml", "check mine.toml")


def test_init_into_missing_directory_fails(cli):
    result = cli("init", "no/such/dir.toml")
    assert result.returncode == 1
    assert result.stderr.startswith("error: cannot write no/such/dir.toml: ")


@pytest.mark.parametrize("args", [["sub"], ["--force", "sub"]], ids=["plain", "force"])
def test_init_on_a_directory_says_so(cli, workdir, args):
    (workdir / "sub").mkdir()
    result = cli("init", *args)
    assert (result.returncode, result.stderr) == (1, "error: sub is a directory; name a file to write\n")


def test_template_headings_name_sections_and_keys_keep_declaration_order(template):
    headings = re.findall(r"^# --- (.*?) -+$", template, flags=re.M)
    assert headings == [f"[{section}]" for section in schema.sections()]
    blocks = sections_of(template)
    for section in schema.sections():
        keys = re.findall(r"^# ([A-Za-z0-9_]+) = ", blocks[section], flags=re.M)
        assert keys == schema.declared_keys(section)
    # The declaration puts the model first, which byte order would not.
    assert schema.declared_keys("load")[0] == "model"
    assert sorted(schema.declared_keys("load")) == sorted(schema.properties("load"))
