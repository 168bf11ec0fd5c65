#!/usr/bin/env bash
# Converts the example CNN with every stage: summary, check, conversion, then
# the accuracy table and the contents of the exported container.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
use_venv
cd "$root"

out=examples/out

step "Writing the example model and its data into $out"
"$PYTHON" examples/make_example.py "$out"
cp examples/demo.toml "$out/demo.toml"
cd "$out"

step "vexa-convert explain demo.toml"
"$PYTHON" -m vexa_convert explain demo.toml

step "vexa-convert check demo.toml"
"$PYTHON" -m vexa_convert check demo.toml

step "vexa-convert convert demo.toml"
"$PYTHON" -m vexa_convert convert demo.toml

step "Accuracy table (snapshot/accuracy.txt)"
cat snapshot/accuracy.txt

step "Contents of the exported cnn.vexa"
"$PYTHON" -m zipfile -l cnn.vexa
"$PYTHON" - <<'PY'
import json
import zipfile

with zipfile.ZipFile("cnn.vexa") as archive:
    manifest = json.loads(archive.read("manifest.json"))
quantization = manifest["quantization"]
print(f"\nproducer: {manifest['producer']}")
for kind in ("inputs", "outputs"):
    for tensor in manifest[kind]:
        print(f"{kind[:-1]}: {tensor['name']} {tensor['dtype']} {tensor['shape']}")
print(f"quantization: {quantization['dtype']}, {quantization['algorithm']}, {quantization['method']}")
for tensor in quantization["tensors"]:
    sqnr = tensor["sqnr_db"]
    sqnr = "exact" if sqnr is None else f"{sqnr:.1f} dB"
    print(f"  {tensor['name']}: shape {tensor['shape']}, {len(tensor['scale'])} scale(s), SQNR {sqnr}")
print(f"calibrated activations: {len(quantization['activations'])}")
PY
