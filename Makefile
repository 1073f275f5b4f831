# Entry points. Each target installs what is missing (scripts/install-deps) and builds first, so on
# a fresh Debian 12 machine `make test` or `make demo` is the only command needed.

BUILD ?= build
JOBS ?= $(shell nproc)
OCTAVE = octave-cli --no-gui --norc --no-history --quiet

FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz

.PHONY: setup build test demo bench accuracy fuzz clean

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

# The accuracy table of the registration (bench/ACCURACY.md) on data/ and on CC0 meshes of Debian's
# libcgal-demo unpacked into CGAL_MESHES (see bench/ACCURACY.md; meshes not present are skipped).
CGAL_MESHES ?= /tmp/cgal/data/data/meshes
accuracy: build
	$(BUILD)/bench/accuracy_table bench/ACCURACY.md data/lion-head.off data/head.off \
	  $(addprefix $(CGAL_MESHES)/,hand.off elephant.off homer.off man.off mannequin-devil.off femur.off)

# Every fuzz target for FUZZ_SECONDS seconds (all at once), built with clang in FUZZ_BUILD.
fuzz: setup
	scripts/fuzz --seconds $(FUZZ_SECONDS) --build $(FUZZ_BUILD)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
