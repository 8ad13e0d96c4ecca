# Wraps CMake. `make test` and `make demo` work on a fresh machine.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
DEMO_BUILD ?= build-release
DEMO_DIR ?= demo-output

.PHONY: all deps build test test-plain test-asan fuzz-smoke fuzz bench demo clean

all: build

deps:
	scripts/install-deps.sh test

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Every test, then every test again under AddressSanitizer, UBSan and
# LeakSanitizer with no recovery, so that any finding fails the command, then
# a short deterministic run of each fuzz harness.
test:
	$(MAKE) deps
	$(MAKE) test-plain
	$(MAKE) test-asan
	$(MAKE) fuzz-smoke

# The test builds treat warnings as errors, with both compilers.
test-plain:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAV_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQAV_SANITIZE=ON -DQAV_WERROR=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

fuzz-smoke:
	scripts/fuzz.sh smoke

# Each harness for FUZZ_SECONDS (default 600); findings go to fuzz-out/.
FUZZ_SECONDS ?= 600
fuzz: deps
	scripts/fuzz.sh run $(FUZZ_SECONDS)

# The throughput and memory benchmark (not part of the tests); see BENCHMARKS.md.
bench:
	scripts/install-deps.sh bench
	cmake -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=Release -DQAV_BUILD_TESTS=OFF
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target qav_raw2mat qav_make_sample_raw bench_matrix_read
	scripts/bench.sh $(DEMO_BUILD)

# Builds the converter, makes a sample raw data file and converts it.
demo:
	scripts/install-deps.sh build
	cmake -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=Release -DQAV_BUILD_TESTS=OFF
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target qav_raw2mat qav_make_sample_raw
	scripts/demo.sh $(DEMO_BUILD) $(DEMO_DIR)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEMO_BUILD) $(DEMO_DIR) build-fuzz fuzz-out bench-work
