#!/usr/bin/env bash
# Builds the libFuzzer target of the configuration parser with clang and runs it.
#   fuzz/run.sh [seconds] [extra libFuzzer flags...]
# The corpus starts from fuzz/seeds and, when present, the TOML conformance
# documents in ../shared/toml-test; it grows in build/fuzz/corpus. Findings are
# written to build/fuzz/findings (VEXA_FUZZ_BUILD_DIR moves both); copy each one into fuzz/seeds after fixing it,
# so that the unit tests (ctest fuzz_seeds) replay it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
cxx=${VEXA_FUZZ_CXX:-clang++-19}
build=${VEXA_FUZZ_BUILD_DIR:-build/fuzz}
toml_test=${VEXA_TOML_TEST_DIR:-../shared/toml-test}

# toml++ stays NDEBUG here as in every build: the definition comes from vexa_core.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXA_FUZZ=ON -DVEXA_BUILD_MODULE=OFF -DVEXA_BUILD_CPP_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_configuration

corpus=$build/corpus
findings=$build/findings
mkdir -p "$corpus" "$findings"
cp -n fuzz/seeds/* "$corpus"/
if [ -d "$toml_test" ]; then
  # Flattened names keep documents from different folders apart.
  while IFS= read -r -d '' file; do
    name=toml-test_$(printf '%s' "${file#"$toml_test"/}" | tr '/' '_')
    [ -e "$corpus/$name" ] || cp "$file" "$corpus/$name"
  done < <(find "$toml_test" -type f -name '*.toml' -print0)
fi

# -rss_limit_mb keeps a memory blow-up a finding rather than an OOM kill.
exec env ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}" \
  "$build/fuzz_configuration" "$corpus" -dict=fuzz/toml.dict -max_total_time="$seconds" \
  -max_len=4096 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 "$@"
