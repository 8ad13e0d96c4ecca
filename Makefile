# Wraps CMake. `make test` and `make demo` work on a fresh machine.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
DEMO_BUILD ?= build-release
DEMO_DIR ?= demo-output

.PHONY: all deps build build-tests test test-plain test-asan test-tsan test-install fuzz-smoke fuzz bench demo \
	install clean

all: build

deps:
	scripts/install-deps.sh test

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Every test, then every test again under AddressSanitizer, UBSan and
# LeakSanitizer with no recovery, so that any finding fails the command, the
# thread tests under ThreadSanitizer, an install into a temporary prefix used
# from outside, then a short deterministic run of each fuzz harness.
test:
	$(MAKE) deps
	$(MAKE) test-plain
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-install
	$(MAKE) fuzz-smoke

# The test builds treat warnings as errors, with both compilers.
build-tests:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAV_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

test-plain: build-tests
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQAV_SANITIZE=ON -DQAV_WERROR=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

test-tsan:
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQAV_TSAN=ON -DQAV_WERROR=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target library_tests matfile_tests
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/tests/library_tests --gtest_filter='Threads.*'
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/matfile/matfile_tests \
	  --gtest_filter='Threads.*:ChunkCompressor.*:Mat73.Streamed*'

# Installs the plain test build into a temporary prefix and builds the
# README's example against it, also for a build of shared libraries.
test-install: build-tests
	JOBS=$(JOBS) tests/install_test.sh $(BUILD)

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
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target qav_raw2mat qav_make_sample_raw bench_read_buffers \
	  bench_matrix_read
	scripts/bench.sh $(DEMO_BUILD)

# Builds the converter, makes a sample raw data file and converts it.
demo:
	scripts/install-deps.sh build
	cmake -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=Release -DQAV_BUILD_TESTS=OFF
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target qav_raw2mat qav_make_sample_raw
	scripts/demo.sh $(DEMO_BUILD) $(DEMO_DIR)

# make install PREFIX=/some/where (default /usr/local); add
# SHARED=1 for shared libraries.
PREFIX ?= /usr/local
INSTALL_BUILD ?= build-install
install:
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DQAV_BUILD_TESTS=OFF \
	  -DBUILD_SHARED_LIBS=$(if $(SHARED),ON,OFF)
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	cmake --install $(INSTALL_BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(INSTALL_BUILD) $(DEMO_BUILD) $(DEMO_DIR) build-fuzz fuzz-out bench-work
