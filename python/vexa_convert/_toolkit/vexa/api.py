"""The toolkit object: one model taken from ONNX through build to an exported container.

Every stage method returns 0 on success and a non-zero code from
:mod:`vexa.errors` on failure, after printing a one-line reason to standard
error. Methods raise only for programming errors (a wrong argument type or an
unknown keyword). Stages run in the order ``config`` (optional, and only before
``load_onnx``), ``load_onnx``, ``build``, then ``accuracy_analysis`` and
``export_vexa`` in any order and as often as wanted.
"""

from __future__ import annotations

import functools
import os
import sys
from dataclasses import dataclass, field

import numpy as np
import onnx

from . import __version__, graph
from .analysis import measure
from .checks import require_list, require_path, require_type
from .container import QuantizedTensor, write_vexa
from .data import Preprocessing, fit_to_tensor, load_npy, read_dataset
from .errors import (FILE_ERROR, INVALID_ARGUMENT, STAGE_ORDER, UNSUPPORTED, ToolkitError)
from .options import Options, make_options
from .quantize import GROUP_SIZE, choose_params, quantize, round_to_float_dtype, sqnr_db
from .report import write_report
from .simulate import activation_params

# auto_hybrid keeps a weight in float when 8 bits leave less signal-to-noise than
# this (dB): about 6.6 of the 8 bits doing useful work.
HYBRID_SQNR_DB = 40.0
DEFAULT_SNAPSHOT_DIR = "snapshot"


def _stage(method):
    """Turn a stage's ToolkitError (and file-system errors) into a code and a stderr line."""

    @functools.wraps(method)
    def run(self, *args, **kwargs):
        try:
            method(self, *args, **kwargs)
        except ToolkitError as error:
            code, message = error.code, error.message
        except OSError as error:
            code, message = FILE_ERROR, " ".join(str(error).split())
        else:
            return 0
        print(f"vexa: {method.__name__}: {message}", file=sys.stderr, flush=True)
        return code

    return run


@dataclass
class _Loaded:
    path: str
    model: onnx.ModelProto
    inputs: list[graph.TensorSpec]
    outputs: list[graph.TensorSpec]
    initial_values: list[np.ndarray] | None


@dataclass
class _Built:
    options: dict
    model: onnx.ModelProto  # the float graph with the weights the target would use
    quantized: dict[str, QuantizedTensor] = field(default_factory=dict)
    sqnr: dict[str, float | None] = field(default_factory=dict)
    kept_float: list[str] = field(default_factory=list)
    activations: list[dict] = field(default_factory=list)


class VEXA:
    def __init__(self):
        self._options = Options()
        self._loaded: _Loaded | None = None
        self._built: _Built | None = None

    # -- config ---------------------------------------------------------------------------------

    @_stage
    def config(self, **options):
        """Check and keep the options: the fields of :class:`vexa.options.Options`, which
        holds their defaults.

        ``target_platform``, ``optimization_level``, ``custom_string``,
        ``inputs_yuv_fmt`` and ``single_core_mode`` are only recorded in the export.
        """
        checked = make_options(**options)
        if self._loaded is not None:
            raise ToolkitError(STAGE_ORDER, "config must be called before load_onnx")
        self._options = checked

    # -- load -----------------------------------------------------------------------------------

    @_stage
    def load_onnx(self, model, inputs=None, outputs=None, input_size_list=None,
                  input_initial_val=None):
        """Load and check an ONNX model, cut it at ``inputs``/``outputs``, fix input shapes.

        ``input_initial_val`` (one array per input) calibrates ``build`` when it has no dataset.
        """
        require_path("model", model)
        require_list("inputs", inputs, (str,))
        require_list("outputs", outputs, (str,))
        require_list("input_size_list", input_size_list, (list, tuple))
        require_list("input_initial_val", input_initial_val, (object,))
        for kind, names in (("inputs", inputs), ("outputs", outputs)):
            if names is not None and len(set(names)) != len(names):
                raise ToolkitError(INVALID_ARGUMENT, f"{kind} names a tensor twice: {list(names)}")
        if inputs is not None and input_size_list is not None and len(inputs) != len(input_size_list):
            raise ToolkitError(INVALID_ARGUMENT, f"input_size_list has {len(input_size_list)} "
                                                 f"entries for {len(inputs)} input(s)")
        # A new model invalidates whatever was built from the previous one.
        self._loaded = self._built = None
        proto = graph.load(model)
        proto = graph.cut(proto, inputs, outputs)
        if input_size_list is not None:
            proto = graph.fix_input_shapes(proto, input_size_list)
        specs = graph.input_specs(proto)
        initial = None
        if input_initial_val is not None:
            if len(input_initial_val) != len(specs):
                raise ToolkitError(INVALID_ARGUMENT, f"input_initial_val has {len(input_initial_val)} "
                                                     f"array(s), the model has {len(specs)} input(s)")
            initial = [fit_to_tensor(s, a, "input_initial_val") for s, a in zip(specs, input_initial_val)]
        self._loaded = _Loaded(os.fspath(model), proto, specs, graph.output_specs(proto), initial)

    # -- build ----------------------------------------------------------------------------------

    @_stage
    def build(self, do_quantization=True, dataset=None, vexa_batch_size=None, auto_hybrid=False):
        """Quantise the weights and calibrate activation ranges on the dataset.

        Tensors left in float are rounded to ``float_dtype``. ``vexa_batch_size``
        joins samples into batches when every input has a dynamic batch size.
        """
        require_type("do_quantization", do_quantization, (bool,))
        require_type("auto_hybrid", auto_hybrid, (bool,))
        require_path("dataset", dataset, optional=True)
        require_type("vexa_batch_size", vexa_batch_size, (int,), optional=True)
        if vexa_batch_size is not None:
            if vexa_batch_size < 1:
                raise ToolkitError(INVALID_ARGUMENT, f"vexa_batch_size {vexa_batch_size} is not positive")
        loaded = self._require_loaded("build")
        self._built = None
        options = self._options
        build_options = {"do_quantization": do_quantization,
                         "dataset": None if dataset is None else os.fspath(dataset),
                         "vexa_batch_size": vexa_batch_size, "auto_hybrid": auto_hybrid}
        weights = graph.initializers(loaded.model)
        built = _Built(build_options, loaded.model)
        replacements = {}
        if do_quantization:
            for name, axis in graph.weight_axes(loaded.model).items():
                value = weights[name].astype(np.float32)
                tensor = self._quantize_weight(value, axis)
                restored = tensor.dequantize()
                sqnr = sqnr_db(value, restored)
                if auto_hybrid and sqnr < HYBRID_SQNR_DB:
                    built.kept_float.append(name)
                    continue
                built.quantized[name] = tensor
                built.sqnr[name] = None if np.isinf(sqnr) else float(sqnr)
                replacements[name] = restored
            samples = self._calibration_samples(dataset, vexa_batch_size)
            if samples:
                built.activations = _calibrate(loaded.model, samples)
        for name, value in weights.items():
            if name not in replacements and value.dtype == np.float32:
                replacements[name] = round_to_float_dtype(value, options.float_dtype)
        built.model = graph.with_initializers(loaded.model, replacements)
        self._built = built

    def _quantize_weight(self, value: np.ndarray, axis: int | None) -> QuantizedTensor:
        method = self._options.quantized_method
        if method == "layers" or axis is None:
            params = choose_params(value, None, 1, self._options.quantized_algorithm)
        else:
            group = GROUP_SIZE if method == "group" else 1
            params = choose_params(value, axis, group, self._options.quantized_algorithm)
        return QuantizedTensor(quantize(value, params), params)

    def _calibration_samples(self, dataset, batch_size) -> list[dict[str, np.ndarray]]:
        loaded = self._loaded
        if dataset is not None:
            rows = read_dataset(dataset, len(loaded.inputs))
            raw = [[fit_to_tensor(s, load_npy(p), p) for s, p in zip(loaded.inputs, row)] for row in rows]
        elif loaded.initial_values is not None:
            raw = [loaded.initial_values]
        else:
            return []
        samples = [self._feeds(row) for row in raw]
        dynamic_batch = all(s.shape and not isinstance(s.shape[0], int) for s in loaded.inputs)
        if batch_size and batch_size > 1 and dynamic_batch:
            samples = [{name: np.concatenate([s[name] for s in samples[i:i + batch_size]])
                        for name in samples[0]}
                       for i in range(0, len(samples), batch_size)]
        return samples

    def _feeds(self, arrays) -> dict[str, np.ndarray]:
        options = self._options
        prep = Preprocessing(options.mean_values, options.std_values, options.quant_img_RGB2BGR)
        return {s.name: prep.apply(s, a) for s, a in zip(self._loaded.inputs, arrays)}

    # -- accuracy analysis ----------------------------------------------------------------------

    @_stage
    def accuracy_analysis(self, inputs, output_dir=None, target=None, device_id=None):
        """Compare the float model with the model as the device runs it, on one ``.npy``
        file per input: weights as quantised, activations quantised at their calibrated
        ranges.

        Writes into ``output_dir`` the report (``accuracy.json``, ``accuracy.txt``,
        ``accuracy.html``) and the outputs of both models (``output<N>_float.npy``,
        ``output<N>_simulated.npy``).
        """
        require_list("inputs", inputs, (str, os.PathLike), optional=False)
        require_path("output_dir", output_dir, optional=True)
        require_type("target", target, (str,), optional=True)
        require_type("device_id", device_id, (str,), optional=True)
        built = self._require_built("accuracy_analysis")
        if target is not None:
            raise ToolkitError(UNSUPPORTED, f"board-side analysis on target {target!r} needs the "
                                            "hardware toolkit; only simulation is available here")
        loaded = self._loaded
        if len(inputs) != len(loaded.inputs):
            raise ToolkitError(INVALID_ARGUMENT, f"{len(inputs)} input file(s) given, the model "
                                                 f"has {len(loaded.inputs)} input(s)")
        arrays = [fit_to_tensor(s, load_npy(os.fspath(p)), os.fspath(p))
                  for s, p in zip(loaded.inputs, inputs)]
        activations = activation_params(loaded.model, built.activations)
        measurement = measure(loaded.model, built.model, self._feeds(arrays), activations)
        directory = DEFAULT_SNAPSHOT_DIR if output_dir is None else os.fspath(output_dir)
        os.makedirs(directory, exist_ok=True)
        text = write_report(directory, measurement, inputs=[os.fspath(p) for p in inputs],
                            quantized=built.options["do_quantization"])
        print(text, flush=True)

    # -- export ---------------------------------------------------------------------------------

    @_stage
    def export_vexa(self, path=None):
        """Write the ``.vexa`` container; ``None`` puts it beside the model file."""
        require_path("path", path, optional=True)
        built = self._require_built("export_vexa")
        loaded, options = self._loaded, self._options
        if path is None:
            path = os.path.splitext(loaded.path)[0] + ".vexa"
        directory = os.path.dirname(os.path.abspath(path))
        if not os.path.isdir(directory):
            raise ToolkitError(FILE_ERROR, f"directory of export path {os.fspath(path)!r} does not exist")
        manifest = {
            "producer": f"vexa reference toolkit {__version__}",
            "options": {**options.to_json(), "build": built.options},
            "model": {"source": loaded.path},
            "inputs": [s.to_json() for s in loaded.inputs],
            "outputs": [s.to_json() for s in loaded.outputs],
            "quantization": {
                "enabled": built.options["do_quantization"],
                "dtype": options.quantized_dtype,
                "algorithm": options.quantized_algorithm,
                "method": options.quantized_method,
                "qmin": 0, "qmax": 255,
                "float_tensors": built.kept_float,
                "activations": built.activations,
            },
        }
        write_vexa(path, manifest, loaded.model, built.quantized,
                   compress=options.compress_weight, include_weights=not options.remove_weight,
                   tensor_info={name: {"sqnr_db": v} for name, v in built.sqnr.items()})

    # -- stage order ----------------------------------------------------------------------------

    def _require_loaded(self, stage) -> _Loaded:
        if self._loaded is None:
            raise ToolkitError(STAGE_ORDER, f"{stage} needs a model: call load_onnx first")
        return self._loaded

    def _require_built(self, stage) -> _Built:
        self._require_loaded(stage)
        if self._built is None:
            raise ToolkitError(STAGE_ORDER, f"{stage} needs a built model: call build first")
        return self._built


def _calibrate(model: onnx.ModelProto, samples) -> list[dict]:
    """Per-tensor ranges of every float input and computed float tensor over the samples."""
    runner = graph.Runner(graph.with_intermediate_outputs(model))
    low: dict[str, float] = {}
    high: dict[str, float] = {}
    for feeds in samples:
        for name, value in {**feeds, **runner.run(feeds)}.items():
            if value.size and value.dtype == np.float32:
                low[name] = min(low.get(name, np.inf), float(value.min()))
                high[name] = max(high.get(name, -np.inf), float(value.max()))
    ranges = []
    for name in sorted(low):
        params = choose_params(np.array([low[name], high[name]], dtype=np.float32), None)
        ranges.append({"name": name, "min": low[name], "max": high[name],
                       "scale": [float(params.scale[0])], "zero_point": [int(params.zero_point[0])]})
    return ranges
