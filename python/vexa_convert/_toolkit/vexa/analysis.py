"""Comparison of float and quantised outputs, and its report."""

from __future__ import annotations

import math

import numpy as np

from .quantize import sqnr_db


def compare(reference: np.ndarray, candidate: np.ndarray) -> dict:
    """Cosine similarity, largest absolute error and SNR (dB) of ``candidate`` against ``reference``.

    SNR is ``None`` when it is not finite: no noise (equal outputs) or no signal
    (a zero reference). Cosine is 1 when both are zero.
    """
    ref = np.asarray(reference, dtype=np.float64).ravel()
    cand = np.asarray(candidate, dtype=np.float64).ravel()
    error = float(np.abs(ref - cand).max()) if ref.size else 0.0
    norms = float(np.linalg.norm(ref)) * float(np.linalg.norm(cand))
    if norms == 0.0:
        cosine = 1.0 if error == 0.0 else 0.0
    else:
        cosine = float(ref @ cand) / norms
    snr = sqnr_db(ref, cand)
    return {"cosine": cosine, "max_abs_error": error,
            "snr_db": float(snr) if math.isfinite(snr) else None}


def format_table(metrics: dict[str, dict]) -> str:
    headers = ("output", "cosine", "max abs error", "SNR (dB)")
    rows = [(name,
             f"{m['cosine']:.6f}",
             f"{m['max_abs_error']:.6g}",
             _snr_text(m))
            for name, m in metrics.items()]
    widths = [max(len(r[i]) for r in (headers, *rows)) for i in range(len(headers))]
    line = "+" + "+".join("-" * (w + 2) for w in widths) + "+"

    def render(row):
        cells = [row[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(row[1:], widths[1:])]
        return "| " + " | ".join(cells) + " |"

    return "\n".join([line, render(headers), line, *map(render, rows), line])


def _snr_text(metric: dict) -> str:
    if metric["snr_db"] is not None:
        return f"{metric['snr_db']:.2f}"
    return "inf" if metric["max_abs_error"] == 0.0 else "-inf"
