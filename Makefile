# Two commands for a fresh clone:
#   make run [DIR=path]   build, then run acctsetup in DIR (default ./data)
#   make test             build, then run the whole test suite
BUILD ?= build
DIR ?= data
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@mkdir -p "$(DIR)"
	cd "$(DIR)" && "$(abspath $(BUILD))/acctsetup"

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	$(BUILD)/index_build_bench

clean:
	rm -rf $(BUILD)
