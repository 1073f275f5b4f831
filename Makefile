# Entry points. Each target installs what is missing (scripts/install-deps) and builds first, so on
# a fresh Debian 12 machine `make test` or `make demo` is the only command needed.

BUILD ?= build
JOBS ?= $(shell nproc)
OCTAVE = octave-cli --no-gui --norc --no-history --quiet

.PHONY: setup build test demo bench clean

setup:
	scripts/install-deps

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	$(OCTAVE) --eval "addpath('$(CURDIR)/$(BUILD)/mex', '$(CURDIR)/matlab', '$(CURDIR)/demo'); registration_demo"

bench: build
	@if [ -x bench/run ]; then bench/run $(BUILD); else echo "no benchmarks yet"; fi

clean:
	rm -rf $(BUILD)
