"""Input data: dataset files, ``.npy`` inputs, shape checks and preprocessing."""

from __future__ import annotations

import os
from dataclasses import dataclass

import numpy as np

from .errors import FILE_ERROR, INVALID_ARGUMENT, ToolkitError
from .graph import TensorSpec


@dataclass(frozen=True)
class Preprocessing:
    """Per-channel normalisation ``(x - mean) / std`` and channel reversal."""

    mean_values: tuple[float, ...] | None = None
    std_values: tuple[float, ...] | None = None
    reverse_channels: bool = False

    def channel_axis(self, tensor: TensorSpec, array: np.ndarray) -> int | None:
        """The axis holding the channels, preferring NCHW over NHWC."""
        counts = {len(v) for v in (self.mean_values, self.std_values) if v is not None}
        if not counts or array.ndim < 2:
            return None
        count = counts.pop()
        for axis in (1, array.ndim - 1):
            if count in (1, array.shape[axis]):
                return axis
        raise ToolkitError(INVALID_ARGUMENT,
                           f"mean_values/std_values have {count} entries, input "
                           f"{tensor.name!r} of shape {list(array.shape)} has no axis of that size")

    def apply(self, tensor: TensorSpec, array: np.ndarray) -> np.ndarray:
        if not np.issubdtype(tensor.dtype, np.floating):
            return array
        if self.reverse_channels and array.ndim == 4:
            axis = 1 if array.shape[1] == 3 else (3 if array.shape[3] == 3 else None)
            if axis is not None:
                array = np.flip(array, axis=axis)
        axis = self.channel_axis(tensor, array)
        if axis is None:
            return array
        view = [1] * array.ndim
        view[axis] = -1
        if self.mean_values is not None:
            array = array - np.asarray(self.mean_values, dtype=array.dtype).reshape(view)
        if self.std_values is not None:
            array = array / np.asarray(self.std_values, dtype=array.dtype).reshape(view)
        return np.ascontiguousarray(array, dtype=tensor.dtype)


def fit_to_tensor(tensor: TensorSpec, array, where: str) -> np.ndarray:
    """``array`` in the input's dtype and rank, or a reason why it does not fit."""
    array = np.asarray(array)
    if array.dtype.kind not in "biuf":
        raise ToolkitError(INVALID_ARGUMENT, f"{where}: array of dtype {array.dtype} "
                                             f"cannot feed input {tensor.name!r}")
    rank = len(tensor.shape)
    batch = tensor.shape[0] if rank else None
    if rank and array.ndim == rank - 1 and (batch == 1 or not isinstance(batch, int)):
        array = array[np.newaxis]  # a single sample without its batch axis
    if rank and array.ndim != rank or any(
            isinstance(d, int) and d != a for d, a in zip(tensor.shape, array.shape)):
        raise ToolkitError(INVALID_ARGUMENT, f"{where}: shape {list(array.shape)} does not fit "
                                             f"input {tensor.name!r} of shape {list(tensor.shape)}")
    return np.ascontiguousarray(array, dtype=tensor.dtype)


def load_npy(path: str) -> np.ndarray:
    try:
        return np.load(path, allow_pickle=False)
    except FileNotFoundError as exc:
        raise ToolkitError(FILE_ERROR, f"input file not found: {path!r}") from exc
    except (OSError, ValueError) as exc:
        raise ToolkitError(FILE_ERROR, f"cannot read {path!r} as a .npy array: {exc}") from exc


def read_dataset(path, input_count: int) -> list[list[str]]:
    """The samples of a dataset file: one line per sample, one ``.npy`` path per input.

    Relative paths are relative to the dataset file's directory; blank lines and
    lines starting with ``#`` are skipped.
    """
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"dataset must be a path, got {type(path).__name__}")
    try:
        with open(path, encoding="utf-8") as file:
            lines = file.read().splitlines()
    except FileNotFoundError as exc:
        raise ToolkitError(FILE_ERROR, f"dataset file not found: {os.fspath(path)!r}") from exc
    except (OSError, UnicodeDecodeError) as exc:
        raise ToolkitError(FILE_ERROR, f"cannot read dataset file {os.fspath(path)!r}: {exc}") from exc
    base = os.path.dirname(os.path.abspath(path))
    samples = []
    for number, line in enumerate(lines, start=1):
        fields = line.split()
        if not fields or fields[0].startswith("#"):
            continue
        if len(fields) != input_count:
            raise ToolkitError(INVALID_ARGUMENT, f"dataset line {number} names {len(fields)} "
                                                 f"file(s), the model has {input_count} input(s)")
        samples.append([os.path.join(base, f) for f in fields])
    if not samples:
        raise ToolkitError(INVALID_ARGUMENT, f"dataset file {os.fspath(path)!r} names no samples")
    return samples
