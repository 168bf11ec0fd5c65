"""The files of the accuracy report.

``accuracy.json``
    ``inputs`` (the analysed files), ``quantized`` (the build quantised the
    weights), ``activations_quantized`` (it also calibrated the activations),
    ``outputs`` and ``layers``: objects keyed by tensor name, each holding
    ``cosine``, ``snr_db`` (null when not finite) and ``max_abs_error``; an
    output also names its ``files``. ``layers`` lists every quantised
    activation in graph order.
``accuracy.txt``
    The same as tables, as printed.
``accuracy.html``
    One self-contained page with the tables and a per-layer SNR chart (SVG).
``output<N>_float.npy``, ``output<N>_simulated.npy``
    Each output of both models, named by position because tensor names may
    hold any character.
"""

from __future__ import annotations

import json
import math
import os
from html import escape

import numpy as np

from .analysis import Measurement, compare, format_table, snr_text

# Colour bands of the chart (dB): below the first a layer loses much of its
# signal, above the second 8 bits serve it well.
POOR_SNR_DB = 20.0
GOOD_SNR_DB = 30.0
COLOURS = {"poor": "#d62728", "fair": "#ff9f1c", "good": "#2ca02c", "exact": "#7f7f7f"}

ROW_HEIGHT = 18
BAR_HEIGHT = 12
CHART_WIDTH = 420
LABEL_CHAR_WIDTH = 7  # roughly, at the chart's 12 px monospace font
LABEL_MAX_CHARS = 40
VALUE_WIDTH = 60
AXIS_HEIGHT = 28

STYLE = """
body { font-family: sans-serif; margin: 2em; color: #222; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #ccc; padding: 2px 8px; }
td.number { text-align: right; font-family: monospace; }
svg text { font-family: monospace; font-size: 12px; }
"""


def write_report(directory: str, measurement: Measurement, *, inputs: list[str],
                 quantized: bool) -> str:
    """Write the report's files into ``directory``; return its text."""
    outputs = {}
    for index, (name, reference) in enumerate(measurement.reference.items()):
        files = {"float": f"output{index}_float.npy", "simulated": f"output{index}_simulated.npy"}
        np.save(os.path.join(directory, files["float"]), reference)
        np.save(os.path.join(directory, files["simulated"]), measurement.simulated[name])
        outputs[name] = {**compare(reference, measurement.simulated[name]), "files": files}
    report = {"inputs": inputs, "quantized": quantized,
              "activations_quantized": bool(measurement.layers),
              "outputs": outputs, "layers": measurement.layers}
    text = render_text(report)
    files = {"accuracy.json": json.dumps(report, indent=2, allow_nan=False) + "\n",
             "accuracy.txt": text + "\n", "accuracy.html": render_html(report)}
    for name, content in files.items():
        with open(os.path.join(directory, name), "w", encoding="utf-8") as file:
            file.write(content)
    return text


def render_text(report: dict) -> str:
    parts = [format_table(report["outputs"])]
    if report["layers"]:
        parts.append(format_table(report["layers"], "quantised activation"))
    elif report["quantized"]:
        parts.append(_what_was_simulated(report))
    return "\n\n".join(parts)


def render_html(report: dict) -> str:
    layers = report["layers"]
    parts = ["<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
             "<title>Accuracy report</title>", f"<style>{STYLE}</style>", "</head>", "<body>",
             "<h1>Accuracy report</h1>",
             f"<p>Inputs: {escape(', '.join(report['inputs']))}. {escape(_what_was_simulated(report))}</p>",
             "<h2>Outputs</h2>", _table(report["outputs"], "output")]
    if layers:
        parts += ["<h2>SNR per quantised activation</h2>",
                  f"<p>Bars: red below {POOR_SNR_DB:g} dB, orange below {GOOD_SNR_DB:g} dB, "
                  "green above; grey where the layer is exact.</p>",
                  snr_chart(layers), "<h2>Layers</h2>", _table(layers, "layer")]
    parts += ["</body>", "</html>", ""]
    return "\n".join(parts)


def _what_was_simulated(report: dict) -> str:
    if not report["quantized"]:
        return "The model was built without quantisation."
    if not report["activations_quantized"]:
        return ("Weights quantised; activations stay in float because build had no data "
                "to calibrate them with.")
    return "Weights and activations quantised to 8 bits at the calibrated ranges."


def _table(metrics: dict[str, dict], heading: str) -> str:
    rows = [f"<tr><th>{escape(heading)}</th><th>cosine</th><th>max abs error</th>"
            "<th>SNR (dB)</th></tr>"]
    for name, m in metrics.items():
        rows.append(f"<tr><td>{escape(name)}</td><td class=\"number\">{m['cosine']:.6f}</td>"
                    f"<td class=\"number\">{m['max_abs_error']:.6g}</td>"
                    f"<td class=\"number\">{snr_text(m)}</td></tr>")
    return "<table>\n" + "\n".join(rows) + "\n</table>"


def _band(metric: dict) -> str:
    snr = metric["snr_db"]
    if snr is None:
        return "exact" if metric["max_abs_error"] == 0.0 else "poor"
    return "poor" if snr < POOR_SNR_DB else "fair" if snr < GOOD_SNR_DB else "good"


def _label(name: str) -> str:
    return name if len(name) <= LABEL_MAX_CHARS else name[:LABEL_MAX_CHARS - 1] + "…"


def snr_chart(layers: dict[str, dict]) -> str:
    """A horizontal bar per layer, its length the SNR in dB on a common scale from 0."""
    finite = [m["snr_db"] for m in layers.values() if m["snr_db"] is not None]
    top = max(10.0, 10.0 * math.ceil(max(finite, default=0.0) / 10.0))
    label_width = LABEL_CHAR_WIDTH * max(len(_label(name)) for name in layers) + 8
    width = label_width + CHART_WIDTH + VALUE_WIDTH
    height = ROW_HEIGHT * len(layers) + AXIS_HEIGHT
    items = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'viewBox="0 0 {width} {height}" role="img" aria-label="SNR per layer in dB">']
    for row, (name, metric) in enumerate(layers.items()):
        y = row * ROW_HEIGHT
        snr = metric["snr_db"]
        band = _band(metric)
        if snr is None:
            length = CHART_WIDTH if band == "exact" else 0.0
        else:
            length = CHART_WIDTH * min(max(snr, 0.0), top) / top
        items += [
            f'<g><title>{escape(name)}: {snr_text(metric)} dB</title>',
            f'<text x="{label_width - 8}" y="{y + BAR_HEIGHT}" text-anchor="end">'
            f"{escape(_label(name))}</text>",
            f'<rect class="bar {band}" x="{label_width}" y="{y + 2}" width="{length:.1f}" '
            f'height="{BAR_HEIGHT}" fill="{COLOURS[band]}"/>',
            f'<text x="{label_width + length + 4:.1f}" y="{y + BAR_HEIGHT}">{snr_text(metric)}'
            "</text></g>"]
    axis_y = ROW_HEIGHT * len(layers) + 4
    items.append(f'<line x1="{label_width}" y1="{axis_y}" x2="{label_width + CHART_WIDTH}" '
                 f'y2="{axis_y}" stroke="#444"/>')
    for tick in range(0, int(top) + 1, 10):
        x = label_width + CHART_WIDTH * tick / top
        items += [f'<line x1="{x:.1f}" y1="{axis_y}" x2="{x:.1f}" y2="{axis_y + 4}" stroke="#444"/>',
                  f'<text x="{x:.1f}" y="{axis_y + 16}" text-anchor="middle">{tick}</text>']
    items.append(f'<text x="{label_width + CHART_WIDTH + 8}" y="{axis_y + 16}">dB</text>')
    items.append("</svg>")
    return "\n".join(items)
