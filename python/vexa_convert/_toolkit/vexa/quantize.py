"""Asymmetric 8-bit quantisation in numpy.

A tensor is split into blocks that share one ``scale`` and ``zero_point``:

* per tensor (``axis`` is ``None``): one block;
* per channel: one block per index along ``axis`` (``group_size`` 1);
* per group: consecutive runs of ``group_size`` channels along ``axis``
  (the last group may be shorter).

``q = clip(round(x / scale) + zero_point, 0, 255)`` and
``x' = (q - zero_point) * scale``, computed in float32. The range of each block
is widened to include 0 so that zero (padding, ReLU output) is exact.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

QMIN = 0
QMAX = 255
GROUP_SIZE = 4
# The mmse search shrinks the min/max range by geometrically spaced ratios in
# [MMSE_LOWEST_RATIO, 1]: heavy tails can make the best range far narrower.
MMSE_STEPS = 64
MMSE_LOWEST_RATIO = 0.02


@dataclass(frozen=True)
class QuantParams:
    scale: np.ndarray  # float32, one entry per block
    zero_point: np.ndarray  # uint8, one entry per block
    axis: int | None
    group_size: int = 1

    def __post_init__(self):
        if self.scale.shape != self.zero_point.shape or self.scale.ndim != 1:
            raise ValueError("scale and zero_point must be 1-D arrays of one length")


def _block_starts(channels: int, group_size: int) -> np.ndarray:
    return np.arange(0, channels, group_size)


def _rows(x: np.ndarray, axis: int | None) -> np.ndarray:
    """The tensor as a 2-D array, one row per channel (one row when per tensor)."""
    if axis is None:
        return x.reshape(1, -1)
    return np.moveaxis(x, axis, 0).reshape(x.shape[axis], -1)


def _params_for_range(lo: np.ndarray, hi: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    lo = np.minimum(lo, 0.0).astype(np.float64)
    hi = np.maximum(hi, 0.0).astype(np.float64)
    scale = (hi - lo) / (QMAX - QMIN)
    scale = np.where(scale > 0, scale, 1.0).astype(np.float32)
    zero_point = np.clip(np.rint(QMIN - lo / scale), QMIN, QMAX).astype(np.uint8)
    return scale, zero_point


def _expand(values: np.ndarray, channels: int, group_size: int) -> np.ndarray:
    return np.repeat(values, group_size)[:channels]


def _quantize_rows(rows, scale_rows, zp_rows):
    q = np.rint(rows / scale_rows[:, None]) + zp_rows[:, None].astype(np.float32)
    return np.clip(q, QMIN, QMAX).astype(np.uint8)


def _dequantize_rows(q_rows, scale_rows, zp_rows):
    return (q_rows.astype(np.float32) - zp_rows[:, None].astype(np.float32)) * scale_rows[:, None]


def choose_params(x: np.ndarray, axis: int | None, group_size: int = 1,
                  algorithm: str = "normal") -> QuantParams:
    """Quantisation parameters for ``x``: min/max ("normal") or least squared error ("mmse")."""
    x = np.asarray(x, dtype=np.float32)
    if axis is not None:
        axis = axis % x.ndim
    if axis is None:
        group_size = 1
    rows = _rows(x, axis)
    channels = rows.shape[0]
    starts = _block_starts(channels, group_size)
    lo = np.minimum.reduceat(rows.min(axis=1), starts)
    hi = np.maximum.reduceat(rows.max(axis=1), starts)
    if algorithm == "normal":
        scale, zero_point = _params_for_range(lo, hi)
    elif algorithm == "mmse":
        scale, zero_point = _mmse_params(rows, lo, hi, starts, group_size)
    else:
        raise ValueError(f"unknown quantisation algorithm {algorithm!r}")
    return QuantParams(scale, zero_point, axis, group_size)


def _mmse_params(rows, lo, hi, starts, group_size):
    channels = rows.shape[0]
    best_err = np.full(lo.shape, np.inf)
    best_scale, best_zp = _params_for_range(lo, hi)
    # Ratio 1.0 is part of the grid, so mmse is never worse than min/max.
    for ratio in np.geomspace(1.0, MMSE_LOWEST_RATIO, MMSE_STEPS):
        scale, zp = _params_for_range(lo * ratio, hi * ratio)
        s_rows = _expand(scale, channels, group_size)
        z_rows = _expand(zp, channels, group_size)
        deq = _dequantize_rows(_quantize_rows(rows, s_rows, z_rows), s_rows, z_rows)
        err = np.add.reduceat(((deq - rows).astype(np.float64) ** 2).sum(axis=1), starts)
        better = err < best_err
        best_err = np.where(better, err, best_err)
        best_scale = np.where(better, scale, best_scale)
        best_zp = np.where(better, zp, best_zp)
    return best_scale.astype(np.float32), best_zp.astype(np.uint8)


def _row_params(params: QuantParams, channels: int):
    if params.axis is None:
        return params.scale, params.zero_point
    return (_expand(params.scale, channels, params.group_size),
            _expand(params.zero_point, channels, params.group_size))


def _check_blocks(shape, params: QuantParams):
    if params.axis is None:
        expected = 1
    else:
        expected = -(-shape[params.axis] // params.group_size)
    if params.scale.shape[0] != expected:
        raise ValueError(f"{params.scale.shape[0]} quantisation blocks given, "
                         f"{expected} expected for shape {tuple(shape)}")


def quantize(x: np.ndarray, params: QuantParams) -> np.ndarray:
    """The uint8 tensor of ``x`` under ``params``, same shape as ``x``."""
    x = np.asarray(x, dtype=np.float32)
    _check_blocks(x.shape, params)
    rows = _rows(x, params.axis)
    q = _quantize_rows(rows, *_row_params(params, rows.shape[0]))
    return _restore(q, x.shape, params.axis)


def dequantize(q: np.ndarray, params: QuantParams) -> np.ndarray:
    """The float32 tensor that the uint8 tensor ``q`` stands for."""
    q = np.asarray(q)
    if q.dtype != np.uint8:
        raise TypeError(f"quantised tensors are uint8, got {q.dtype}")
    _check_blocks(q.shape, params)
    rows = _rows(q, params.axis)
    x = _dequantize_rows(rows, *_row_params(params, rows.shape[0]))
    return _restore(x, q.shape, params.axis)


def _restore(rows: np.ndarray, shape, axis):
    if axis is None:
        return rows.reshape(shape)
    moved = (shape[axis],) + tuple(d for i, d in enumerate(shape) if i != axis)
    return np.moveaxis(rows.reshape(moved), 0, axis)


def sqnr_db(reference: np.ndarray, approximation: np.ndarray) -> float:
    """Signal-to-noise ratio in dB: ``inf`` when the two are equal, ``-inf`` when
    ``reference`` is zero and they differ."""
    reference = np.asarray(reference, dtype=np.float64)
    noise = float(((reference - approximation) ** 2).sum())
    signal = float((reference ** 2).sum())
    if noise == 0.0:
        return float("inf")
    if signal == 0.0:
        return float("-inf")
    return float(10.0 * np.log10(signal / noise))


def round_to_float_dtype(x: np.ndarray, float_dtype: str) -> np.ndarray:
    """``x`` rounded to the precision of ``float_dtype``, kept as float32."""
    x = np.asarray(x, dtype=np.float32)
    if float_dtype == "float32":
        return x.copy()
    if float_dtype == "float16":
        return x.astype(np.float16).astype(np.float32)
    if float_dtype == "bfloat16":
        bits = x.view(np.uint32).astype(np.uint64)
        # Round to nearest, ties to even, on the upper 16 bits.
        rounded = ((bits + 0x7FFF + ((bits >> 16) & 1)) & 0xFFFF0000).astype(np.uint32)
        return np.where(np.isnan(x), x, rounded.view(np.float32))
    raise ValueError(f"unknown float dtype {float_dtype!r}")
