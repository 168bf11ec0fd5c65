# Entry points; each target does its own set-up on a fresh machine.
PYTHON ?= python3

.PHONY: setup install test demo bench fuzz clean

setup:
	bash scripts/setup.sh

install: setup
	$(PYTHON) -m pip install --no-build-isolation --quiet .

test: install
	bash scripts/test.sh

demo: install
	bash scripts/demo.sh

bench: install
	$(PYTHON) bench/run.py

clean:
	rm -rf build build-* examples/out
