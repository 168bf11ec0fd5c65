"""Comparison of the float model with the model as the device runs it."""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np
import onnx

from . import graph
from .quantize import sqnr_db
from .simulate import with_quantized_activations


@dataclass
class Measurement:
    reference: dict[str, np.ndarray]  # float model's outputs
    simulated: dict[str, np.ndarray]  # the device's outputs
    layers: dict[str, dict]  # metrics of each quantised activation, in graph order


def measure(float_model: onnx.ModelProto, built_model: onnx.ModelProto, feeds: dict,
            activations: dict[str, tuple]) -> Measurement:
    """Run both models on ``feeds``; ``activations`` maps each quantised tensor to
    its ``(scale, zero_point)``."""
    outputs = [o.name for o in float_model.graph.output]
    # Both run unoptimised, so that they differ only where the device's arithmetic does.
    float_runner = graph.Runner(graph.with_outputs(float_model, activations), optimize=False)
    reference = {**feeds, **float_runner.run(feeds)}
    device, quantized = with_quantized_activations(built_model, activations)
    values = graph.Runner(device, optimize=False).run(feeds)
    return Measurement(
        reference={name: reference[name] for name in outputs},
        simulated={name: values[quantized.get(name, name)] for name in outputs},
        layers={name: compare(reference[name], values[quantized[name]]) for name in activations})


def compare(reference: np.ndarray, candidate: np.ndarray) -> dict:
    """Cosine similarity, largest absolute error and SNR (dB) of ``candidate`` against ``reference``.

    SNR is ``None`` when it is not finite: no noise (equal outputs) or no signal
    (a zero reference). Cosine is 1 when both are zero.
    """
    ref = np.asarray(reference, dtype=np.float64).ravel()
    cand = np.asarray(candidate, dtype=np.float64).ravel()
    error = float(np.abs(ref - cand).max()) if ref.size else 0.0
    # Plain sums, not BLAS: its threads cost more than they save on activations this size.
    norms = math.sqrt(float((ref * ref).sum()) * float((cand * cand).sum()))
    if norms == 0.0:
        cosine = 1.0 if error == 0.0 else 0.0
    else:
        cosine = float((ref * cand).sum()) / norms
    snr = sqnr_db(ref, cand)
    return {"cosine": cosine, "max_abs_error": error,
            "snr_db": float(snr) if math.isfinite(snr) else None}


def format_table(metrics: dict[str, dict], heading: str = "output") -> str:
    headers = (heading, "cosine", "max abs error", "SNR (dB)")
    rows = [(name,
             f"{m['cosine']:.6f}",
             f"{m['max_abs_error']:.6g}",
             snr_text(m))
            for name, m in metrics.items()]
    widths = [max(len(r[i]) for r in (headers, *rows)) for i in range(len(headers))]
    line = "+" + "+".join("-" * (w + 2) for w in widths) + "+"

    def render(row):
        cells = [row[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(row[1:], widths[1:])]
        return "| " + " | ".join(cells) + " |"

    return "\n".join([line, render(headers), line, *map(render, rows), line])


def snr_text(metric: dict) -> str:
    if metric["snr_db"] is not None:
        return f"{metric['snr_db']:.2f}"
    return "inf" if metric["max_abs_error"] == 0.0 else "-inf"
