# Sourced by the scripts: the project's root, its virtual environment and a
# progress line before each long step.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
venv=$root/.venv

step() { printf '\n==> %s\n' "$*"; }

# Every script runs the tools of the project's own environment, made by
# scripts/setup.sh (make setup).
use_venv() {
  if [ ! -x "$venv/bin/python" ]; then
    echo "$venv is missing: run 'make setup' first" >&2
    exit 1
  fi
  export VIRTUAL_ENV=$venv
  export PATH=$venv/bin:$PATH
  PYTHON=$venv/bin/python
}
