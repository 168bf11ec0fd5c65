"""`vexa-convert inspect` on hand-made containers whose right answers are known."""

import io
import json
import math
import zipfile

import numpy as np
import pytest

from vexa_convert.inspect_container import (EXACT, MEASURED, NO_FLOAT_WEIGHT, WEIGHTS_REMOVED,
                                            inspect)

onnx = pytest.importorskip("onnx")
from onnx import helper, numpy_helper  # noqa: E402

OPTIONS = {"quantized_method": "channel", "optimization_level": 2,
           "build": {"do_quantization": True, "dataset": "data.txt"}}


def tensor_case(floats, q, scale, zero_point, axis=None, group_size=1):
    return {"floats": None if floats is None else np.asarray(floats, dtype=np.float32),
            "q": np.asarray(q, dtype=np.uint8), "scale": scale, "zero_point": zero_point,
            "axis": axis, "group_size": group_size}


# (tensor, granularity, SQNR status, SQNR in dB)
CASES = {
    # Noise 0.1 on 3.1: 10 log10((0 + 1 + 4 + 9.61) / 0.01).
    "per-tensor-noisy": (tensor_case([0, 1, 2, 3.1], [0, 1, 2, 3], [1.0], [0]),
                         "per tensor", MEASURED, 10 * math.log10(1461)),
    "per-tensor-zero-point": (tensor_case([-1, 0, 1], [0, 1, 2], [1.0], [1]),
                              "per tensor", EXACT, None),
    # Scales run along axis 1: the columns, not the rows.
    "per-channel-axis-1": (tensor_case([[1, 10], [2, 20]], [[1, 1], [2, 2]], [1.0, 10.0], [0, 0],
                                       axis=1), "per channel", EXACT, None),
    # Channels 0 and 1 share the first block, channel 2 is the second.
    "per-group": (tensor_case([[1], [2], [4]], [[2], [4], [3]], [0.5, 2.0], [0, 1], axis=0,
                              group_size=2), "per group", EXACT, None),
    "not-in-model": (tensor_case(None, [1, 2], [1.0], [0]), "per tensor", NO_FLOAT_WEIGHT, None),
}


def npy(array):
    buffer = io.BytesIO()
    np.save(buffer, array)
    return buffer.getvalue()


def write_container(path, tensors, *, weights_included=True, manifest_extra=None):
    initializers = [numpy_helper.from_array(t["floats"], name)
                    for name, t in tensors.items() if t["floats"] is not None]
    model = helper.make_model(helper.make_graph([], "g", [], [], initializer=initializers))
    entries, members = [], {}
    for index, (name, t) in enumerate(tensors.items()):
        member = f"tensors/{index:04d}.npy" if weights_included else None
        if member:
            members[member] = npy(t["q"])
        entries.append({"name": name, "file": member, "shape": list(t["q"].shape),
                        "axis": t["axis"], "group_size": t["group_size"],
                        "scale": t["scale"], "zero_point": t["zero_point"], "sqnr_db": None})
    manifest = {"format": "vexa-container", "format_version": 1, "producer": "hand-made",
                "options": OPTIONS,
                "model": {"file": "model.onnx", "source": "m.onnx",
                          "weights_included": weights_included},
                "inputs": [{"name": "x", "dtype": "float32", "shape": [1, None]}],
                "outputs": [{"name": "y", "dtype": "float32", "shape": [1]}],
                "quantization": {"enabled": True, "dtype": "asymmetric_quantized-8",
                                 "algorithm": "normal", "method": "channel", "qmin": 0,
                                 "qmax": 255, "tensors": entries, "float_tensors": ["bias"],
                                 "activations": [{"name": "y", "min": -1.0, "max": 3.0,
                                                  "scale": [4 / 255], "zero_point": [64]}]},
                **(manifest_extra or {})}
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("manifest.json", json.dumps(manifest))
        archive.writestr("model.onnx", model.SerializeToString())
        for member, data in members.items():
            archive.writestr(member, data)
    return path


@pytest.mark.parametrize("case, granularity, status, sqnr", CASES.values(), ids=CASES.keys())
def test_tensor_parameters_and_sqnr(tmp_path, case, granularity, status, sqnr):
    report = inspect(write_container(tmp_path / "m.vexa", {"w": case}))
    [tensor] = report["tensors"]
    assert (tensor["granularity"], tensor["sqnr"]) == (granularity, status)
    assert tensor["sqnr_db"] == (None if sqnr is None else pytest.approx(sqnr, abs=1e-4))
    assert tensor["shape"] == list(case["q"].shape)
    assert (tensor["dtype"], tensor["bytes"]) == ("uint8", case["q"].size)
    assert (tensor["scale"], tensor["zero_point"]) == (case["scale"], case["zero_point"])


def test_container_without_weights_names_the_reason(tmp_path):
    tensors = {"w": CASES["per-tensor-noisy"][0]}
    report = inspect(write_container(tmp_path / "m.vexa", tensors, weights_included=False))
    [tensor] = report["tensors"]
    assert (tensor["sqnr"], tensor["sqnr_db"], tensor["stored_bytes"]) == (WEIGHTS_REMOVED, None,
                                                                          None)
    assert tensor["bytes"] == 4


def test_text_and_json_output(cli, workdir, monkeypatch):
    tensors = {"conv.weight": CASES["per-tensor-noisy"][0], "fc.weight": CASES["per-group"][0]}
    write_container(workdir / "m.vexa", tensors)

    as_json = cli("inspect", "m.vexa", "--format", "json")
    assert as_json.returncode == 0, as_json.stderr
    monkeypatch.chdir(workdir)
    assert json.loads(as_json.stdout) == json.loads(json.dumps(inspect("m.vexa")))
    assert json.loads(as_json.stdout)["options"] == OPTIONS

    text = cli("inspect", "m.vexa")
    assert (text.returncode, text.stderr) == (0, "")
    lines = text.stdout.splitlines()
    assert lines[0] == "m.vexa: hand-made"
    assert ["build.dataset", '"data.txt"'] in [line.split() for line in lines]
    rows = {line.split()[0]: line.split() for line in lines if line.startswith("  ")}
    assert rows["conv.weight"][-2:] == ["31.6", "dB"]
    assert rows["fc.weight"][-1] == "exact"
    assert "0.5..2 (2)" in " ".join(rows["fc.weight"])
    assert "kept in float: bias" in lines
    assert "calibrated activations: 1" in lines


@pytest.mark.parametrize("content, message", [
    (None, "No such file or directory"),
    (b"not a zip", "File is not a zip file"),
    ({"other.txt": "x"}, "not a vexa-container file (no manifest.json)"),
    ({"manifest.json": '{"format": "other"}'}, "not a vexa-container file"),
    ({"manifest.json": '{"format": "vexa-container", "format_version": 2}'},
     "unsupported vexa-container version 2"),
    ({"manifest.json": "{"}, "Expecting property name"),
], ids=["missing", "not-a-zip", "no-manifest", "other-format", "newer-version", "bad-json"])
def test_unreadable_containers_are_errors(cli, workdir, content, message):
    path = workdir / "bad.vexa"
    if isinstance(content, bytes):
        path.write_bytes(content)
    elif content is not None:
        with zipfile.ZipFile(path, "w") as archive:
            for member, data in content.items():
                archive.writestr(member, data)
    result = cli("inspect", "bad.vexa")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.startswith("error: bad.vexa: ")
    assert message in result.stderr
    assert len(result.stderr.splitlines()) == 1
