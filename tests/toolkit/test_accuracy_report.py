"""The accuracy analysis: the model as the device runs it, against float and onnxruntime."""

import html
import json
import math
import xml.etree.ElementTree as ElementTree

import numpy as np
import onnx
import onnxruntime as ort
import pytest
from onnx import TensorProto, helper, numpy_helper
from onnxruntime.quantization import (CalibrationDataReader, CalibrationMethod, QuantFormat,
                                      QuantType, quantize_static)

MEAN = [123.675, 116.28, 103.53]
STD = [58.395, 57.12, 57.375]
# (name, input channels, output channels, stride); a residual Add joins conv3 and conv4.
CONVOLUTIONS = [("conv1", 3, 16, 1), ("conv2", 16, 16, 1), ("conv3", 16, 32, 2),
                ("conv4", 32, 32, 1), ("conv5", 32, 64, 2), ("conv6", 64, 64, 1)]
RESIDUAL = 'skip<add>&"1"'  # names may hold any character, also in the HTML report
STORED = ["images", "conv1.relu", "conv2.relu", "conv3.relu", "conv4.relu", RESIDUAL,
          "conv5.relu", "conv6.relu", "pooled", "features", "logits"]
SVG = "{http://www.w3.org/2000/svg}"


def residual_cnn(seed=0) -> onnx.ModelProto:
    """Six 3x3 convolutions with ReLU, one residual Add, global pooling and a classifier."""
    rng = np.random.default_rng(seed)
    initializers, nodes, x = [], [], "images"
    for name, inputs, outputs, stride in CONVOLUTIONS:
        weight = rng.normal(0.0, math.sqrt(2.0 / (inputs * 9)), (outputs, inputs, 3, 3))
        weight *= np.geomspace(0.2, 2.0, outputs)[:, None, None, None]  # uneven channels
        initializers += [numpy_helper.from_array(weight.astype(np.float32), f"{name}.weight"),
                         numpy_helper.from_array(rng.normal(0.0, 0.1, outputs).astype(np.float32),
                                                 f"{name}.bias")]
        nodes += [helper.make_node("Conv", [x, f"{name}.weight", f"{name}.bias"], [name],
                                   kernel_shape=[3, 3], pads=[1, 1, 1, 1], strides=[stride] * 2),
                  helper.make_node("Relu", [name], [f"{name}.relu"])]
        x = f"{name}.relu"
        if name == "conv4":
            nodes.append(helper.make_node("Add", [x, "conv3.relu"], [RESIDUAL]))
            x = RESIDUAL
    initializers += [numpy_helper.from_array(rng.normal(0.0, 0.2, (10, 64)).astype(np.float32),
                                             "fc.weight"),
                     numpy_helper.from_array(rng.normal(0.0, 0.1, 10).astype(np.float32), "fc.bias")]
    nodes += [helper.make_node("GlobalAveragePool", [x], ["pooled"]),
              helper.make_node("Flatten", ["pooled"], ["features"]),
              helper.make_node("Gemm", ["features", "fc.weight", "fc.bias"], ["logits"], transB=1)]
    graph = helper.make_graph(
        nodes, "residual_cnn",
        [helper.make_tensor_value_info("images", TensorProto.FLOAT, ["N", 3, 32, 32])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", 10])], initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def preprocess(images):
    view = (1, 3, 1, 1)
    images = images.astype(np.float32)
    return (images - np.reshape(MEAN, view).astype(np.float32)) / np.reshape(STD, view).astype(
        np.float32)


def snr_db(reference, approximation):
    reference = reference.astype(np.float64)
    return 10.0 * math.log10((reference ** 2).sum() / ((reference - approximation) ** 2).sum())


@pytest.fixture(scope="module")
def cnn(tmp_path_factory, make_example):
    """The model, 16 calibration images listed in a dataset, and a batch of 8 to analyse."""
    directory = tmp_path_factory.mktemp("cnn")
    onnx.save(residual_cnn(), directory / "cnn.onnx")
    calibration = make_example.make_images(16, seed=1)
    for index, image in enumerate(calibration):
        np.save(directory / f"calib{index}.npy", image)
    (directory / "dataset.txt").write_text("".join(f"calib{i}.npy\n" for i in range(16)))
    batch = make_example.make_images(8, seed=2)[:, 0]
    np.save(directory / "batch.npy", batch)
    return {"dir": directory, "calibration": calibration, "batch": batch}


def analyse(vexa, cnn, output_dir, build=None):
    toolkit = vexa.api.VEXA()
    assert toolkit.config(mean_values=MEAN, std_values=STD) == 0
    assert toolkit.load_onnx(str(cnn["dir"] / "cnn.onnx")) == 0
    assert toolkit.build(**({"dataset": str(cnn["dir"] / "dataset.txt")} if build is None
                            else build)) == 0
    assert toolkit.accuracy_analysis([str(cnn["dir"] / "batch.npy")], output_dir=str(output_dir)) == 0
    return json.loads((output_dir / "accuracy.json").read_text())


@pytest.fixture(scope="module")
def report(vexa, cnn, tmp_path_factory):
    directory = tmp_path_factory.mktemp("snapshot")
    return {"json": analyse(vexa, cnn, directory), "dir": directory}


def onnxruntime_qdq_outputs(cnn, path):
    class Calibration(CalibrationDataReader):
        def __init__(self):
            self._feeds = iter([{"images": preprocess(image)} for image in cnn["calibration"]])

        def get_next(self):
            return next(self._feeds, None)

    quantize_static(str(cnn["dir"] / "cnn.onnx"), str(path), Calibration(),
                    quant_format=QuantFormat.QDQ, activation_type=QuantType.QUInt8,
                    weight_type=QuantType.QUInt8, per_channel=True,
                    calibrate_method=CalibrationMethod.MinMax)
    session = ort.InferenceSession(str(path), providers=["CPUExecutionProvider"])
    return session.run(None, {"images": preprocess(cnn["batch"])})[0]


def test_output_snr_is_close_to_onnxruntimes_quantised_model(cnn, report, tmp_path):
    logits = report["json"]["outputs"]["logits"]
    reference = np.load(report["dir"] / logits["files"]["float"])
    onnxruntime_snr = snr_db(reference, onnxruntime_qdq_outputs(cnn, tmp_path / "qdq.onnx"))
    assert logits["snr_db"] == pytest.approx(
        snr_db(reference, np.load(report["dir"] / logits["files"]["simulated"])))
    # Weights alone, with activations left in float, come out about 10 dB higher here.
    print(f"output SNR: {logits['snr_db']:.2f} dB, onnxruntime's {onnxruntime_snr:.2f} dB")
    assert onnxruntime_snr - 4.0 <= logits["snr_db"] <= onnxruntime_snr + 4.0


def test_every_stored_activation_is_a_layer_in_graph_order(vexa, cnn, report):
    layers = report["json"]["layers"]
    assert list(layers) == STORED  # a convolution's output goes straight into its ReLU
    assert report["json"]["activations_quantized"] is True
    assert all(set(m) == {"cosine", "snr_db", "max_abs_error"} for m in layers.values())
    assert layers["features"] == layers["pooled"]  # flattening the same uint8 values
    text = (report["dir"] / "accuracy.txt").read_text()
    assert all(f"| {name} " in text for name in STORED)


def test_input_layer_is_the_preprocessed_batch_at_its_calibrated_range(cnn, report):
    images = preprocess(cnn["batch"])
    low = min(0.0, float(preprocess(cnn["calibration"][:, 0]).min()))
    high = max(0.0, float(preprocess(cnn["calibration"][:, 0]).max()))
    scale = np.float32((high - low) / 255.0)
    zero_point = np.float32(np.rint(-low / scale))
    restored = (np.clip(np.rint(images / scale) + zero_point, 0, 255) - zero_point) * scale
    metrics = report["json"]["layers"]["images"]
    assert metrics["max_abs_error"] == pytest.approx(float(np.abs(restored - images).max()), rel=1e-5)
    assert metrics["snr_db"] == pytest.approx(snr_db(images, restored), abs=1e-3)


@pytest.mark.parametrize("build, note", [
    ({"do_quantization": False}, None),
    ({}, "activations stay in float because build had no data to calibrate them with"),
], ids=["float-build", "no-calibration-data"])
def test_without_calibrated_activations_no_layer_is_reported(vexa, cnn, tmp_path, build, note):
    result = analyse(vexa, cnn, tmp_path, build)
    assert result["layers"] == {} and result["activations_quantized"] is False
    assert set(result["outputs"]["logits"]) == {"cosine", "snr_db", "max_abs_error", "files"}
    text = (tmp_path / "accuracy.txt").read_text()
    assert "quantised activation" not in text
    assert note is None or note in text
    assert "<svg" not in (tmp_path / "accuracy.html").read_text()


def test_html_report_charts_each_layers_snr(report):
    page = (report["dir"] / "accuracy.html").read_text(encoding="utf-8")
    svg = ElementTree.fromstring(page[page.index("<svg"):page.index("</svg>") + len("</svg>")])
    groups = svg.findall(f"{SVG}g")
    titles = [g.find(f"{SVG}title").text for g in groups]
    layers = report["json"]["layers"]
    assert [t.rsplit(": ", 1)[0] for t in titles] == list(layers)
    widths = {name: float(g.find(f"{SVG}rect").get("width")) for name, g in zip(layers, groups)}
    # Bar lengths are proportional to the SNR on one scale.
    per_db = {name: widths[name] / m["snr_db"] for name, m in layers.items()}
    assert max(per_db.values()) == pytest.approx(min(per_db.values()), rel=1e-2)
    assert f"<td>{html.escape(RESIDUAL)}</td>" in page
