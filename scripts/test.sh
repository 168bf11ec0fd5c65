#!/usr/bin/env bash
# Every test: the C++ unit tests of the interpreter-free code, then pytest
# against the installed module.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
use_venv
cd "$root"

step "C++ unit tests: building them (build/cpp-tests), then ctest"
cmake -S . -B build/cpp-tests -G Ninja -DVEXA_BUILD_MODULE=OFF -DVEXA_BUILD_CPP_TESTS=ON >/dev/null
cmake --build build/cpp-tests
ctest --test-dir build/cpp-tests --output-on-failure

step "pytest against the installed module"
"$PYTHON" -m pytest tests -q

# The same suite against a build with AddressSanitizer and UBSan, then a short
# fuzzing of the configuration parser (longer: fuzz/run.sh SECONDS).
step "Sanitizers: building the module with ASan and UBSan (build/asan), then pytest against it"
bash scripts/sanitize.sh
# The soak again with complete allocation stacks, so that a Python object kept
# on any outcome's path is attributed to the module.
step "Memory soak under the sanitizers with complete allocation stacks (a few minutes)"
VEXA_SANITIZE_FULL_STACKS=1 VEXA_SOAK_CALLS=300 bash scripts/sanitize.sh tests/test_soak.py
fuzz_seconds=${VEXA_FUZZ_SECONDS:-60}
step "Fuzzing the configuration parser with libFuzzer: clang build, then ${fuzz_seconds} s"
mkdir -p build/fuzz
if bash fuzz/run.sh "$fuzz_seconds" >build/fuzz/smoke.log 2>&1; then
  grep '^stat::number_of_executed_units' build/fuzz/smoke.log
else
  tail -n 80 build/fuzz/smoke.log
  exit 1
fi

# The benchmark harness runs end to end (small sizes, timings not checked).
step "Benchmark harness, quick run"
"$PYTHON" bench/run.py --quick >/dev/null

step "All tests passed"
