# Two commands for a fresh clone:
#   make run [DIR=path]   build the program, then run acctsetup in DIR
#                         (default ./data, created if missing)
#   make test             build everything, then run the whole test suite
# Also: make install [PREFIX=/usr/local], make package (a Debian package),
# make bench (every benchmark in bench/). WERROR=ON turns compiler warnings
# into errors.
# make fuzz [FUZZ_SECONDS=n]: build the fuzz targets (clang), then run each
# for n seconds.
BUILD ?= build
DIR ?= data
PREFIX ?= /usr/local
WERROR ?= OFF
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all program run everything test install package bench fuzz clean

all: program

# The program alone: configured once without the tests, so that neither the
# test tools nor the test build are needed to run it.
program:
	@scripts/install-deps
	@test -f $(BUILD)/CMakeCache.txt || \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DACCTSETUP_TESTS=OFF -DACCTSETUP_BENCH=OFF \
	    -DACCTSETUP_WERROR=$(WERROR) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) --target acctsetup -j $(JOBS) >/dev/null

run: program
	@mkdir -p "$(DIR)"
	cd "$(DIR)" && "$(abspath $(BUILD))/acctsetup"

# Everything: the program, the tests and the benchmarks.
everything:
	@scripts/install-deps test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DACCTSETUP_TESTS=ON -DACCTSETUP_BENCH=ON \
	  -DACCTSETUP_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: everything
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: program
	cmake --install $(BUILD) --prefix "$(PREFIX)"

package: program
	@scripts/install-deps package
	cd $(BUILD) && cpack -G DEB

bench: everything
	$(BUILD)/index_build_bench
	$(BUILD)/pack_bench
	$(BUILD)/run_bench

fuzz:
	@scripts/install-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DACCTSETUP_FUZZ=ON \
	  -DACCTSETUP_TESTS=OFF -DACCTSETUP_BENCH=OFF \
	  -DACCTSETUP_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
