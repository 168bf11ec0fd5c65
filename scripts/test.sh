#!/usr/bin/env bash
# Every test: the C++ unit tests of the interpreter-free code, then pytest
# against the installed module.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/cpp-tests -G Ninja -DVEXA_BUILD_MODULE=OFF -DVEXA_BUILD_CPP_TESTS=ON >/dev/null
cmake --build build/cpp-tests
ctest --test-dir build/cpp-tests --output-on-failure

python3 -m pytest tests -q

# The same suite against a build with AddressSanitizer and UBSan, then a short
# fuzzing of the configuration parser (longer: fuzz/run.sh SECONDS).
bash scripts/sanitize.sh
# The soak again with complete allocation stacks, so that a Python object kept
# on any outcome's path is attributed to the module.
VEXA_SANITIZE_FULL_STACKS=1 VEXA_SOAK_CALLS=300 bash scripts/sanitize.sh tests/test_soak.py
mkdir -p build/fuzz
if bash fuzz/run.sh "${VEXA_FUZZ_SECONDS:-60}" >build/fuzz/smoke.log 2>&1; then
  grep '^stat::number_of_executed_units' build/fuzz/smoke.log
else
  tail -n 80 build/fuzz/smoke.log
  exit 1
fi

# The benchmark harness runs end to end (small sizes, timings not checked).
python3 bench/run.py --quick >/dev/null
