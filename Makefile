# Two commands for a fresh clone:
#   make run [DIR=path]   build the program, then run acctsetup in DIR
#                         (default ./data, created if missing)
#   make test             build everything, then run the whole test suite
# Also: make install [PREFIX=/usr/local] (stripped), make uninstall,
# make package (the Debian packages, built by dpkg-buildpackage from
# debian/, left in $(BUILD)), make bench (every benchmark in bench/).
# WERROR=ON turns compiler warnings into errors; CMAKE_ARGS adds CMake
# settings. The build directory is configured again whenever what it was
# configured with changes.
# make fuzz [FUZZ_SECONDS=n]: build the fuzz targets (clang), then run each
# for n seconds.
BUILD ?= build
DIR ?= data
PREFIX ?= /usr/local
WERROR ?= OFF
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all program run everything test install uninstall package bench fuzz clean

all: program

# $(call configure,DIR,ARGS): configures the build directory DIR afresh
# (a new cache, so that a setting dropped from ARGS is gone too) with ARGS,
# unless make configured it last with exactly these (kept in
# DIR/make-configure-args).
define configure
	$(shell mkdir -p $(1))$(file >$(1)/make-configure-args.new,$(strip $(2)))
	@if test -f $(1)/CMakeCache.txt && \
	    cmp -s $(1)/make-configure-args.new $(1)/make-configure-args; then \
	  rm -f $(1)/make-configure-args.new; \
	else \
	  echo "configuring $(1): $(strip $(2))"; \
	  rm -f $(1)/CMakeCache.txt; \
	  cmake -S . -B $(1) $(2) >/dev/null && \
	  mv $(1)/make-configure-args.new $(1)/make-configure-args; \
	fi
endef

COMMON_ARGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DACCTSETUP_WERROR=$(WERROR)
FUZZ_ARGS = -DCMAKE_CXX_COMPILER=clang++ $(COMMON_ARGS) -DACCTSETUP_FUZZ=ON \
  -DBUILD_TESTING=OFF

# The program alone: configured without the tests, so that neither the
# test tools nor the test build are needed to run it.
program:
	@scripts/install-deps
	$(call configure,$(BUILD),$(COMMON_ARGS) -DBUILD_TESTING=OFF -DACCTSETUP_BENCH=OFF $(CMAKE_ARGS))
	@cmake --build $(BUILD) --target acctsetup -j $(JOBS) >/dev/null

run: program
	@mkdir -p "$(DIR)"
	cd "$(DIR)" && "$(abspath $(BUILD))/acctsetup"

# Everything: the program, the tests and the benchmarks.
everything:
	@scripts/install-deps test
	$(call configure,$(BUILD),$(COMMON_ARGS) -DBUILD_TESTING=ON -DACCTSETUP_BENCH=ON $(CMAKE_ARGS))
	cmake --build $(BUILD) -j $(JOBS)

test: everything
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: program
	cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# Removes what the last make install from $(BUILD) put in place.
uninstall:
	cmake --build $(BUILD) --target uninstall

package:
	@scripts/install-deps package
	scripts/build-deb $(BUILD)

bench: everything
	$(BUILD)/check_bench
	$(BUILD)/index_build_bench
	$(BUILD)/pack_bench
	$(BUILD)/run_bench

fuzz:
	@scripts/install-deps fuzz
	$(call configure,$(FUZZ_BUILD),$(FUZZ_ARGS) $(CMAKE_ARGS))
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD) $(WINDOWS_BUILD)-tests

# The Windows program, cross-built with mingw-w64: build-windows/acctsetup.exe,
# static, needing no DLL beyond Windows' own.
WINDOWS_BUILD ?= build-windows
WINDOWS_ARGS = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  $(COMMON_ARGS) -DBUILD_TESTING=OFF -DACCTSETUP_BENCH=OFF

# make windows-test: the unit tests that apply, built for Windows and run
# under wine (in $(WINDOWS_BUILD)-tests). make windows-zip: the program, the
# manual as text and the licence in $(WINDOWS_BUILD)/acctsetup-*-win64.zip.
WINDOWS_TEST_ARGS = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  $(COMMON_ARGS) -DBUILD_TESTING=ON -DACCTSETUP_BENCH=OFF

.PHONY: windows windows-test windows-zip
windows:
	@scripts/install-deps windows
	$(call configure,$(WINDOWS_BUILD),$(WINDOWS_ARGS) $(CMAKE_ARGS))
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS) >/dev/null

windows-test:
	@scripts/install-deps windows
	$(call configure,$(WINDOWS_BUILD)-tests,$(WINDOWS_TEST_ARGS) $(CMAKE_ARGS))
	cmake --build $(WINDOWS_BUILD)-tests -j $(JOBS)
	@# One wine server for the whole run: a server that stops between two
	@# test programs can leave the next start without one ("wine client
	@# error"), which is taken once more; a test that fails fails twice.
	@# The session's services start before the first test, on /dev/null:
	@# started by a test, they would keep its output pipe open, and ctest
	@# would wait for that test for ever.
	WINEDEBUG=-all wineserver -p >/dev/null 2>&1 </dev/null; \
	WINEDEBUG=-all wine wineboot >/dev/null 2>&1 </dev/null; \
	WINEDEBUG=-all ctest --test-dir $(WINDOWS_BUILD)-tests --output-on-failure \
	  -j $(JOBS) --repeat until-pass:2; rc=$$?; wineserver -k; exit $$rc

windows-zip: windows
	cd $(WINDOWS_BUILD) && cpack -G ZIP >/dev/null
