#!/usr/bin/env bash
# Converts the example CNN with every stage: summary, check, conversion, then
# the accuracy report, the members of the exported container and what inspect
# reads from it.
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

step "Accuracy of the quantised model, per output and per layer (snapshot/accuracy.txt)"
cat snapshot/accuracy.txt
printf '\nThe same as JSON in snapshot/accuracy.json; a per-layer SNR chart: %s\n' \
  "file://$PWD/snapshot/accuracy.html"

step "Contents of the exported cnn.vexa"
"$PYTHON" -m zipfile -l cnn.vexa

step "vexa-convert inspect cnn.vexa"
"$PYTHON" -m vexa_convert inspect cnn.vexa
