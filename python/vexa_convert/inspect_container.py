"""What a ``.vexa`` container holds: recorded options and each quantised tensor.

The container is read directly (a zip with ``manifest.json``, the float ONNX
model and one ``.npy`` member of uint8 values per quantised weight), so no
toolkit needs to be importable. The 8-bit SQNR is measured here, against the
float weights of the stored model, rather than taken from the manifest.
"""

from __future__ import annotations

import io
import json
import math
import zipfile

import numpy as np

FORMAT_NAME = "vexa-container"
FORMAT_VERSION = 1
MANIFEST = "manifest.json"

# Why a tensor has no measured SQNR.
EXACT = "exact"
MEASURED = "measured"
WEIGHTS_REMOVED = "weights removed"
NO_FLOAT_WEIGHT = "no float weight in the model"
NO_ONNX = "needs the onnx package"


class ContainerError(Exception):
    """The file is not a readable container."""


def _granularity(entry: dict) -> str:
    if entry.get("axis") is None:
        return "per tensor"
    return "per channel" if entry.get("group_size", 1) == 1 else "per group"


def dequantize(q: np.ndarray, entry: dict) -> np.ndarray:
    """``(q - zero_point) * scale`` in float32, block by block along the entry's axis."""
    scale = np.asarray(entry["scale"], dtype=np.float32)
    zero_point = np.asarray(entry["zero_point"], dtype=np.float32)
    axis = entry.get("axis")
    if axis is None:
        return (q.astype(np.float32) - zero_point[0]) * scale[0]
    channels = q.shape[axis]
    group = int(entry.get("group_size", 1))
    per_channel = np.repeat(np.arange(len(scale)), group)[:channels]
    view = [1] * q.ndim
    view[axis] = channels
    return ((q.astype(np.float32) - zero_point[per_channel].reshape(view))
            * scale[per_channel].reshape(view))


def sqnr_db(reference: np.ndarray, approximation: np.ndarray) -> float:
    reference = reference.astype(np.float64)
    noise = float(np.square(reference - approximation).sum())
    signal = float(np.square(reference).sum())
    if noise == 0.0:
        return math.inf
    return 10.0 * math.log10(signal / noise) if signal else -math.inf


def _float_weights(archive: zipfile.ZipFile, manifest: dict):
    """The model's initializers by name, or why they cannot be had."""
    model_info = manifest.get("model", {})
    if not model_info.get("weights_included", True):
        return WEIGHTS_REMOVED
    try:
        import onnx
        from onnx import numpy_helper
    except ImportError:
        return NO_ONNX
    model = onnx.ModelProto()
    model.ParseFromString(archive.read(model_info.get("file", "model.onnx")))
    return {tensor.name: tensor for tensor in model.graph.initializer}, numpy_helper


def _tensor_report(archive: zipfile.ZipFile, entry: dict, floats) -> dict:
    report = {
        "name": entry["name"],
        "shape": entry["shape"],
        "dtype": "uint8",
        "granularity": _granularity(entry),
        "axis": entry.get("axis"),
        "group_size": entry.get("group_size", 1),
        "scale": entry["scale"],
        "zero_point": entry["zero_point"],
        "bytes": math.prod(entry["shape"]),
        "stored_bytes": None,
        "sqnr_db": None,
        "sqnr": WEIGHTS_REMOVED,
    }
    if entry.get("file") is None:
        return report
    info = archive.getinfo(entry["file"])
    report["stored_bytes"] = info.compress_size
    q = np.load(io.BytesIO(archive.read(info)), allow_pickle=False)
    report["dtype"] = str(q.dtype)
    report["bytes"] = int(q.nbytes)
    if isinstance(floats, str):
        report["sqnr"] = floats
        return report
    initializers, numpy_helper = floats
    if entry["name"] not in initializers:
        report["sqnr"] = NO_FLOAT_WEIGHT
        return report
    reference = numpy_helper.to_array(initializers[entry["name"]])
    value = sqnr_db(reference, dequantize(q, entry))
    report["sqnr"] = EXACT if math.isinf(value) and value > 0 else MEASURED
    report["sqnr_db"] = None if math.isinf(value) else value
    return report


def inspect(path) -> dict:
    """The container's description as plain JSON values."""
    try:
        with zipfile.ZipFile(path) as archive:
            try:
                manifest = json.loads(archive.read(MANIFEST).decode("utf-8"))
            except KeyError:
                raise ContainerError(f"{path}: not a {FORMAT_NAME} file (no {MANIFEST})") from None
            if not isinstance(manifest, dict) or manifest.get("format") != FORMAT_NAME:
                raise ContainerError(f"{path}: not a {FORMAT_NAME} file")
            if manifest.get("format_version") != FORMAT_VERSION:
                raise ContainerError(f"{path}: unsupported {FORMAT_NAME} version "
                                     f"{manifest.get('format_version')!r}")
            quantization = manifest.get("quantization", {})
            floats = _float_weights(archive, manifest)
            tensors = [_tensor_report(archive, entry, floats)
                       for entry in quantization.get("tensors", [])]
    except (OSError, zipfile.BadZipFile, ValueError) as error:
        raise ContainerError(f"{path}: {error}") from error
    except (KeyError, TypeError, AttributeError) as error:
        raise ContainerError(f"{path}: damaged {FORMAT_NAME} file ({error!r})") from error
    summary = {k: quantization.get(k) for k in ("enabled", "dtype", "algorithm", "method",
                                                "qmin", "qmax")}
    return {
        "file": str(path),
        "producer": manifest.get("producer"),
        "options": manifest.get("options", {}),
        "model": manifest.get("model", {}),
        "inputs": manifest.get("inputs", []),
        "outputs": manifest.get("outputs", []),
        "quantization": summary,
        "tensors": tensors,
        "float_tensors": quantization.get("float_tensors", []),
        "activations": quantization.get("activations", []),
    }


# --- text form --------------------------------------------------------------------------------

def _number(value: float) -> str:
    return f"{value:.6g}"


def _values(values: list, kind=_number) -> str:
    if len(values) == 1:
        return kind(values[0])
    return f"{kind(min(values))}..{kind(max(values))} ({len(values)})"


def _size(count: int | None) -> str:
    if count is None:
        return "-"
    for unit in ("B", "KiB", "MiB"):
        if count < 1024 or unit == "MiB":
            return f"{count} {unit}" if unit == "B" else f"{count:.1f} {unit}"
        count /= 1024
    raise AssertionError("unreachable")


def _sqnr(tensor: dict) -> str:
    return f"{tensor['sqnr_db']:.1f} dB" if tensor["sqnr"] == MEASURED else tensor["sqnr"]


def _table(header: list[str], rows: list[list[str]]) -> list[str]:
    widths = [max(len(row[i]) for row in [header, *rows]) for i in range(len(header))]
    return ["  " + "  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
            for row in [header, *rows]]


def _flat_options(options: dict, prefix: str = "") -> list[tuple[str, object]]:
    items = []
    for key, value in options.items():
        if isinstance(value, dict):
            items += _flat_options(value, f"{prefix}{key}.")
        else:
            items.append((prefix + key, value))
    return items


def render_text(report: dict) -> str:
    lines = [f"{report['file']}: {report['producer'] or 'unknown producer'}", "options:"]
    lines += _table(["option", "value"], [[key, json.dumps(value)]
                                          for key, value in _flat_options(report["options"])])[1:]
    for kind in ("inputs", "outputs"):
        lines.append(f"{kind}:")
        lines += [f"  {t.get('name')}  {t.get('dtype')}  {json.dumps(t.get('shape'))}"
                  for t in report[kind]]
    q = report["quantization"]
    state = "enabled" if q["enabled"] else "disabled"
    lines.append(f"quantization: {state}, {q['dtype']}, {q['algorithm']}, {q['method']}")
    tensors = report["tensors"]
    lines.append(f"quantised tensors: {len(tensors)}")
    if tensors:
        rows = [[t["name"], json.dumps(t["shape"]), t["dtype"],
                 t["granularity"] + ("" if t["axis"] is None else f" (axis {t['axis']})"),
                 _values(t["scale"]), _values(t["zero_point"], str),
                 _size(t["bytes"]), _sqnr(t)] for t in tensors]
        lines += _table(["name", "shape", "dtype", "blocks", "scale", "zero point", "size",
                         "SQNR"], rows)
    if report["float_tensors"]:
        lines.append(f"kept in float: {', '.join(report['float_tensors'])}")
    activations = report["activations"]
    lines.append(f"calibrated activations: {len(activations)}")
    if activations:
        rows = [[a["name"], _number(a["min"]), _number(a["max"]), _values(a["scale"]),
                 _values(a["zero_point"], str)] for a in activations]
        lines += _table(["name", "min", "max", "scale", "zero point"], rows)
    return "\n".join(lines) + "\n"
