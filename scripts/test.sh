#!/usr/bin/env bash
# Every test: the C++ unit tests of the interpreter-free code, then pytest
# against the installed module.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/cpp-tests -G Ninja -DVEXA_BUILD_MODULE=OFF -DVEXA_BUILD_CPP_TESTS=ON >/dev/null
cmake --build build/cpp-tests
ctest --test-dir build/cpp-tests --output-on-failure

python3 -m pytest tests -q

# The benchmark harness runs end to end (small sizes, timings not checked).
python3 bench/run.py --quick >/dev/null
