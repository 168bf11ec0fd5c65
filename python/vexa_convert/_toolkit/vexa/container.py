"""The ``.vexa`` container file: writing and reading.

A ``.vexa`` file is a zip archive with these members:

``manifest.json``
    UTF-8 JSON object:

    - ``format``: ``"vexa-container"``; ``format_version``: ``1``;
      ``producer``: text naming the toolkit and its version.
    - ``options``: the config-stage options (``mean_values``, ``std_values``,
      ``quantized_dtype``, ``quantized_algorithm``, ``quantized_method``,
      ``target_platform``, ``quant_img_RGB2BGR``, ``float_dtype``,
      ``optimization_level``, ``custom_string``, ``remove_weight``,
      ``compress_weight``, ``inputs_yuv_fmt``, ``single_core_mode``) and under
      ``build`` the build options (``do_quantization``, ``dataset``,
      ``vexa_batch_size``, ``auto_hybrid``).
    - ``model``: ``file`` (the member holding the ONNX model), ``source`` (the
      path it was loaded from), ``weights_included`` (false when exported with
      ``remove_weight``).
    - ``inputs`` / ``outputs``: lists of ``{"name", "dtype", "shape"}``; a
      dimension is an integer, a symbolic name, or null when unknown.
    - ``quantization``: ``enabled``, ``dtype``, ``algorithm``, ``method``,
      ``qmin`` (0) and ``qmax`` (255), and
        - ``tensors``: one entry per quantised weight: ``name``, ``file`` (member
          holding the uint8 array, null when weights are removed), ``shape``,
          ``axis`` (null for one block over the whole tensor), ``group_size``
          (channels per block along ``axis``: 1 per channel), ``scale`` and
          ``zero_point`` (one value per block, in order along ``axis``), and
          ``sqnr_db`` (quantisation signal-to-noise ratio, null when exact);
        - ``float_tensors``: weights kept in float by ``auto_hybrid``;
        - ``activations``: calibrated tensors (the float model inputs and every
          float tensor a node computes) with ``name``, ``min``, ``max``,
          ``scale`` and ``zero_point`` (one block each).

    A scale is the float32 value widened exactly to a double, so converting it
    back to float32 reproduces it bit for bit.

``model.onnx``
    The float ONNX model after loading (cut and with fixed input shapes). With
    ``remove_weight`` its initializers keep their names, types and shapes but
    carry no data.

``tensors/NNNN.npy``
    The quantised uint8 weights in numpy's ``.npy`` format, named by position
    because tensor names may hold any character.

Dequantisation: ``x = (q - zero_point) * scale`` in float32, where block ``b``
covers channels ``b * group_size`` to ``(b + 1) * group_size - 1`` along
``axis``. Members are stored uncompressed unless ``compress_weight`` was set
(then deflated).
"""

from __future__ import annotations

import io
import json
import os
import secrets
import zipfile
from dataclasses import dataclass, field

import numpy as np
import onnx

from .quantize import QuantParams, dequantize as _dequantize

FORMAT_NAME = "vexa-container"
FORMAT_VERSION = 1
MANIFEST = "manifest.json"
MODEL_MEMBER = "model.onnx"


@dataclass(frozen=True)
class QuantizedTensor:
    data: np.ndarray  # uint8
    params: QuantParams

    def dequantize(self) -> np.ndarray:
        return _dequantize(self.data, self.params)


@dataclass
class VexaFile:
    manifest: dict
    model: onnx.ModelProto
    tensors: dict[str, QuantizedTensor] = field(default_factory=dict)

    def dequantized(self) -> dict[str, np.ndarray]:
        return {name: t.dequantize() for name, t in self.tensors.items()}


def params_to_json(params: QuantParams) -> dict:
    return {
        "axis": params.axis,
        "group_size": params.group_size,
        "scale": [float(s) for s in params.scale],
        "zero_point": [int(z) for z in params.zero_point],
    }


def params_from_json(entry: dict) -> QuantParams:
    return QuantParams(scale=np.asarray(entry["scale"], dtype=np.float32),
                       zero_point=np.asarray(entry["zero_point"], dtype=np.uint8),
                       axis=entry["axis"], group_size=int(entry["group_size"]))


def _npy_bytes(array: np.ndarray) -> bytes:
    buffer = io.BytesIO()
    np.save(buffer, array, allow_pickle=False)
    return buffer.getvalue()


def _without_weight_data(model: onnx.ModelProto) -> onnx.ModelProto:
    stripped = onnx.ModelProto()
    stripped.CopyFrom(model)
    for tensor in stripped.graph.initializer:
        for data_field in ("raw_data", "float_data", "int32_data", "int64_data",
                           "double_data", "uint64_data", "string_data"):
            tensor.ClearField(data_field)
    return stripped


def write_vexa(path, manifest: dict, model: onnx.ModelProto,
               tensors: dict[str, QuantizedTensor], *, compress: bool = False,
               include_weights: bool = True, tensor_info: dict[str, dict] | None = None) -> None:
    """Write a container.

    ``manifest`` supplies everything but the format fields and the ``model`` /
    ``quantization.tensors`` entries, which are filled here; ``tensor_info`` adds
    fields to a tensor's entry (e.g. its ``sqnr_db``).
    """
    compression = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
    manifest = json.loads(json.dumps(manifest))  # a private copy, and proof it is JSON
    manifest = {"format": FORMAT_NAME, "format_version": FORMAT_VERSION, **manifest}
    manifest.setdefault("model", {}).update(file=MODEL_MEMBER, weights_included=include_weights)
    entries = []
    members = {}
    for index, (name, tensor) in enumerate(tensors.items()):
        member = f"tensors/{index:04d}.npy" if include_weights else None
        if member:
            members[member] = _npy_bytes(np.ascontiguousarray(tensor.data, dtype=np.uint8))
        entries.append({"name": name, "file": member, "shape": list(tensor.data.shape),
                        **params_to_json(tensor.params), **(tensor_info or {}).get(name, {})})
    manifest.setdefault("quantization", {})["tensors"] = entries
    stored_model = model if include_weights else _without_weight_data(model)

    # Written beside the target and renamed, so a failed export leaves no half file.
    handle, temporary = _create_beside(path)
    try:
        with os.fdopen(handle, "wb") as raw, zipfile.ZipFile(raw, "w", compression) as archive:
            archive.writestr(MANIFEST, json.dumps(manifest, indent=2, allow_nan=False))
            archive.writestr(MODEL_MEMBER, stored_model.SerializeToString())
            for member, data in members.items():
                archive.writestr(member, data)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def _create_beside(path) -> tuple[int, str]:
    """A new file next to ``path``, opened for writing, with the mode the umask gives.

    ``tempfile.mkstemp`` would make it private (0600), and the rename would
    carry that mode over to the exported file.
    """
    stem = os.path.join(os.path.dirname(os.path.abspath(path)), "." + os.path.basename(path))
    while True:
        temporary = f"{stem}.{secrets.token_hex(4)}.tmp"
        try:
            return os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666), temporary
        except FileExistsError:
            continue


def read_vexa(path) -> VexaFile:
    """Read a container back; raises ``ValueError`` for a file of another format."""
    with zipfile.ZipFile(path) as archive:
        manifest = json.loads(archive.read(MANIFEST).decode("utf-8"))
        if manifest.get("format") != FORMAT_NAME:
            raise ValueError(f"{os.fspath(path)!r} is not a {FORMAT_NAME} file")
        if manifest.get("format_version") != FORMAT_VERSION:
            raise ValueError(f"unsupported {FORMAT_NAME} version {manifest.get('format_version')!r}")
        model = onnx.ModelProto()
        model.ParseFromString(archive.read(manifest["model"]["file"]))
        tensors = {}
        for entry in manifest["quantization"]["tensors"]:
            if entry["file"] is None:
                continue
            data = np.load(io.BytesIO(archive.read(entry["file"])), allow_pickle=False)
            if data.dtype != np.uint8 or list(data.shape) != entry["shape"]:
                raise ValueError(f"tensor {entry['name']!r} does not match its manifest entry")
            tensors[entry["name"]] = QuantizedTensor(data, params_from_json(entry))
    return VexaFile(manifest, model, tensors)
