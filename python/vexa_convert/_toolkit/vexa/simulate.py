"""The built model as the device runs it, simulated in float.

The weights are already the dequantised values of their uint8 tensors. The
device also keeps every activation it writes to memory in uint8, one scale and
zero point per tensor from the calibrated min/max range. The simulation puts a
QuantizeLinear/DequantizeLinear pair where each such tensor is produced, so
every reader sees the value the device would read back.

Not every tensor reaches memory: a Relu or Clip that is the only reader of a
node's output runs as that node's output stage, so only its result is stored.
"""

from __future__ import annotations

import copy

import numpy as np
import onnx
from onnx import helper, numpy_helper

from . import graph

FUSED_ACTIVATIONS = ("Relu", "Clip")
# The contrib operators of onnxruntime take the same arguments as the standard
# ones, and work whatever opset the model imports (the standard pair needs 10+).
QDQ_DOMAIN = "com.microsoft"
QDQ_DOMAIN_VERSION = 1


def stored_activations(model: onnx.ModelProto, calibrated) -> list[str]:
    """The calibrated tensors the device writes to memory: inputs first, then in node order."""
    calibrated = set(calibrated)
    readers: dict[str, list[str]] = {}
    for node in model.graph.node:
        for name in node.input:
            readers.setdefault(name, []).append(node.op_type)
    outputs = {v.name for v in model.graph.output}

    def fused(name):
        return name not in outputs and len(readers.get(name, ())) == 1 \
            and readers[name][0] in FUSED_ACTIVATIONS

    order = [v.name for v in graph.real_inputs(model)]
    order += [name for node in model.graph.node for name in node.output
              if name and not fused(name)]
    return [name for name in order if name in calibrated]


def activation_params(model: onnx.ModelProto, ranges: list[dict]) -> dict[str, tuple]:
    """``(scale, zero_point)`` of each stored activation, from build's calibrated ``ranges``."""
    by_name = {r["name"]: r for r in ranges}
    return {name: (by_name[name]["scale"][0], by_name[name]["zero_point"][0])
            for name in stored_activations(model, by_name)}


class _Names:
    """Fresh tensor names that clash with none of the model's."""

    def __init__(self, model):
        self._taken = graph.value_names(model) | {t.name for t in model.graph.initializer}

    def new(self, base: str) -> str:
        name, number = base, 1
        while name in self._taken:
            number += 1
            name = f"{base}#{number}"
        self._taken.add(name)
        return name


def with_quantized_activations(model: onnx.ModelProto, params: dict[str, tuple]):
    """``model`` with the tensors of ``params`` (name: ``(scale, zero_point)``) quantised.

    Returns the new model and, for each quantised tensor, the name of the output
    that holds its quantised value. The model's outputs come first and keep their
    names where they are not quantised.
    """
    model = copy.deepcopy(model)
    names = _Names(model)
    quantized = {name: names.new(f"{name}/quantized") for name in params}
    pairs: dict[str, list[onnx.NodeProto]] = {}
    for name, (scale, zero_point) in params.items():
        scale_name, zero_name = names.new(f"{name}/scale"), names.new(f"{name}/zero_point")
        model.graph.initializer.extend([
            numpy_helper.from_array(np.asarray(scale, dtype=np.float32), scale_name),
            numpy_helper.from_array(np.asarray(zero_point, dtype=np.uint8), zero_name)])
        stored = names.new(f"{name}/uint8")
        pairs[name] = [
            helper.make_node("QuantizeLinear", [name, scale_name, zero_name], [stored],
                             domain=QDQ_DOMAIN),
            helper.make_node("DequantizeLinear", [stored, scale_name, zero_name], [quantized[name]],
                             domain=QDQ_DOMAIN)]
    nodes = [n for v in graph.real_inputs(model) for n in pairs.get(v.name, ())]
    for node in model.graph.node:
        node.input[:] = [quantized.get(name, name) for name in node.input]
        nodes.append(node)
        nodes.extend(n for name in node.output for n in pairs.get(name, ()))
    del model.graph.node[:]
    model.graph.node.extend(nodes)

    kept = [v for v in model.graph.output if v.name not in quantized]
    del model.graph.output[:]
    model.graph.output.extend(kept)
    model.graph.output.extend(helper.make_empty_tensor_value_info(quantized[name]) for name in params)
    if not any(o.domain == QDQ_DOMAIN for o in model.opset_import):
        model.opset_import.append(helper.make_opsetid(QDQ_DOMAIN, QDQ_DOMAIN_VERSION))
    return model, quantized
