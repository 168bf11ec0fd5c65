#!/usr/bin/env bash
# Installs what building and testing need: the Debian packages, then the
# project's virtual environment .venv with the pip packages of
# requirements-dev.txt. Does nothing that is already done.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"

# clang 19 with its runtime libraries builds the fuzz target (older clang lacks
# the concepts support that libstdc++ 12's <expected> needs). The module is
# built against the headers of the interpreter that makes the environment.
# Debian strips its interpreter; python3-dbg gives its internal functions their
# names again, which the sanitizer run needs to tell the interpreter's own
# allocations from the module's (scripts/sanitize.sh).
apt_packages=(ca-certificates g++ cmake ninja-build libtomlplusplus-dev libgtest-dev
  clang-19 libclang-rt-19-dev python3 python3-dev python3-venv python3-dbg)

missing=()
for package in "${apt_packages[@]}"; do
  [ "$(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null)" = installed ] || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: installing ${missing[*]} needs root or sudo" >&2; exit 1; }
    sudo_cmd=(sudo)
  fi
  step "Installing Debian packages: ${missing[*]} (a few minutes on a fresh machine)"
  log=$(mktemp)
  if ! { "${sudo_cmd[@]}" apt-get update -qq &&
         "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
           apt-get install -y -qq --no-install-recommends "${missing[@]}"; } </dev/null >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi

# The interpreter that makes the environment: python3 first, Debian's own when
# python3 cannot make one with pip or has no C headers.
usable() {
  "$1" - <<'PY' 2>/dev/null
import ensurepip, os, sys, sysconfig, venv
sys.exit(sys.version_info < (3, 11)
         or not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))
PY
}
base=
for candidate in ${VEXA_PYTHON:-} python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null && usable "$candidate"; then
    base=$(command -v "$candidate")
    break
  fi
done
[ -n "$base" ] || { echo "setup: no Python 3.11 or later with venv, pip and C headers found" >&2; exit 1; }

# A kept environment must still run and have pip (its interpreter may have
# been removed or upgraded since).
if [ -e "$venv" ] && ! "$venv/bin/python" -m pip --version >/dev/null 2>&1; then
  step "Removing the broken virtual environment $venv"
  rm -rf "$venv"
fi
if [ ! -e "$venv" ]; then
  step "Creating the virtual environment .venv with $("$base" -V) ($base)"
  "$base" -m venv "$venv"
fi

# Under a second when everything is there already.
step "Pip packages of requirements-dev.txt into .venv"
"$venv/bin/python" -m pip install --quiet --disable-pip-version-check -r requirements-dev.txt
