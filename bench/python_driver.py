"""What a user would write instead of the module: tomllib, a few dictionaries,
the toolkit calls and a table printer.

`convert(path)` and `explain(path)` do the job of `rust_convert` and
`rust_explain` for configurations written with table sections (the form every
real file uses): the same defaults, the same type and range checks, the same
keyword dictionaries in the same order, the same toolkit calls, and the same
summary text, written to file descriptor 1 with one write per title line,
table and empty line. Error texts are plain; only the success path is timed.
"""

import importlib
import os
import tomllib
from array import array

# (key, kind, default, description) in declaration order.
SECTIONS = {
    "config": [
        ("mean_values", "f32list?", None, "Mean values for normalization."),
        ("std_values", "f32list?", None, "Standard deviation values for normalization."),
        ("quantized_dtype", "text", "asymmetric_quantized-8", "Quantized dtype. [asymmetric_quantized-8]"),
        ("quantized_algorithm", "text", "normal", "Quantized algorithm. [normal, mmse]"),
        ("quantized_method", "text", "channel", "Quantized method. [channel, group, layers]"),
        ("target_platform", "text?", None,
         "target platform [vx7100, vx7110, vx7120, vx7130, vx5200, vq2210B, vq2200, ...]"),
        ("quant_img_RGB2BGR", "bool?", False, "BGR channel order instead of RGB"),
        ("float_dtype", "text?", "float16", "float_dtype [float16, float32, bfloat16]"),
        ("optimization_level", "u8", 3, "Optimization level [0, 1, 2, 3]"),
        ("custom_string", "text?", None, "A custom string to add to the model."),
        ("remove_weight", "bool?", False, "Remove the weights from the model."),
        ("compress_weight", "bool?", False, "Compress the model weights."),
        ("inputs_yuv_fmt", "text?", None, "Input YUV format."),
        ("single_core_mode", "bool?", False, "Single core mode."),
    ],
    "load": [
        ("model", "text", "model.onnx", "Path to the ONNX model file"),
        ("inputs", "textlist?", None, 'Optional list of input names (e.g. ["input0"])'),
        ("input_size_list", "shape?", None,
         "Optional shape list matching each input (e.g. [[1, 3, 224, 224]])"),
        ("input_initial_val_file", "text?", None,
         "Path to a `.npy` or `.npz` file containing a list of NumPy arrays"),
        ("outputs", "textlist?", None, "Optional list of output names"),
    ],
    "build": [
        ("do_quantization", "bool?", True, "Whether to quantize the model (default: true)"),
        ("dataset", "text?", None, "Path to dataset file for quantization (default: None)"),
        ("vexa_batch_size", "i32?", None, "Batch size for inference (default: None)"),
        ("auto_hybrid", "bool?", False, "Enable automatic hybrid quantization (default: false)"),
    ],
    "accuracy_analysis": [
        ("inputs", "textlist", [], "Input file paths for accuracy analysis."),
        ("output_dir", "text?", None, "Directory where accuracy snapshots and analysis files are written."),
        ("target", "text?", None, "Optional target hardware platform for board-side analysis."),
        ("device_id", "text?", None, "Optional target device ID."),
    ],
    "export": [
        ("export_path", "text?", None, ""),
    ],
}


# ---------------------------------------------------------------------------
# Loading


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _check(kind, key, value):
    if kind in ("text", "text?"):
        ok = isinstance(value, str)
    elif kind == "bool?":
        ok = isinstance(value, bool)
    elif kind == "u8":
        ok = _is_int(value) and 0 <= value <= 255
    elif kind == "i32?":
        ok = _is_int(value) and -(2**31) <= value < 2**31
    elif kind == "f32list?":
        if isinstance(value, list) and all(
                isinstance(v, float) or _is_int(v) for v in value):
            return array("f", value).tolist()  # nearest 32-bit floats, widened
        ok = False
    elif kind in ("textlist", "textlist?"):
        ok = isinstance(value, list) and all(isinstance(v, str) for v in value)
    elif kind == "shape?":
        ok = isinstance(value, list) and all(
            isinstance(row, list) and all(_is_int(v) and 0 <= v < 2**64 for v in row)
            for row in value)
    else:
        ok = False
    if not ok:
        raise RuntimeError(f"invalid value for {key}: {value!r}")
    return value


def _section(name, raw):
    if not isinstance(raw, dict):
        raise RuntimeError(f"invalid type for section {name}")
    out = {}
    for key, kind, default, _ in SECTIONS[name]:
        out[key] = _check(kind, key, raw[key]) if key in raw else (
            list(default) if isinstance(default, list) else default)
    return out


def load(path):
    with open(path, "rb") as file:
        document = tomllib.load(file)
    configuration = {}
    for name in SECTIONS:
        raw = document.get(name)
        if raw is None:
            configuration[name] = None if name == "accuracy_analysis" else _section(name, {})
            continue
        if name == "load":
            if not isinstance(raw, dict) or "model_type" not in raw:
                raise RuntimeError("missing field `model_type`")
            if raw["model_type"] != "Onnx":
                raise RuntimeError(f"unknown variant `{raw['model_type']}`, expected `Onnx`")
        configuration[name] = _section(name, raw)
    return configuration


# ---------------------------------------------------------------------------
# Conversion


def _stage(name, result):
    if not _is_int(result) or not -(2**31) <= result < 2**31:
        raise RuntimeError(f"{name} returned a non-integer")
    if result != 0:
        raise RuntimeError(f"{name} failed with code {result}")


def _kwargs(section, keys, always=()):
    return {key: section[key] for key in keys if key in always or section[key] is not None}


def _initial_values(path):
    import numpy

    loaded = numpy.load(path)
    if hasattr(loaded, "files"):
        return [loaded[name] for name in loaded.files]
    return [loaded]


def convert(path):
    configuration = load(path)
    toolkit = importlib.import_module("vexa.api").VEXA()

    config = configuration["config"]
    _stage("config", toolkit.config(**_kwargs(config, (
        "mean_values", "std_values", "quantized_dtype", "quantized_algorithm",
        "quantized_method", "target_platform", "quant_img_RGB2BGR", "float_dtype",
        "optimization_level", "custom_string", "remove_weight", "compress_weight",
        "inputs_yuv_fmt", "single_core_mode"), always=(
        "quantized_dtype", "quantized_algorithm", "quantized_method", "target_platform",
        "optimization_level"))))

    load_section = configuration["load"]
    kwargs = _kwargs(load_section, ("inputs", "outputs", "input_size_list"))
    if load_section["input_initial_val_file"] is not None:
        kwargs["input_initial_val"] = _initial_values(load_section["input_initial_val_file"])
    _stage("load_onnx", toolkit.load_onnx(load_section["model"], **kwargs))

    _stage("build", toolkit.build(**_kwargs(configuration["build"], (
        "do_quantization", "dataset", "vexa_batch_size", "auto_hybrid"))))

    analysis = configuration["accuracy_analysis"]
    if analysis is not None and analysis["inputs"]:
        _stage("accuracy_analysis", toolkit.accuracy_analysis(**_kwargs(
            analysis, ("inputs", "output_dir", "target", "device_id"), always=("inputs",))))

    _stage("export_vexa", toolkit.export_vexa(configuration["export"]["export_path"]))


# ---------------------------------------------------------------------------
# Explanation

_JSON_ESCAPES = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t", "\n": "\\n",
                 "\f": "\\f", "\r": "\\r"}


def _json_string(text):
    out = []
    for c in text:
        if c in _JSON_ESCAPES:
            out.append(_JSON_ESCAPES[c])
        elif c < " ":
            out.append(f"\\u{ord(c):04x}")
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def _float_text(value):
    if value != value or value in (float("inf"), float("-inf")):
        return "null"
    text = repr(value)
    if "e" not in text:
        return text
    mantissa, exponent = text.split("e")
    exponent = int(exponent)
    if exponent == -5:  # repr turns to exponents one decade early
        sign = "-" if mantissa.startswith("-") else ""
        return sign + "0.0000" + mantissa.lstrip("-").replace(".", "")
    return f"{mantissa}e{'+' if exponent > 0 else '-'}{abs(exponent)}"


def _compact(value):
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return _float_text(value)
    if isinstance(value, str):
        return _json_string(value)
    return "[" + ",".join(_compact(v) for v in value) + "]"


def _value_text(value):
    return value if isinstance(value, str) else _compact(value)


def _cell_lines(text):
    if not text:
        return []
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
        return [line[:-1] if line.endswith("\r") else line for line in lines]
    return [line[:-1] if line.endswith("\r") else line for line in lines[:-1]] + [lines[-1]]


def render(rows):
    cells = [[_cell_lines(cell) for cell in row] for row in rows]
    widths = [max((len(line) for row in cells for line in row[c]), default=0)
              for c in range(len(rows[0]))]

    def border(left, fill, middle, right):
        return left + middle.join(fill * w for w in widths) + right

    separator = border("╟", "─", "┼", "╢")
    out = [border("╔", "═", "╤", "╗")]
    for index, row in enumerate(cells):
        if index:
            out.append(separator)
        for i in range(max((len(cell) for cell in row), default=0)):
            out.append("║" + "│".join(
                (cell[i] if i < len(cell) else "").ljust(w) for cell, w in zip(row, widths)) + "║")
    out.append(border("╚", "═", "╧", "╝"))
    return "\n".join(out)


def _defaults(name):
    return {key: default for key, _, default, _ in SECTIONS[name]}


def section_text(name, section):
    defaults = _defaults(name)
    rows = [["Key", "Value", "Default", "Set by User?", "Description"]]
    descriptions = {key: description for key, _, _, description in SECTIONS[name]}
    for key in sorted(descriptions):
        value, default = _value_text(section[key]), _value_text(defaults[key])
        # Equal compact texts are equal JSON values of the same number class.
        same = value == default and isinstance(section[key], str) == isinstance(defaults[key], str)
        rows.append([key, value, default, "No" if same else "Yes", descriptions[key]])
    return render(rows)


def explain(path):
    configuration = load(path)
    os.write(1, b"\n[Configuration Summary]\n\n")
    for name in SECTIONS:
        section = configuration[name]
        if section is None:
            continue
        os.write(1, f"[{name}]\n".encode())
        os.write(1, (section_text(name, section) + "\n").encode())
        os.write(1, b"\n")
