# Entry points. Each target installs what is missing (scripts/install-deps) and builds first, so on
# a fresh Debian 12 machine `make test` or `make demo` is the only command needed.

BUILD ?= build
JOBS ?= $(shell nproc)
OCTAVE = octave-cli --no-gui --norc --no-history --quiet

FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz

# The interpreter `make python`, `make wheel` and `make install` build the Python module for, and
# the prefix `make install` installs under.
PYTHON ?= /usr/bin/python3
PREFIX ?= /usr/local

.PHONY: setup build test demo bench accuracy python wheel install fuzz package clean

setup:
	scripts/install-deps

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: build
	# Tests run side by side and each parallel pass asks for every core; the library's idle workers
	# sleep. OMP_WAIT_POLICY matters only for a build with -DMESHREG_THREADING=openmp.
	cd $(BUILD) && OMP_WAIT_POLICY=passive ctest --output-on-failure -j $(JOBS)

demo: build
	$(OCTAVE) --eval "addpath('$(CURDIR)/$(BUILD)/mex', '$(CURDIR)/matlab', '$(CURDIR)/demo'); registration_demo"

bench: build
	@if [ -x bench/run ]; then bench/run $(BUILD); else echo "no benchmarks yet"; fi

# The Octave package $(BUILD)/meshreg-<version>.tar.gz and the MATLAB toolbox layout
# $(BUILD)/matlab-toolbox/.
package: build
	cmake --build $(BUILD) --target meshreg_packages

# Builds the Python module with pip through pyproject.toml (the path of `pip install .`) and
# installs it for PYTHON: into its own environment (venv, conda, pyenv), or for Debian's
# /usr/bin/python3 into /usr/local/lib/python3.X/dist-packages, so that `import meshreg` works in
# any folder.
python: setup
	scripts/install-python $(PYTHON)

# A wheel of the Python module for PYTHON in $(BUILD)/dist/.
wheel: setup
	$(PYTHON) -m pip wheel --no-build-isolation --no-index --no-deps --wheel-dir $(BUILD)/dist .

# The command-line tool ($(PREFIX)/bin/meshreg), the C++ library's CMake package, the Octave
# modules with their functions ($(PREFIX)/share/meshreg/octave) and the Python module for PYTHON
# (under $(PREFIX)).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)
	cmake --install $(BUILD) --prefix $(PREFIX) --component octave
	scripts/install-python $(PYTHON) $(PREFIX)

# The accuracy table of the registration (bench/ACCURACY.md) on data/ and on CC0 meshes of Debian's
# libcgal-demo, which scripts/cgal-meshes unpacks into CGAL_MESHES when they are not there.
CGAL_MESHES ?= $(BUILD)/cgal-meshes
accuracy: build
	scripts/cgal-meshes $(CGAL_MESHES)
	$(BUILD)/bench/accuracy_table bench/ACCURACY.md data/lion-head.off data/head.off egg-head \
	  $(addprefix $(CGAL_MESHES)/,hand.off elephant.off homer.off man.off mannequin-devil.off femur.off)

# Every fuzz target for FUZZ_SECONDS seconds (all at once), built with clang in FUZZ_BUILD.
fuzz: setup
	scripts/fuzz --seconds $(FUZZ_SECONDS) --build $(FUZZ_BUILD)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
