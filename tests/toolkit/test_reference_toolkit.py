"""The reference toolkit, called the way the conversion module calls it."""

import json
import os
import stat
import tomllib
import zipfile
from pathlib import Path

import numpy as np
import onnx
import onnxruntime as ort
import pytest
from onnx import TensorProto, helper, numpy_helper

from conftest import EXAMPLES_DIR

# The keywords the module passes for an empty configuration file.
DEFAULT_CONFIG = dict(
    quantized_dtype="asymmetric_quantized-8", quantized_algorithm="normal",
    quantized_method="channel", target_platform=None, quant_img_RGB2BGR=False,
    float_dtype="float16", optimization_level=3, remove_weight=False,
    compress_weight=False, single_core_mode=False)
DEFAULT_BUILD = dict(do_quantization=True, auto_hybrid=False)
EXAMPLE_CONFIG = {**DEFAULT_CONFIG, "mean_values": [0.0, 0.0, 0.0],
                  "std_values": [255.0, 255.0, 255.0], "target_platform": "vx7100"}
WEIGHTS = ["conv1.weight", "conv2.weight", "fc.weight"]
CONV2D_CASE = (Path(onnx.__file__).parent / "backend" / "test" / "data" / "pytorch-converted"
               / "test_Conv2d")


def run_stages(vexa, steps):
    """Run ``(method, args, kwargs)`` steps on one toolkit object; return their codes."""
    toolkit = vexa.api.VEXA()
    return toolkit, [getattr(toolkit, method)(*args, **kwargs) for method, args, kwargs in steps]


def converted(vexa, config=None, build=None, **load):
    """Toolkit object after config, load_onnx("cnn.onnx") and build, each succeeding."""
    toolkit, codes = run_stages(vexa, [("config", (), config or DEFAULT_CONFIG),
                                       ("load_onnx", ("cnn.onnx",), load),
                                       ("build", (), build or DEFAULT_BUILD)])
    assert codes == [0, 0, 0]
    return toolkit


def exported(vexa, toolkit, name="out.vexa"):
    assert toolkit.export_vexa(name) == 0
    return vexa.container.read_vexa(name)


def run_model(model, feeds, optimize=True):
    options = ort.SessionOptions()
    if not optimize:  # onnxruntime's fusions of quantised nodes change the arithmetic
        options.graph_optimization_level = ort.GraphOptimizationLevel.ORT_DISABLE_ALL
    session = ort.InferenceSession(model.SerializeToString(), options,
                                   providers=["CPUExecutionProvider"])
    return session.run(None, feeds)


def read_pb(path):
    tensor = TensorProto()
    tensor.ParseFromString(Path(path).read_bytes())
    return numpy_helper.to_array(tensor)


@pytest.fixture(scope="module")
def float_weights(example):
    return {t.name: numpy_helper.to_array(t) for t in onnx.load(example["model"]).graph.initializer}


# -- whole runs ---------------------------------------------------------------------------------


def test_empty_configuration_calls_succeed_and_export_next_to_the_model(vexa, workdir):
    (workdir / "model.onnx").symlink_to(workdir / "cnn.onnx")
    _, codes = run_stages(vexa, [("config", (), DEFAULT_CONFIG),
                                 ("load_onnx", ("model.onnx",), {}),
                                 ("build", (), DEFAULT_BUILD),
                                 ("export_vexa", (None,), {})])
    assert codes == [0, 0, 0, 0]
    manifest = vexa.container.read_vexa("model.vexa").manifest
    assert [t["name"] for t in manifest["quantization"]["tensors"]] == WEIGHTS
    assert manifest["quantization"]["activations"] == []  # no data to calibrate with


def test_config_defaults_are_the_ones_the_module_passes(vexa, workdir):
    recorded = []
    for index, config in enumerate([DEFAULT_CONFIG, {}]):
        toolkit, codes = run_stages(vexa, [("config", (), config), ("load_onnx", ("cnn.onnx",), {}),
                                           ("build", (), {})])
        assert codes == [0, 0, 0]
        recorded.append(exported(vexa, toolkit, f"{index}.vexa").manifest["options"])
    assert recorded[0] == recorded[1]


def test_demo_configuration_runs_every_stage(vexa, workdir, capsys):
    sections = tomllib.loads((EXAMPLES_DIR / "demo.toml").read_text())
    load = {k: v for k, v in sections["load"].items() if k not in ("model_type", "model")}
    _, codes = run_stages(vexa, [
        ("config", (), {**DEFAULT_CONFIG, **sections["config"]}),
        ("load_onnx", (sections["load"]["model"],), load),
        ("build", (), {**DEFAULT_BUILD, **sections["build"]}),
        ("accuracy_analysis", (), sections["accuracy_analysis"]),
        ("export_vexa", (sections["export"]["export_path"],), {})])
    assert codes == [0] * 5
    report = json.loads((workdir / "snapshot" / "accuracy.json").read_text())
    assert report["outputs"]["logits"]["cosine"] > 0.99
    assert (workdir / "snapshot" / "accuracy.txt").read_text() in capsys.readouterr().out
    assert vexa.container.read_vexa("cnn.vexa").manifest["quantization"]["activations"]


# -- failures -----------------------------------------------------------------------------------

LOADED = [("config", (), DEFAULT_CONFIG), ("load_onnx", ("cnn.onnx",), {})]
BUILT = LOADED + [("build", (), DEFAULT_BUILD)]


def config_with(**changes):
    return [("config", (), {**DEFAULT_CONFIG, **changes})]


def load_with(**kwargs):
    return [("load_onnx", ("cnn.onnx",), kwargs)]


FAILURES = [
    # (id, steps whose last one fails, files to write first, expected code name)
    ("missing-model", [("load_onnx", ("absent.onnx",), {})], {}, "FILE_ERROR"),
    ("not-onnx", [("load_onnx", ("dataset.txt",), {})], {}, "MODEL_ERROR"),
    ("unknown-input", load_with(inputs=["pixels"]), {}, "INVALID_ARGUMENT"),
    ("unknown-output", load_with(outputs=["probabilities"]), {}, "INVALID_ARGUMENT"),
    ("shape-list-longer-than-inputs",
     load_with(inputs=["images"], input_size_list=[[1, 3, 32, 32]] * 2), {}, "INVALID_ARGUMENT"),
    ("shape-list-longer-than-model", load_with(input_size_list=[[1, 3, 32, 32]] * 2), {},
     "INVALID_ARGUMENT"),
    ("shape-of-wrong-rank", load_with(input_size_list=[[1, 3, 32]]), {}, "INVALID_ARGUMENT"),
    ("shape-the-weights-refuse", load_with(input_size_list=[[1, 4, 32, 32]]), {},
     "INVALID_ARGUMENT"),
    ("initial-values-count", load_with(input_initial_val=[np.zeros((1, 3, 32, 32))] * 2), {},
     "INVALID_ARGUMENT"),
    ("bad-dtype", config_with(quantized_dtype="int8"), {}, "INVALID_ARGUMENT"),
    ("bad-algorithm", config_with(quantized_algorithm="kl_divergence"), {}, "INVALID_ARGUMENT"),
    ("bad-method", config_with(quantized_method="tensor"), {}, "INVALID_ARGUMENT"),
    ("bad-float-dtype", config_with(float_dtype="float64"), {}, "INVALID_ARGUMENT"),
    ("level-7", config_with(optimization_level=7), {}, "INVALID_ARGUMENT"),
    ("empty-target-platform", config_with(target_platform=""), {}, "INVALID_ARGUMENT"),
    ("mean-std-lengths", config_with(mean_values=[0.0, 0.0, 0.0], std_values=[255.0, 255.0]), {},
     "INVALID_ARGUMENT"),
    ("zero-std", config_with(std_values=[1.0, 0.0, 1.0]), {}, "INVALID_ARGUMENT"),
    ("mean-of-no-channel-count",
     config_with(mean_values=[0.0, 0.0], std_values=[1.0, 1.0])
     + load_with() + [("build", (), {**DEFAULT_BUILD, "dataset": "dataset.txt"})], {},
     "INVALID_ARGUMENT"),
    ("config-after-load", LOADED + [("config", (), DEFAULT_CONFIG)], {}, "STAGE_ORDER"),
    ("build-before-load", [("build", (), DEFAULT_BUILD)], {}, "STAGE_ORDER"),
    ("analysis-before-build", LOADED + [("accuracy_analysis", (["sample0.npy"],), {})], {},
     "STAGE_ORDER"),
    ("export-before-build", LOADED + [("export_vexa", (None,), {})], {}, "STAGE_ORDER"),
    ("missing-dataset", LOADED + [("build", (), {**DEFAULT_BUILD, "dataset": "absent.txt"})], {},
     "FILE_ERROR"),
    ("dataset-line-for-two-inputs",
     LOADED + [("build", (), {**DEFAULT_BUILD, "dataset": "pairs.txt"})],
     {"pairs.txt": "calib_000.npy calib_001.npy\n"}, "INVALID_ARGUMENT"),
    ("empty-dataset", LOADED + [("build", (), {**DEFAULT_BUILD, "dataset": "none.txt"})],
     {"none.txt": "# nothing yet\n"}, "INVALID_ARGUMENT"),
    ("batch-size-0", LOADED + [("build", (), {**DEFAULT_BUILD, "vexa_batch_size": 0})], {},
     "INVALID_ARGUMENT"),
    ("target-given", BUILT + [("accuracy_analysis", (["sample0.npy"],), {"target": "vx7100"})],
     {}, "UNSUPPORTED"),
    ("missing-analysis-input", BUILT + [("accuracy_analysis", (["absent.npy"],), {})], {},
     "FILE_ERROR"),
    ("analysis-input-count",
     BUILT + [("accuracy_analysis", (["sample0.npy", "sample1.npy"],), {})], {},
     "INVALID_ARGUMENT"),
    ("export-into-missing-directory", BUILT + [("export_vexa", ("absent/cnn.vexa",), {})], {},
     "FILE_ERROR"),
]


@pytest.mark.parametrize("steps, files, code_name", [pytest.param(*case[1:], id=case[0])
                                                     for case in FAILURES])
def test_failure_returns_its_code_and_one_line_reason(vexa, workdir, capsys, steps, files,
                                                      code_name):
    for name, text in files.items():
        (workdir / name).write_text(text)
    _, codes = run_stages(vexa, steps)
    assert codes == [0] * (len(steps) - 1) + [getattr(vexa.errors, code_name)]
    lines = capsys.readouterr().err.splitlines()
    assert len(lines) == 1 and lines[0].startswith(f"vexa: {steps[-1][0]}: ")


@pytest.mark.parametrize("method, args, kwargs", [
    pytest.param("config", (), {"optimization_level": "3"}, id="level-as-text"),
    pytest.param("config", (), {"mean_values": "0,0,0"}, id="mean-as-text"),
    pytest.param("config", (), {"remove_weight": 1}, id="flag-as-int"),
    pytest.param("config", (), {"mean_value": [0.0]}, id="unknown-keyword"),
    pytest.param("load_onnx", (None,), {}, id="model-none"),
    pytest.param("load_onnx", ("cnn.onnx",), {"inputs": "images"}, id="inputs-as-text"),
    pytest.param("build", (), {"do_quantization": "yes"}, id="flag-as-text"),
    pytest.param("accuracy_analysis", ("sample0.npy",), {}, id="inputs-not-a-list"),
])
def test_programming_errors_raise(vexa, workdir, method, args, kwargs):
    with pytest.raises(TypeError):
        getattr(vexa.api.VEXA(), method)(*args, **kwargs)


# -- quantisation -------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def weight_errors(vexa, example, tmp_path_factory, float_weights):
    """Squared error of all dequantised weights, by (method, algorithm)."""
    directory = tmp_path_factory.mktemp("methods")
    errors = {}
    for method in ("channel", "group", "layers"):
        for algorithm in ("normal", "mmse"):
            toolkit = vexa.api.VEXA()
            assert toolkit.config(**{**DEFAULT_CONFIG, "quantized_method": method,
                                     "quantized_algorithm": algorithm}) == 0
            assert toolkit.load_onnx(str(example["model"])) == 0
            assert toolkit.build(**DEFAULT_BUILD) == 0
            path = directory / f"{method}-{algorithm}.vexa"
            assert toolkit.export_vexa(str(path)) == 0
            restored = vexa.container.read_vexa(path).dequantized()
            assert sorted(restored) == sorted(WEIGHTS)
            errors[method, algorithm] = sum(float(((restored[n] - float_weights[n]) ** 2).sum())
                                            for n in WEIGHTS)
    return errors


@pytest.mark.parametrize("algorithm", ["normal", "mmse"])
def test_finer_blocks_lose_less(weight_errors, algorithm):
    channel, group, layers = (weight_errors[m, algorithm] for m in ("channel", "group", "layers"))
    assert channel <= group <= layers


@pytest.mark.parametrize("method", ["channel", "group", "layers"])
def test_mmse_is_no_worse_than_min_max(weight_errors, method):
    assert weight_errors[method, "mmse"] <= weight_errors[method, "normal"]


@pytest.mark.parametrize("method, blocks", [("channel", 8), ("group", 2), ("layers", 1)])
def test_min_max_weights_lie_within_half_a_step(vexa, workdir, float_weights, method, blocks):
    toolkit = converted(vexa, {**DEFAULT_CONFIG, "quantized_method": method})
    tensor = exported(vexa, toolkit).tensors["conv1.weight"]  # 8 output channels
    assert tensor.params.scale.shape == (blocks,)
    step = np.repeat(tensor.params.scale, 8 // blocks).reshape(8, 1, 1, 1)
    error = np.abs(tensor.dequantize() - float_weights["conv1.weight"])
    assert np.all(error <= step / 2 * (1 + 1e-5))


@pytest.mark.parametrize("axis, group_size", [(None, 1), (0, 1), (0, 4)],
                         ids=["tensor", "channel", "group"])
def test_mmse_narrows_the_range_of_heavy_tails(vexa, axis, group_size):
    # Many Laplace samples: the extremes are rare enough that clipping them
    # costs less than the finer steps save.
    values = np.random.default_rng(5).laplace(0.0, 1.0, (8, 25000)).astype(np.float32)
    q = vexa.quantize

    def error(algorithm):
        params = q.choose_params(values, axis, group_size, algorithm)
        return float(((q.dequantize(q.quantize(values, params), params) - values) ** 2).sum())

    assert error("mmse") < 0.97 * error("normal")


@pytest.mark.parametrize("values", [np.zeros((3, 4)), np.full((3, 4), 2.5), np.full((3, 4), -1.0)],
                         ids=["zeros", "positive-constant", "negative-constant"])
def test_degenerate_ranges_keep_zero_and_values_exact(vexa, values):
    q = vexa.quantize
    params = q.choose_params(values.astype(np.float32), 0)
    restored = q.dequantize(q.quantize(values, params), params)
    np.testing.assert_allclose(restored, values, rtol=1e-6)


def test_auto_hybrid_keeps_poorly_quantised_weights_in_float(vexa, workdir):
    # One scale per tensor suits the example's uneven channels badly.
    config = {**DEFAULT_CONFIG, "quantized_method": "layers"}
    plain = exported(vexa, converted(vexa, config), "plain.vexa").manifest["quantization"]
    hybrid = exported(vexa, converted(vexa, config, {**DEFAULT_BUILD, "auto_hybrid": True}),
                      "hybrid.vexa").manifest["quantization"]
    threshold = vexa.api.HYBRID_SQNR_DB
    poor = [t["name"] for t in plain["tensors"] if t["sqnr_db"] < threshold]
    assert poor and plain["float_tensors"] == []
    assert hybrid["float_tensors"] == poor
    assert [t["name"] for t in hybrid["tensors"]] == [n for n in WEIGHTS if n not in poor]


# -- calibration --------------------------------------------------------------------------------


def normalised(path):
    return (np.load(path) / np.float32(255.0)).astype(np.float32)


def activation_ranges(manifest):
    return {a["name"]: (a["min"], a["max"]) for a in manifest["quantization"]["activations"]}


def test_dataset_paths_resolve_against_the_dataset_file(vexa, workdir, example):
    lists = workdir / "lists"
    lists.mkdir()
    (lists / "pair.txt").write_text(f"# two images\n../calib_000.npy\n\n{example['calibration'][1]}\n")
    toolkit = converted(vexa, EXAMPLE_CONFIG, {**DEFAULT_BUILD, "dataset": "lists/pair.txt"})
    ranges = activation_ranges(exported(vexa, toolkit).manifest)
    logits = [run_model(onnx.load("cnn.onnx"), {"images": normalised(p)})[0]
              for p in example["calibration"][:2]]
    assert ranges["logits"] == (float(min(l.min() for l in logits)), float(max(l.max() for l in logits)))
    assert {"conv1", "relu1", "conv2", "relu2", "features"} <= set(ranges)


def test_initial_values_calibrate_without_a_dataset(vexa, workdir):
    sample = np.load("sample0.npy")
    toolkit = converted(vexa, EXAMPLE_CONFIG, input_initial_val=[sample])
    logits = run_model(onnx.load("cnn.onnx"), {"images": normalised("sample0.npy")})[0]
    assert activation_ranges(exported(vexa, toolkit).manifest)["logits"] == (
        float(logits.min()), float(logits.max()))


@pytest.fixture
def two_input_model(workdir):
    """out = (a + b) @ w, with both inputs of dynamic batch size."""
    rng = np.random.default_rng(3)
    weight = rng.normal(size=(4, 3)).astype(np.float32)
    graph = helper.make_graph(
        [helper.make_node("Add", ["a", "b"], ["sum"]),
         helper.make_node("MatMul", ["sum", "w"], ["out"])], "pair",
        [helper.make_tensor_value_info(n, TensorProto.FLOAT, ["N", 4]) for n in "ab"],
        [helper.make_tensor_value_info("out", TensorProto.FLOAT, ["N", 3])],
        initializer=[numpy_helper.from_array(weight, "w")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.save(model, "pair.onnx")
    lines = []
    for i in range(4):
        for name in "ab":
            np.save(f"{name}{i}.npy", rng.normal(size=(1, 4)).astype(np.float32) * (i + 1))
        lines.append(f"a{i}.npy {workdir / f'b{i}.npy'}")
    Path("pairs.txt").write_text("\n".join(lines) + "\n")
    return model


@pytest.mark.parametrize("batch_size", [None, 3], ids=["one-by-one", "batched"])
def test_dataset_lines_feed_every_input(vexa, two_input_model, batch_size):
    toolkit = vexa.api.VEXA()
    assert toolkit.load_onnx("pair.onnx") == 0
    assert toolkit.build(dataset="pairs.txt", vexa_batch_size=batch_size) == 0
    sums = [np.load(f"a{i}.npy") + np.load(f"b{i}.npy") for i in range(4)]
    ranges = activation_ranges(exported(vexa, toolkit).manifest)
    assert ranges["sum"] == (float(min(s.min() for s in sums)), float(max(s.max() for s in sums)))
    assert vexa.container.read_vexa("out.vexa").tensors["w"].params.axis == 1


# -- accuracy analysis and the float path ----------------------------------------------------------


@pytest.fixture
def conv2d_case(tmp_path):
    if not CONV2D_CASE.is_dir():
        pytest.skip("the onnx package ships without its backend test data")
    np.save(tmp_path / "input_0.npy", read_pb(CONV2D_CASE / "test_data_set_0" / "input_0.pb"))
    return {"model": str(CONV2D_CASE / "model.onnx"), "input": str(tmp_path / "input_0.npy"),
            "output": read_pb(CONV2D_CASE / "test_data_set_0" / "output_0.pb"),
            "snapshot": tmp_path / "snapshot"}


@pytest.mark.parametrize("do_quantization, float_dtype, min_cosine", [
    (False, "float32", 1.0),
    (False, "float16", 0.9999),
    (False, "bfloat16", 0.999),
    (True, "float16", 0.999),
], ids=["float32", "float16", "bfloat16", "quantised"])
def test_shipped_conv_model_matches_its_reference_output(vexa, conv2d_case, do_quantization,
                                                         float_dtype, min_cosine):
    _, codes = run_stages(vexa, [
        ("config", (), {**DEFAULT_CONFIG, "float_dtype": float_dtype}),
        ("load_onnx", (conv2d_case["model"],), {}),
        ("build", (), {**DEFAULT_BUILD, "do_quantization": do_quantization}),
        ("accuracy_analysis", ([conv2d_case["input"]],),
         {"output_dir": str(conv2d_case["snapshot"])})])
    assert codes == [0, 0, 0, 0]
    report = json.loads((conv2d_case["snapshot"] / "accuracy.json").read_text())
    (name, metrics), = report["outputs"].items()
    reference = np.load(conv2d_case["snapshot"] / metrics["files"]["float"])
    np.testing.assert_allclose(reference, conv2d_case["output"], rtol=1e-5, atol=1e-5)
    assert metrics["cosine"] >= min_cosine - 1e-12
    assert (metrics["snr_db"] is None) == (min_cosine == 1.0)


def test_activations_of_an_old_opset_model_are_quantised(vexa, conv2d_case):
    # Opset 6 predates the standard QuantizeLinear; the simulation must not depend on it.
    sample = np.load(conv2d_case["input"])
    _, codes = run_stages(vexa, [
        ("load_onnx", (conv2d_case["model"],), {"input_initial_val": [sample]}),
        ("build", (), {}),
        ("accuracy_analysis", ([conv2d_case["input"]],),
         {"output_dir": str(conv2d_case["snapshot"])})])
    assert codes == [0, 0, 0]
    report = json.loads((conv2d_case["snapshot"] / "accuracy.json").read_text())
    (name, metrics), = report["outputs"].items()
    assert list(report["layers"]) == ["0", name]
    assert report["layers"][name] == {k: metrics[k] for k in ("cosine", "max_abs_error", "snr_db")}
    assert 0.999 <= metrics["cosine"] < 1.0


@pytest.mark.parametrize("rgb2bgr", [False, True], ids=["rgb", "bgr"])
def test_analysis_inputs_are_normalised_like_calibration_data(vexa, workdir, rgb2bgr):
    mean, std = [10.0, 20.0, 30.0], [2.0, 4.0, 8.0]
    config = {**DEFAULT_CONFIG, "mean_values": mean, "std_values": std,
              "quant_img_RGB2BGR": rgb2bgr}
    toolkit = converted(vexa, config)
    assert toolkit.accuracy_analysis(["sample0.npy"]) == 0  # default output_dir
    image = np.load("sample0.npy")
    if rgb2bgr:
        image = image[:, ::-1]
    shape = (1, 3, 1, 1)
    feed = ((image - np.reshape(mean, shape)) / np.reshape(std, shape)).astype(np.float32)
    expected = run_model(onnx.load("cnn.onnx"), {"images": feed})[0]
    np.testing.assert_allclose(np.load("snapshot/output0_float.npy"), expected, rtol=1e-5, atol=1e-6)


# -- loading options ----------------------------------------------------------------------------


@pytest.mark.parametrize("load, inputs, outputs, weights", [
    ({"outputs": ["relu2"]}, {"images": [1, 3, 32, 32]}, {"relu2": [1, 16, 16, 16]},
     WEIGHTS[:2]),
    ({"inputs": ["relu1"], "outputs": ["logits"]}, {"relu1": [1, 8, 32, 32]}, {"logits": [1, 10]},
     WEIGHTS[1:]),
    ({"input_size_list": [[1, 3, 64, 64]]}, {"images": [1, 3, 64, 64]}, {"logits": [1, 10]},
     WEIGHTS),
    ({"inputs": ["images"], "outputs": ["logits"]}, {"images": [1, 3, 32, 32]},
     {"logits": [1, 10]}, WEIGHTS),
], ids=["cut-after-conv2", "cut-before-conv2", "larger-images", "whole-model-named"])
def test_load_cuts_and_reshapes_the_graph(vexa, workdir, load, inputs, outputs, weights):
    container = exported(vexa, converted(vexa, **load))
    manifest = container.manifest
    assert {t["name"]: t["shape"] for t in manifest["inputs"]} == inputs
    assert {t["name"]: t["shape"] for t in manifest["outputs"]} == outputs
    assert list(container.tensors) == weights
    onnx.checker.check_model(container.model)


# -- the container ------------------------------------------------------------------------------


def fake_quantize(x, scale, zero_point):
    q = np.clip(np.rint(x / scale) + np.float32(zero_point), 0, 255)
    return ((q - np.float32(zero_point)) * scale).astype(np.float32)


def device_model(model, weights, activations):
    """``model`` with ``weights`` replaced and each activation quantised where it is produced."""
    for initializer in model.graph.initializer:
        if initializer.name in weights:
            initializer.CopyFrom(numpy_helper.from_array(weights[initializer.name], initializer.name))
    nodes = []
    for node in model.graph.node:
        nodes.append(node)
        for index, name in enumerate(node.output):
            if name in activations:
                scale, zero_point = activations[name]
                node.output[index] = f"{name}.float"
                model.graph.initializer.extend([numpy_helper.from_array(scale, f"{name}.scale"),
                                                numpy_helper.from_array(zero_point, f"{name}.zp")])
                nodes += [helper.make_node("QuantizeLinear", [f"{name}.float", f"{name}.scale",
                                                              f"{name}.zp"], [f"{name}.q"]),
                          helper.make_node("DequantizeLinear", [f"{name}.q", f"{name}.scale",
                                                                f"{name}.zp"], [name])]
    del model.graph.node[:]
    model.graph.node.extend(nodes)
    return model


def quantised_by_hand(weights, params):
    """round(x / scale) + zero_point, clipped to 0..255, with each element's block found
    from its index along the axis (block = index // group_size)."""
    weights = np.asarray(weights, dtype=np.float32)
    shape = [1] * weights.ndim
    if params.axis is None:
        block = np.zeros(1, dtype=int)
    else:
        block = np.arange(weights.shape[params.axis]) // params.group_size
        shape[params.axis] = -1
    scale = params.scale[block].reshape(shape)
    zero_point = params.zero_point[block].reshape(shape).astype(np.int64)
    return np.clip(np.round(weights / scale).astype(np.int64) + zero_point, 0, 255).astype(np.uint8)


def test_quantised_by_hand_on_fixed_values(vexa):
    # Two channels, scales 0.5 and 2, zero points 10 and 0; halves round to even.
    params = vexa.quantize.QuantParams(np.array([0.5, 2.0], dtype=np.float32),
                                       np.array([10, 0], dtype=np.uint8), axis=0)
    weights = np.array([[-5.0, 0.25, 0.75, 200.0], [-1.0, 3.0, 5.0, 600.0]])
    expected = np.array([[0, 10, 12, 255], [0, 2, 2, 255]], dtype=np.uint8)
    np.testing.assert_array_equal(quantised_by_hand(weights, params), expected)
    np.testing.assert_array_equal(vexa.quantize.quantize(weights, params), expected)


@pytest.mark.parametrize("compress", [False, True], ids=["stored", "deflated"])
def test_container_reproduces_the_simulated_model(vexa, workdir, float_weights, compress):
    # float32 leaves unquantised tensors as they are, so the container holds all that differs.
    config = {**EXAMPLE_CONFIG, "float_dtype": "float32", "compress_weight": compress}
    toolkit = converted(vexa, config, {**DEFAULT_BUILD, "dataset": "dataset.txt"})
    assert toolkit.accuracy_analysis(["sample1.npy"], output_dir="snap") == 0
    container = exported(vexa, toolkit)
    assert container.manifest["format"] == "vexa-container"
    assert container.manifest["options"]["target_platform"] == "vx7100"
    for name, tensor in container.tensors.items():
        assert tensor.data.dtype == np.uint8
        np.testing.assert_array_equal(tensor.data, quantised_by_hand(float_weights[name],
                                                                     tensor.params))
    report = json.loads(Path("snap/accuracy.json").read_text())
    assert list(report["layers"]) == ["images", "relu1", "relu2", "pooled", "features", "logits"]
    ranges = {a["name"]: (np.float32(a["scale"][0]), np.uint8(a["zero_point"][0]))
              for a in container.manifest["quantization"]["activations"]}
    device = device_model(onnx.load("cnn.onnx"), container.dequantized(),
                          {name: ranges[name] for name in report["layers"] if name != "images"})
    image = fake_quantize(normalised("sample1.npy"), *ranges["images"])
    simulated = run_model(device, {"images": image}, optimize=False)[0]
    np.testing.assert_array_equal(simulated, np.load("snap/output0_simulated.npy"))
    with zipfile.ZipFile("out.vexa") as archive:
        kinds = {i.compress_type for i in archive.infolist() if i.filename.startswith("tensors/")}
    assert kinds == {zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED}


@pytest.mark.parametrize("umask, mode", [(0o022, 0o644), (0o077, 0o600), (0o002, 0o664)],
                         ids=lambda v: f"{v:04o}")
def test_export_has_the_mode_of_any_new_file(vexa, workdir, umask, mode):
    toolkit = converted(vexa)
    previous = os.umask(umask)
    try:
        Path("plain").touch()
        assert toolkit.export_vexa("cnn.vexa") == 0
        assert toolkit.export_vexa("cnn.vexa") == 0  # replacing an existing file
    finally:
        os.umask(previous)
    assert stat.S_IMODE(os.stat("cnn.vexa").st_mode) == stat.S_IMODE(os.stat("plain").st_mode) == mode
    assert sorted(p.name for p in workdir.iterdir() if p.name.endswith(".tmp")) == []


def test_removed_weights_leave_parameters_but_no_data(vexa, workdir):
    container = exported(vexa, converted(vexa, {**DEFAULT_CONFIG, "remove_weight": True}))
    entries = container.manifest["quantization"]["tensors"]
    assert container.tensors == {} and container.manifest["model"]["weights_included"] is False
    assert [e["name"] for e in entries] == WEIGHTS and all(e["file"] is None for e in entries)
    assert all(e["scale"] for e in entries)
    assert not any(t.raw_data or t.float_data for t in container.model.graph.initializer)


def test_unquantised_build_exports_no_tensors(vexa, workdir):
    container = exported(vexa, converted(vexa, build={**DEFAULT_BUILD, "do_quantization": False}))
    assert container.manifest["quantization"]["enabled"] is False
    assert container.tensors == {}


def test_reader_refuses_other_zip_files(vexa, tmp_path):
    path = tmp_path / "other.vexa"
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("manifest.json", json.dumps({"format": "something-else"}))
    with pytest.raises(ValueError, match="not a vexa-container"):
        vexa.container.read_vexa(path)
