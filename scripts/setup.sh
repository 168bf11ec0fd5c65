#!/usr/bin/env bash
# Installs what building and testing need: Debian packages, then pip packages.
set -euo pipefail
cd "$(dirname "$0")/.."

# clang 19 with its runtime libraries builds the fuzz target (older clang lacks
# the concepts support that libstdc++ 12's <expected> needs).
apt_packages=(g++ cmake ninja-build libtomlplusplus-dev libgtest-dev clang-19 libclang-rt-19-dev)
missing=()
for package in "${apt_packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

python3 -m pip install --quiet --disable-pip-version-check -r requirements-dev.txt
