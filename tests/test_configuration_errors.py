"""Invalid configuration files: the exact RuntimeError texts.

Unreadable files are covered with the module surface.

Loading happens before anything else in both entry functions, so
`rust_explain` is used: it needs no toolkit and prints nothing on failure.
"""

import pytest

import vexa_convert_inner


def frame(line, column, text, carets, message):
    gutter = " " * (len(str(line)) + 1)
    return (
        f"TOML parse error at line {line}, column {column}\n"
        f"{gutter}|\n"
        f"{line} | {text}\n"
        f"{gutter}|{' ' * column}{'^' * carets}\n"
        f"{message}\n"
    )


INVALID_FILES = [
    pytest.param(
        b'[config]\ntarget_platform = "vx7100"\noptimization_level = 300\n',
        "TOML parse error at line 3, column 22\n"
        "  |\n"
        "3 | optimization_level = 300\n"
        "  |                      ^^^\n"
        "invalid value: integer `300`, expected u8\n",
        id="worked-example",
    ),
    pytest.param(
        b"\n" * 11 + b"x = = 1\n",
        frame(12, 5, "x = = 1", 1, "Error while parsing value: could not determine value type"),
        id="syntax-error-line-12-wide-gutter",
    ),
    pytest.param(
        b"a = 1\nb = [\n",
        3,
        id="syntax-error-line-3-narrow-gutter",
    ),
    pytest.param(
        b'[build]\ndataset = "a"\ndataset = "b"\n',
        frame(3, 11, 'dataset = "b"', 1,
              "Error while parsing key-value pair: cannot redefine existing string 'dataset'"),
        id="key-defined-twice",
    ),
    pytest.param(
        '[config]\ncustom_string = "é"\n[config]\n'.encode(),
        3,
        id="table-defined-twice",
    ),
    pytest.param(
        'config = { custom_string = "éé", optimization_level = "ü" }\n'.encode(),
        frame(1, 55, 'config = { custom_string = "éé", optimization_level = "ü" }', 4,
              'invalid type: string "ü", expected u8'),
        id="non-ascii-line-columns-in-characters-carets-in-bytes",
    ),
    pytest.param(
        b"[config]\r\noptimization_level = -1\r\n",
        frame(2, 22, "optimization_level = -1\r", 2, "invalid value: integer `-1`, expected u8"),
        id="carriage-return-stays-in-quoted-line",
    ),
    pytest.param(
        b'[load]\nmodel = "m.onnx"\n',
        frame(1, 1, "[load]", 6, "missing field `model_type`"),
        id="load-without-tag",
    ),
    pytest.param(
        b'[load]\nmodel_type = "onnx"\n',
        frame(2, 14, 'model_type = "onnx"', 6, "unknown variant `onnx`, expected `Onnx`"),
        id="tag-lower-case",
    ),
    pytest.param(
        b'[load]\nmodel = 1\nmodel_type = "ONNX"\n',
        frame(3, 14, 'model_type = "ONNX"', 6, "unknown variant `ONNX`, expected `Onnx`"),
        id="tag-checked-before-earlier-entries",
    ),
    pytest.param(
        b"[load]\nmodel_type = 1\n",
        frame(2, 14, "model_type = 1", 1,
              "invalid type: integer `1`, expected variant identifier"),
        id="tag-not-a-string",
    ),
    pytest.param(
        b"[build]\nvexa_batch_size = 1.5\n",
        frame(2, 19, "vexa_batch_size = 1.5", 3, "invalid type: floating point `1.5`, expected i32"),
        id="batch-size-float",
    ),
    pytest.param(
        b"[build]\nvexa_batch_size = 2147483648\n",
        frame(2, 19, "vexa_batch_size = 2147483648", 10,
              "invalid value: integer `2147483648`, expected i32"),
        id="batch-size-out-of-range",
    ),
    pytest.param(
        b'[build]\ndo_quantization = "yes"\n',
        frame(2, 19, 'do_quantization = "yes"', 5, 'invalid type: string "yes", expected a boolean'),
        id="flag-as-string",
    ),
    pytest.param(
        b"[config]\nmean_values = 0\n",
        frame(2, 15, "mean_values = 0", 1, "invalid type: integer `0`, expected a sequence"),
        id="mean-values-not-a-list",
    ),
    pytest.param(
        b'[config]\nmean_values = [1, "a"]\n',
        frame(2, 19, 'mean_values = [1, "a"]', 3, 'invalid type: string "a", expected f32'),
        id="list-element-located-at-element",
    ),
    pytest.param(
        b'[load]\nmodel_type = "Onnx"\ninput_size_list = [[1, -3]]\n',
        frame(1, 1, "[load]", 6, "invalid value: integer `-3`, expected usize"),
        id="negative-shape-located-at-load-section",
    ),
    pytest.param(
        b"config = 5\n",
        frame(1, 10, "config = 5", 1, "invalid type: integer `5`, expected struct ConfigConfig"),
        id="section-not-a-table",
    ),
    pytest.param(
        b"load = true\n",
        frame(1, 8, "load = true", 4,
              "invalid type: boolean `true`, expected internally tagged enum LoadConfig"),
        id="load-not-a-table",
    ),
    pytest.param(
        b"[export]\nexport_path = 1\n[build]\nvexa_batch_size = 1.5\n",
        frame(2, 15, "export_path = 1", 1, "invalid type: integer `1`, expected a string"),
        id="first-error-in-document-order",
    ),
    pytest.param(
        b'[config]\ntarget_platform = 1\nmean_values = "x"\n',
        frame(2, 19, "target_platform = 1", 1, "invalid type: integer `1`, expected a string"),
        id="first-error-in-document-order-within-a-section",
    ),
    pytest.param(
        b'[load]\noutputs = 1\nmodel = 2\nmodel_type = "Onnx"\n',
        frame(1, 1, "[load]", 6, "invalid type: integer `1`, expected a sequence"),
        id="first-error-in-document-order-within-the-load-payload",
    ),
    pytest.param(
        b"build = [true, 5]\n",
        frame(1, 16, "build = [true, 5]", 1, "invalid type: integer `5`, expected a string"),
        id="positional-element",
    ),
    pytest.param(
        b"load = []\n",
        frame(1, 8, "load = []", 2, "missing field `model_type`"),
        id="positional-load-empty",
    ),
    pytest.param(
        b'load = ["Onnx", "m", [], [], "i", [], 7]\n',
        frame(1, 8, 'load = ["Onnx", "m", [], [], "i", [], 7]', 33,
              "invalid length 6, expected 5 elements in sequence"),
        id="positional-load-too-long",
    ),
    pytest.param(
        b"[build]\nfoo = 1e400\n",
        frame(2, 7, "foo = 1e400", 5, "floating-point number overflowed"),
        id="float-overflow-in-ignored-key",
    ),
    pytest.param(
        b"[build]\ndo_quantization = 1e21\n",
        frame(2, 19, "do_quantization = 1e21", 4,
              "invalid type: floating point `1000000000000000000000.0`, expected a boolean"),
        id="float-rendered-without-exponent",
    ),
    pytest.param(
        b'[build]\ndo_quantization = "tab\\there\\u001b"\n',
        frame(2, 19, 'do_quantization = "tab\\there\\u001b"', 17,
              'invalid type: string "tab\\there\\u{1b}", expected a boolean'),
        id="string-rendered-with-escapes",
    ),
    pytest.param(
        b"[build]\ndo_quantization = 1979-05-27\n",
        frame(2, 19, "do_quantization = 1979-05-27", 10, "invalid type: map, expected a boolean"),
        id="date-rendered-as-map",
    ),
]


@pytest.mark.parametrize(("content", "expected"), INVALID_FILES)
def test_invalid_configuration_text(tmp_path, content, expected):
    path = tmp_path / "config.toml"
    path.write_bytes(content)
    with pytest.raises(RuntimeError) as raised:
        vexa_convert_inner.rust_explain(str(path))
    text = str(raised.value)
    if isinstance(expected, int):  # the TOML library words these; the frame is ours
        line = expected
        assert text.startswith(f"TOML parse error at line {line}, column ")
        assert text.splitlines()[1] == " " * (len(str(line)) + 1) + "|"
    else:
        assert text == expected
    assert raised.value.__cause__ is None


# The TOML library, with its unreleased features on, also reads a few things
# that TOML 1.1 does not have; each is a syntax error at the literal or the key.
HEX_FLOAT = "hexadecimal floats are not TOML 1.1"
BARE_KEY = "bare keys may only contain A-Z, a-z, 0-9, '_' and '-'"

BEYOND_TOML_1_1 = [
    pytest.param("[config]\nmean_values = [0x1p3]\n",
                 frame(2, 16, "mean_values = [0x1p3]", 5, HEX_FLOAT), id="hex-float"),
    pytest.param('config = { custom_string = "é", x = { y = -0x1.8p1 } }\n',
                 frame(1, 43, 'config = { custom_string = "é", x = { y = -0x1.8p1 } }', 8, HEX_FLOAT),
                 id="signed-hex-float-in-nested-inline-table"),
    pytest.param("μ = 1\n", frame(1, 1, "μ = 1", 2, BARE_KEY), id="non-ASCII-bare-key"),
    pytest.param("a+b = 1\n", frame(1, 1, "a+b = 1", 3, BARE_KEY), id="plus-in-bare-key"),
    pytest.param("[a+b]\n", frame(1, 2, "[a+b]", 3, BARE_KEY), id="plus-in-table-header"),
    pytest.param("[[build.é]]\n", frame(1, 9, "[[build.é]]", 2, BARE_KEY), id="array-of-tables-header"),
    pytest.param('x = { "ok" = 1, b.c+d = 2 }\n',
                 frame(1, 19, 'x = { "ok" = 1, b.c+d = 2 }', 3, BARE_KEY), id="dotted-key-in-inline-table"),
    pytest.param('["μ".x]\n[μ.y]\n', frame(2, 2, "[μ.y]", 2, BARE_KEY), id="bare-after-quoted-mention"),
    pytest.param("a+b = 1\nc = = 2\n", frame(1, 1, "a+b = 1", 3, BARE_KEY), id="before-a-later-syntax-error"),
    pytest.param("x = = 1\nμ = 2\n",
                 frame(1, 5, "x = = 1", 1, "Error while parsing value: could not determine value type"),
                 id="after-an-earlier-syntax-error"),
]


@pytest.mark.parametrize(("content", "expected"), BEYOND_TOML_1_1)
def test_syntax_beyond_toml_1_1_is_rejected(tmp_path, content, expected):
    path = tmp_path / "config.toml"
    path.write_bytes(content.encode())
    with pytest.raises(RuntimeError) as raised:
        vexa_convert_inner.rust_explain(str(path))
    assert str(raised.value) == expected


@pytest.mark.parametrize("content", [
    pytest.param("x = {\n  a = 1, # comment\n  b = 2,\n}\n", id="inline-table-over-lines-trailing-comma"),
    pytest.param('x = "\\e[0m \\x41"\n', id="escape-e-and-x"),
    pytest.param("t = 07:32\nd = 1979-05-27T07:32Z\n", id="seconds-omitted"),
    pytest.param('"μ" = 1\n["a+b"]\n\'é\'.c = 2\n', id="quoted-keys-outside-the-bare-set"),
    pytest.param("0x1p3 = 1\nh = 0xDEAD_beef\ne = [+1e+5, -2E-3, +inf, -nan]\n", id="hex-like-key-hex-int-signs"),
    pytest.param("o = 1979-05-27T07:32:00+05:00\n", id="offset-with-plus"),
    pytest.param("s = '''a''''' # 0x1p3\nt = \"\"\"b\"\"\"\" # μ\n", id="closing-quote-runs-and-comments"),
])
def test_toml_1_1_stays_accepted(tmp_path, capfd, content):
    path = tmp_path / "config.toml"
    path.write_bytes(content.encode())
    assert vexa_convert_inner.rust_explain(str(path)) is None
    capfd.readouterr()
