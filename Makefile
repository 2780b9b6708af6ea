# Entry points; CMake does the real work.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The test build carries no debug information (half the compile time);
# DEBUG_INFO=ON keeps it.
DEBUG_INFO ?= OFF
CMAKE_FLAGS += -DQUARN_DEBUG_INFO=$(DEBUG_INFO)
ifeq ($(CI),true)
CMAKE_FLAGS += -DQUARN_WERROR=ON
endif

.PHONY: deps configure build test test-fast fuzz asan clean

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Installs the packages, builds everything and runs every test.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Everything but the slow interoperability tests.
test-fast: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE interop

# Real libFuzzer runs (clang); FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DQUARN_FUZZ=ON -DQUARN_TESTS=OFF -DQUARN_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)
	bash scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

asan: deps
	cmake -S . -B build-asan -G Ninja -DQUARN_SANITIZE=ON -DQUARN_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) -LE interop

clean:
	rm -rf $(BUILD) build-fuzz build-asan
