"""The options of the config stage, checked once and kept as one value."""

from __future__ import annotations

import math
from dataclasses import asdict, dataclass, fields

from .checks import require_list, require_type
from .errors import INVALID_ARGUMENT, ToolkitError

QUANTIZED_DTYPES = ("asymmetric_quantized-8",)
QUANTIZED_ALGORITHMS = ("normal", "mmse")
QUANTIZED_METHODS = ("channel", "group", "layers")
FLOAT_DTYPES = ("float16", "float32", "bfloat16")
OPTIMIZATION_LEVELS = range(0, 4)


@dataclass(frozen=True)
class Options:
    mean_values: tuple[float, ...] | None = None
    std_values: tuple[float, ...] | None = None
    quantized_dtype: str = "asymmetric_quantized-8"
    quantized_algorithm: str = "normal"
    quantized_method: str = "channel"
    target_platform: str | None = None
    quant_img_RGB2BGR: bool = False
    float_dtype: str = "float16"
    optimization_level: int = 3
    custom_string: str | None = None
    remove_weight: bool = False
    compress_weight: bool = False
    inputs_yuv_fmt: str | None = None
    single_core_mode: bool = False

    def to_json(self) -> dict:
        values = asdict(self)
        for key in ("mean_values", "std_values"):
            if values[key] is not None:
                values[key] = list(values[key])
        return values


def _numbers(name, values) -> tuple[float, ...] | None:
    if values is None:
        return None
    require_list(name, values, (int, float))
    numbers = tuple(float(v) for v in values)
    if not numbers:
        raise ToolkitError(INVALID_ARGUMENT, f"{name} is empty")
    if not all(math.isfinite(v) for v in numbers):
        raise ToolkitError(INVALID_ARGUMENT, f"{name} holds a value that is not finite")
    return numbers


def _one_of(name, value, allowed):
    require_type(name, value, (str,))
    if value not in allowed:
        raise ToolkitError(INVALID_ARGUMENT, f"{name} {value!r} is not one of [{', '.join(allowed)}]")


def make_options(**given) -> Options:
    """Checked options: a wrong type or an unknown name raises ``TypeError``, a wrong value
    ``ToolkitError``. Options not given keep the defaults of :class:`Options`."""
    unknown = sorted(set(given) - {f.name for f in fields(Options)})
    if unknown:
        raise TypeError(f"config() got unexpected keyword argument(s) {unknown}")
    mean = _numbers("mean_values", given.get("mean_values"))
    std = _numbers("std_values", given.get("std_values"))
    if mean is not None and std is not None and len(mean) != len(std):
        raise ToolkitError(INVALID_ARGUMENT, f"mean_values has {len(mean)} entries, "
                                             f"std_values has {len(std)}")
    if std is not None and 0.0 in std:
        raise ToolkitError(INVALID_ARGUMENT, "std_values holds a zero")
    options = Options(**{**given, "mean_values": mean, "std_values": std})
    _one_of("quantized_dtype", options.quantized_dtype, QUANTIZED_DTYPES)
    _one_of("quantized_algorithm", options.quantized_algorithm, QUANTIZED_ALGORITHMS)
    _one_of("quantized_method", options.quantized_method, QUANTIZED_METHODS)
    _one_of("float_dtype", options.float_dtype, FLOAT_DTYPES)
    for name in ("target_platform", "custom_string", "inputs_yuv_fmt"):
        require_type(name, getattr(options, name), (str,), optional=True)
    if options.target_platform == "":
        raise ToolkitError(INVALID_ARGUMENT, "target_platform is empty")
    for name in ("quant_img_RGB2BGR", "remove_weight", "compress_weight", "single_core_mode"):
        require_type(name, getattr(options, name), (bool,))
    require_type("optimization_level", options.optimization_level, (int,))
    if options.optimization_level not in OPTIMIZATION_LEVELS:
        raise ToolkitError(INVALID_ARGUMENT, f"optimization_level {options.optimization_level} "
                                             "is outside [0, 3]")
    return options
