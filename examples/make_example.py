"""Write the example model and its data: a small CNN, calibration and analysis inputs.

    python examples/make_example.py [OUTPUT_DIR]     (default: examples/out)

Everything is generated from fixed seeds, so each run writes the same files:

- ``cnn.onnx``: images [1,3,32,32] -> Conv+Relu -> Conv+Relu -> GlobalAveragePool
  -> Flatten -> Gemm -> logits [1,10]; it expects pixels scaled to [0, 1].
- ``calib_000.npy`` ...: calibration images with pixel values in [0, 255], and
  ``dataset.txt`` listing them (paths relative to the dataset file).
- ``sample0.npy``, ``sample1.npy``: images for the accuracy analysis.

``demo.toml`` next to this script converts the model when run from the output
directory (its paths are relative to the current directory).
"""

from __future__ import annotations

import argparse
from pathlib import Path

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

MODEL_FILE = "cnn.onnx"
DATASET_FILE = "dataset.txt"
CALIBRATION_COUNT = 8
SAMPLE_FILES = ("sample0.npy", "sample1.npy")
INPUT_SHAPE = (1, 3, 32, 32)
CLASSES = 10


def _conv_weight(rng, out_channels, in_channels):
    fan_in = in_channels * 9
    weight = rng.normal(0.0, np.sqrt(2.0 / fan_in), (out_channels, in_channels, 3, 3))
    # Channels of very different magnitude, as trained networks have: this is
    # where per-channel quantisation pays off over one scale per tensor.
    weight *= np.geomspace(0.1, 2.0, out_channels)[:, None, None, None]
    return weight.astype(np.float32)


def build_model(seed: int = 0) -> onnx.ModelProto:
    rng = np.random.default_rng(seed)
    tensors = {
        "conv1.weight": _conv_weight(rng, 8, 3),
        "conv1.bias": rng.normal(0.0, 0.1, 8).astype(np.float32),
        "conv2.weight": _conv_weight(rng, 16, 8),
        "conv2.bias": rng.normal(0.0, 0.1, 16).astype(np.float32),
        "fc.weight": rng.normal(0.0, 0.25, (CLASSES, 16)).astype(np.float32),
        "fc.bias": rng.normal(0.0, 0.1, CLASSES).astype(np.float32),
    }
    nodes = [
        helper.make_node("Conv", ["images", "conv1.weight", "conv1.bias"], ["conv1"],
                         kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
        helper.make_node("Relu", ["conv1"], ["relu1"]),
        helper.make_node("Conv", ["relu1", "conv2.weight", "conv2.bias"], ["conv2"],
                         kernel_shape=[3, 3], pads=[1, 1, 1, 1], strides=[2, 2]),
        helper.make_node("Relu", ["conv2"], ["relu2"]),
        helper.make_node("GlobalAveragePool", ["relu2"], ["pooled"]),
        helper.make_node("Flatten", ["pooled"], ["features"], axis=1),
        helper.make_node("Gemm", ["features", "fc.weight", "fc.bias"], ["logits"], transB=1),
    ]
    graph = helper.make_graph(
        nodes, "example_cnn",
        [helper.make_tensor_value_info("images", TensorProto.FLOAT, list(INPUT_SHAPE))],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, CLASSES])],
        initializer=[numpy_helper.from_array(v, k) for k, v in tensors.items()])
    # Opset 13 / IR 8 run on every onnxruntime of the last years.
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)],
                              producer_name="vexa-example")
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    return model


def make_images(count: int, seed: int) -> np.ndarray:
    """Smooth colour gradients with noise, pixel values in [0, 255]."""
    rng = np.random.default_rng(seed)
    _, channels, height, width = INPUT_SHAPE
    y, x = np.mgrid[0:height, 0:width] / max(height, width)
    images = []
    for _ in range(count):
        a, b, c = rng.uniform(-1.0, 1.0, (3, channels, 1, 1))
        base = 127.5 + 100.0 * np.tanh(a * x + b * y + c)
        noise = rng.normal(0.0, 12.0, (channels, height, width))
        images.append(np.clip(base + noise, 0.0, 255.0))
    return np.stack(images).astype(np.float32)[:, None]  # each image keeps its batch axis


def write_example(out_dir) -> dict[str, Path]:
    """Write the example files into ``out_dir`` and return their paths by role."""
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    onnx.save(build_model(), out / MODEL_FILE)
    calibration = []
    for index, image in enumerate(make_images(CALIBRATION_COUNT, seed=1)):
        path = out / f"calib_{index:03d}.npy"
        np.save(path, image)
        calibration.append(path)
    (out / DATASET_FILE).write_text("".join(f"{p.name}\n" for p in calibration))
    samples = []
    for name, image in zip(SAMPLE_FILES, make_images(len(SAMPLE_FILES), seed=2)):
        np.save(out / name, image)
        samples.append(out / name)
    return {"model": out / MODEL_FILE, "dataset": out / DATASET_FILE,
            "calibration": calibration, "samples": samples}


def main(argv=None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out_dir", nargs="?", default=Path(__file__).resolve().parent / "out",
                        help="directory to write into (default: examples/out)")
    args = parser.parse_args(argv)
    paths = write_example(args.out_dir)
    print(f"wrote {paths['model']} and its data into {Path(args.out_dir)}")


if __name__ == "__main__":
    main()
