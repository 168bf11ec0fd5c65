#!/usr/bin/env bash
# Builds the module with AddressSanitizer and UndefinedBehaviorSanitizer (GCC)
# in build/asan and runs the pytest suite against that build.
#   scripts/sanitize.sh [pytest arguments...]   (default: tests)
#
# The sanitizer runtimes are preloaded into the interpreter, which is not built
# with them; PYTHONMALLOC=malloc lets ASan see every Python object. Subprocess
# tests inherit all of this. Every report goes to a log file under
# build/asan/reports; the run fails on any ASan or UBSan report and on every
# leak whose allocation stack passes through the module. Other leaks are
# counted only: the interpreter frees little at exit (see the unwinding note).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
use_venv
cd "$root"

build=build/asan
python=$PYTHON

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXA_SANITIZE=ON -DVEXA_BUILD_MODULE=ON -DVEXA_BUILD_CPP_TESTS=OFF >/dev/null
cmake --build "$build" --target vexa_convert_inner
module=$(find "$build" -maxdepth 1 -name 'vexa_convert_inner*.so' -print -quit)
[ -n "$module" ] || { echo "sanitize: module not built" >&2; exit 1; }

reports=$PWD/$build/reports
rm -rf "$reports"
mkdir -p "$reports"

# The interpreter has no frame pointers, so the fast unwinder stops inside it:
# a leak of the module's own C++ data shows the module's frames, but a Python
# object the module keeps shows interpreter frames only (the soak test finds
# those). VEXA_SANITIZE_FULL_STACKS=1 unwinds every allocation completely, so
# that such leaks are attributed too, at many times the run time.
unwind=fast_unwind_on_malloc=1
[ "${VEXA_SANITIZE_FULL_STACKS:-0}" = 1 ] && unwind=fast_unwind_on_malloc=0
common="log_path=$reports/report:print_suppressions=0"
export ASAN_OPTIONS="$common:halt_on_error=1:abort_on_error=1:detect_leaks=1:$unwind:malloc_context_size=48"
export LSAN_OPTIONS="$common:suppressions=$PWD/tests/sanitizer-suppressions:exitcode=0"
export UBSAN_OPTIONS="$common:halt_on_error=1:print_stacktrace=1"
export PYTHONMALLOC=malloc
export PYTHONPATH="$PWD/$build${PYTHONPATH:+:$PYTHONPATH}"

# The front-end tests run the installed package in fresh processes with their
# own PYTHONPATH, so they would not exercise this build.
status=0
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
  "$python" -m pytest -q -p no:cacheprovider --ignore=tests/frontend \
  -o addopts="" "${@:-tests}" || status=$?

# The test process must have imported this build, not the installed module.
LD_PRELOAD="$(g++ -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0 "$python" -c "
import sys, vexa_convert_inner
sys.exit(vexa_convert_inner.__file__ != '$PWD/${module#./}')" || { echo "sanitize: the sanitizer build was not imported" >&2; exit 1; }

# A leak is the module's when a frame of its code lies in the allocation
# stack below any import: what an import started by the module allocates is
# the imported module's state, kept by the interpreter until exit.
classify='
  BEGIN { RS = ""; module_re = "vexa_convert_inner[.]|/src/(bridge|configuration|section|json)/|/src/[a-z_]+[.]cpp" }
  /(Direct|Indirect) leak of/ {
    n = split($0, frames, "\n"); owner = "interpreter"
    for (k = 1; k <= n; k++) {
      if (frames[k] ~ /import_find_and_load|PyImport_|_PyImport_|builtin___import__/) break
      if (frames[k] ~ module_re) { owner = "module"; break }
    }
    if (owner == "module") { m++; if (show) print $0 "\n" } else i++
  }
  END { if (!show) print m + 0, i + 0 }'

errors=0
interpreter_leaks=0
module_leaks=0
shopt -s nullglob
for report in "$reports"/report.*; do
  if grep -qE 'ERROR: AddressSanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer' "$report"; then
    errors=$((errors + 1))
    cat "$report" >&2
  fi
  read -r module_count interpreter_count < <(awk -v show=0 "$classify" "$report")
  interpreter_leaks=$((interpreter_leaks + interpreter_count))
  if ((module_count)); then
    module_leaks=$((module_leaks + module_count))
    awk -v show=1 "$classify" "$report" >&2
  fi
done
echo "sanitize: $errors error reports, $module_leaks leaks through the module," \
  "$interpreter_leaks interpreter leaks ignored"

# The suppressions and the import cut-off above name functions internal to the
# interpreter; in a stripped interpreter without its debug symbols those frames
# are bare addresses, and the interpreter's own leftovers (tracemalloc's
# records, for one) land on the module.
has_names() {
  local id
  [[ $(readelf -S "$1" 2>/dev/null) == *.symtab* ]] && return 0
  id=$(readelf -n "$1" 2>/dev/null | awk '/Build ID/ { print $3 }')
  [ -n "$id" ] && [ -e "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ]
}
if ((module_leaks)); then
  interpreter=$(readlink -f "$python")
  library=$(ldd "$interpreter" | awk '/libpython/ { print $3 }')
  if ! has_names "${library:-$interpreter}"; then
    echo "sanitize: ${library:-$interpreter} has no symbols, so these leaks may be the" \
      "interpreter's own; install its debug symbols (Debian: python3-dbg) and run again" >&2
  fi
fi
((status == 0 && errors == 0 && module_leaks == 0))
