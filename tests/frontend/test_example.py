import json
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("onnx")
pytest.importorskip("onnxruntime")

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

READ_BACK = """
import json, sys
sys.path.insert(0, sys.argv[1])
from vexa.container import read_vexa
container = read_vexa(sys.argv[2])
print(json.dumps({"manifest": container.manifest,
                  "graph_inputs": [i.name for i in container.model.graph.input],
                  "tensors": sorted(container.tensors)}))
"""


def test_demo_converts_end_to_end(cli, workdir, bundled_toolkit):
    subprocess.run([sys.executable, str(EXAMPLES / "make_example.py"), str(workdir)],
                   check=True, capture_output=True)
    shutil.copy(EXAMPLES / "demo.toml", workdir)

    checked = cli("check", "demo.toml")
    assert (checked.returncode, checked.stdout) == (0, "demo.toml: valid, no warnings\n")

    result = cli("convert", "demo.toml")
    assert result.returncode == 0, result.stderr
    assert "using the reference toolkit" in result.stderr
    assert "logits" in result.stdout  # the toolkit's accuracy table
    assert (workdir / "snapshot" / "accuracy.txt").is_file()

    read = subprocess.run([sys.executable, "-c", READ_BACK, str(bundled_toolkit),
                           str(workdir / "cnn.vexa")], capture_output=True, text=True, check=True)
    container = json.loads(read.stdout)
    manifest = container["manifest"]
    assert container["graph_inputs"] == ["images"]
    assert [o["name"] for o in manifest["outputs"]] == ["logits"]
    assert manifest["options"]["target_platform"] == "vx7100"
    assert manifest["quantization"]["enabled"] is True
    # Both convolutions and the dense layer carry quantised weights.
    assert len(container["tensors"]) == 3

    # inspect measures each weight's SQNR itself; it agrees with the toolkit's record.
    inspected = cli("inspect", "cnn.vexa", "--format", "json")
    assert inspected.returncode == 0, inspected.stderr
    report = json.loads(inspected.stdout)
    assert report["options"] == manifest["options"]
    recorded = {t["name"]: t["sqnr_db"] for t in manifest["quantization"]["tensors"]}
    assert {t["name"]: pytest.approx(t["sqnr_db"], abs=1e-6) for t in report["tensors"]} == recorded
    assert {t["granularity"] for t in report["tensors"]} == {"per channel"}
