# Entry points; each target does its own set-up on a fresh machine: Debian
# packages, the project's virtual environment .venv, the module built into it.
PYTHON := $(CURDIR)/.venv/bin/python
step = @printf '\n==> %s\n' $(1)

.PHONY: setup install test demo bench fuzz clean

setup:
	@bash scripts/setup.sh

install: setup
	$(call step,"Building the module and installing it into .venv (pip install ., about a minute)")
	@$(PYTHON) -m pip install --no-build-isolation --quiet --disable-pip-version-check .

test: install
	@bash scripts/test.sh

demo: install
	@bash scripts/demo.sh

bench: install
	$(call step,"Benchmark (a few minutes; rewrites bench/RESULTS.md)")
	@$(PYTHON) bench/run.py

fuzz: setup
	$(call step,"Fuzzing the configuration parser for 60 s (fuzz/run.sh SECONDS for longer)")
	@bash fuzz/run.sh

clean:
	rm -rf build build-* examples/out
