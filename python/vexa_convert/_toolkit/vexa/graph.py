"""ONNX model handling: loading, cutting, fixing input shapes, finding weights, running."""

from __future__ import annotations

import copy
import os
from dataclasses import dataclass

import numpy as np
import onnx
from onnx import helper, numpy_helper, shape_inference

from .errors import FILE_ERROR, INVALID_ARGUMENT, MODEL_ERROR, ToolkitError

# Which input of an operator is its weight, and the axis of its output channels.
_WEIGHT_INPUTS = {"Conv": {1: 0}, "ConvTranspose": {1: 1}}


@dataclass(frozen=True)
class TensorSpec:
    name: str
    dtype: np.dtype
    shape: tuple  # int for a fixed dimension, str for a named one, None for unknown

    def to_json(self) -> dict:
        return {"name": self.name, "dtype": self.dtype.name, "shape": list(self.shape)}


def load(path) -> onnx.ModelProto:
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"model must be a path, got {type(path).__name__}")
    if not os.path.isfile(path):
        raise ToolkitError(FILE_ERROR, f"model file not found: {os.fspath(path)!r}")
    try:
        model = onnx.load(path)
    except Exception as exc:  # a protobuf parse error has no common base class
        raise ToolkitError(MODEL_ERROR, f"cannot parse {os.fspath(path)!r} as ONNX: {exc}") from exc
    check(model)
    return model


def check(model: onnx.ModelProto) -> None:
    try:
        onnx.checker.check_model(model)
    except onnx.checker.ValidationError as exc:
        raise ToolkitError(MODEL_ERROR, f"invalid ONNX model: {exc}") from exc


def _initializer_names(model) -> set[str]:
    return {t.name for t in model.graph.initializer}


def real_inputs(model) -> list[onnx.ValueInfoProto]:
    """Graph inputs that are fed at run time (old models also list their weights)."""
    weights = _initializer_names(model)
    return [v for v in model.graph.input if v.name not in weights]


def value_names(model) -> set[str]:
    names = {v.name for v in model.graph.input}
    for node in model.graph.node:
        names.update(o for o in node.output if o)
    return names


def _spec(value: onnx.ValueInfoProto) -> TensorSpec:
    ttype = value.type.tensor_type
    dims = []
    for dim in ttype.shape.dim:
        if dim.HasField("dim_value"):
            dims.append(int(dim.dim_value))
        elif dim.HasField("dim_param"):
            dims.append(dim.dim_param)
        else:
            dims.append(None)
    dtype = helper.tensor_dtype_to_np_dtype(ttype.elem_type) if ttype.elem_type else np.dtype(np.float32)
    return TensorSpec(value.name, np.dtype(dtype), tuple(dims))


def input_specs(model) -> list[TensorSpec]:
    return [_spec(v) for v in real_inputs(model)]


def output_specs(model) -> list[TensorSpec]:
    return [_spec(v) for v in model.graph.output]


def cut(model, inputs: list[str] | None, outputs: list[str] | None) -> onnx.ModelProto:
    """The sub-graph between ``inputs`` and ``outputs`` (each defaults to the model's own)."""
    known = value_names(model)
    for kind, names in (("input", inputs), ("output", outputs)):
        unknown = [n for n in names or [] if n not in known]
        if unknown:
            raise ToolkitError(INVALID_ARGUMENT, f"unknown {kind} name(s) {unknown} in the model")
    current_in = [v.name for v in real_inputs(model)]
    current_out = [v.name for v in model.graph.output]
    wanted_in = current_in if inputs is None else list(inputs)
    wanted_out = current_out if outputs is None else list(outputs)
    if not wanted_out:
        raise ToolkitError(INVALID_ARGUMENT, "outputs must name at least one tensor")
    if wanted_in == current_in and wanted_out == current_out:
        return model
    try:
        # The extractor takes the types of cut points from value_info.
        inferred = shape_inference.infer_shapes(model)
        extracted = onnx.utils.Extractor(inferred).extract_model(wanted_in, wanted_out)
    except Exception as exc:  # the extractor raises KeyError/ValueError for disconnected cuts
        raise ToolkitError(MODEL_ERROR, f"cannot cut the model at inputs {wanted_in} "
                                        f"and outputs {wanted_out}: {exc!r}") from exc
    extracted.ir_version = max(extracted.ir_version, 4)  # inputs no longer list the weights
    check(extracted)
    return extracted


def fix_input_shapes(model, shapes) -> onnx.ModelProto:
    inputs = real_inputs(model)
    if len(shapes) != len(inputs):
        raise ToolkitError(INVALID_ARGUMENT, f"input_size_list has {len(shapes)} entries, "
                                             f"the model has {len(inputs)} input(s)")
    model = copy.deepcopy(model)
    by_name = {v.name: v for v in model.graph.input}
    changes_fixed_dims = False
    for value, shape in zip(inputs, shapes):
        if not isinstance(shape, (list, tuple)) or not all(
                isinstance(d, int) and not isinstance(d, bool) for d in shape):
            raise TypeError(f"input_size_list entries must be lists of int, got {shape!r}")
        if any(d <= 0 for d in shape):
            raise ToolkitError(INVALID_ARGUMENT, f"shape {list(shape)} of input {value.name!r} "
                                                 "has a dimension that is not positive")
        dims = by_name[value.name].type.tensor_type.shape.dim
        if len(dims) and len(dims) != len(shape):
            raise ToolkitError(INVALID_ARGUMENT, f"shape {list(shape)} of input {value.name!r} has "
                                                 f"rank {len(shape)}, the model's has rank {len(dims)}")
        changes_fixed_dims |= any(old.HasField("dim_value") and old.dim_value != new
                                  for old, new in zip(dims, shape))
        del dims[:]
        for d in shape:
            dims.add().dim_value = d
    del model.graph.value_info[:]
    try:
        model = shape_inference.infer_shapes(model, strict_mode=True)
    except Exception as exc:  # InferenceError, or a ValidationError from an op's checks
        raise ToolkitError(INVALID_ARGUMENT, f"input_size_list {list(map(list, shapes))} "
                                             f"does not fit the model: {exc}") from exc
    if changes_fixed_dims:
        # Shape inference does not check every operator (Conv channels, for one);
        # a trial run with zeros does.
        feeds = {s.name: np.zeros(s.shape, dtype=s.dtype) for s in input_specs(model)}
        try:
            Runner(model).run(feeds)
        except ToolkitError as exc:
            raise ToolkitError(INVALID_ARGUMENT, f"input_size_list {list(map(list, shapes))} "
                                                 f"does not fit the model: {exc.message}") from exc
    return model


def weight_axes(model) -> dict[str, int | None]:
    """Float weight initializers and the axis of their output channels.

    ``None`` means the tensor is quantised per tensor only (no channel axis, or
    uses that disagree about it).
    """
    floats = {t.name: t for t in model.graph.initializer
              if t.data_type == onnx.TensorProto.FLOAT and len(t.dims) >= 2}
    axes: dict[str, set] = {}
    for node in model.graph.node:
        uses = dict(_WEIGHT_INPUTS.get(node.op_type, {}))
        if node.op_type == "Gemm":
            trans_b = next((a.i for a in node.attribute if a.name == "transB"), 0)
            uses = {1: 0 if trans_b else 1, 0: None}
        elif node.op_type == "MatMul":
            uses = {1: -1, 0: None}
        for index, axis in uses.items():
            if index < len(node.input) and node.input[index] in floats:
                name = node.input[index]
                if axis is not None:
                    axis %= len(floats[name].dims)
                axes.setdefault(name, set()).add(axis)
    return {name: (found.pop() if len(found) == 1 else None) for name, found in axes.items()}


def initializers(model) -> dict[str, np.ndarray]:
    return {t.name: numpy_helper.to_array(t) for t in model.graph.initializer}


def with_initializers(model, replacements: dict[str, np.ndarray]) -> onnx.ModelProto:
    """A copy of ``model`` whose named initializers hold new values."""
    model = copy.deepcopy(model)
    for tensor in model.graph.initializer:
        if tensor.name in replacements:
            tensor.CopyFrom(numpy_helper.from_array(replacements[tensor.name], tensor.name))
    return model


def with_intermediate_outputs(model) -> onnx.ModelProto:
    """A copy of ``model`` that also returns every float tensor computed by a node."""
    inferred = shape_inference.infer_shapes(model)
    present = {v.name for v in inferred.graph.output}
    for value in inferred.graph.value_info:
        if (value.name not in present
                and value.type.tensor_type.elem_type == onnx.TensorProto.FLOAT):
            inferred.graph.output.append(value)
            present.add(value.name)
    return inferred


def with_outputs(model, names) -> onnx.ModelProto:
    """A copy of ``model`` that also returns the named tensors computed by its nodes."""
    model = copy.deepcopy(model)
    present = {v.name for v in model.graph.output} | {v.name for v in model.graph.input}
    model.graph.output.extend(helper.make_empty_tensor_value_info(name)
                              for name in names if name not in present)
    return model


class Runner:
    """An onnxruntime session on the CPU.

    ``optimize=False`` runs the graph node by node as written, where fusing
    nodes would change the arithmetic under study.
    """

    def __init__(self, model: onnx.ModelProto, optimize: bool = True):
        import onnxruntime as ort

        options = ort.SessionOptions()
        if not optimize:
            options.graph_optimization_level = ort.GraphOptimizationLevel.ORT_DISABLE_ALL
        # Failures reach the caller as one line; onnxruntime's own log would repeat them.
        options.log_severity_level = 4
        try:
            self._session = ort.InferenceSession(model.SerializeToString(), options,
                                                 providers=["CPUExecutionProvider"])
        except Exception as exc:  # onnxruntime's own exception types
            raise ToolkitError(MODEL_ERROR, f"onnxruntime cannot load the model: {exc}") from exc
        self.output_names = [o.name for o in self._session.get_outputs()]
        self._run_options = ort.RunOptions()
        self._run_options.log_severity_level = 4

    def run(self, feeds: dict[str, np.ndarray]) -> dict[str, np.ndarray]:
        try:
            values = self._session.run(None, feeds, self._run_options)
        except Exception as exc:
            raise ToolkitError(MODEL_ERROR, f"onnxruntime failed to run the model: {exc}") from exc
        return dict(zip(self.output_names, values))
