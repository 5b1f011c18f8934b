# Entry points for newcomers and CI. Everything real lives in CMake.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DTOLVA_WERROR=ON
endif

.PHONY: all deps configure build test test-sanitize demo bench fuzz clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVA_SANITIZE=ON -DTOLVA_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# The demo builds only the programs it runs (not every test and fuzzer):
# hello_packages brings tolva-pack, tolva-launcher, tolva-console and hello.
DEMO_TARGETS ?= hello_packages
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@if [ -x scripts/demo.sh ]; then scripts/demo.sh $(BUILD); else echo "demo: nothing to run yet"; fi

# bench/flow.sh is the reference (the whole flow against makeself, dpkg,
# tar and zstd); run.sh and install_bench.sh time the launcher and the
# install run alone.
bench: build
	bench/flow.sh $(BUILD)
	@if [ -x bench/run.sh ]; then bench/run.sh $(BUILD); fi
	@if [ -x bench/install_bench.sh ]; then bench/install_bench.sh $(BUILD); fi
	@if [ -x $(BUILD)/bin/tolva-gtk ]; then /usr/bin/python3 bench/gtk_startup_bench.py $(BUILD); fi

fuzz:
	fuzz/run.sh $(or $(FUZZ_SECONDS),30) build-fuzz

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
