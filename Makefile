# The two commands of the README: `make run` lists the bundled example interactively,
# `make test` builds everything and runs every test. Each first checks for the Debian packages
# it needs (setup/*-packages) and installs what is missing (as root; otherwise it says how).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all build program test check run sanitize fuzz-smoke install packages test-packages clean

all: build

packages:
	@setup/ensure-packages setup/build-packages

test-packages:
	@setup/ensure-packages setup/build-packages setup/test-packages

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The program alone (the tests are built only where GoogleTest is found).
program: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target tz-olm

# Every test, then every test once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# then a short run of every fuzz target.
test: test-packages
	$(MAKE) check
	$(MAKE) sanitize
	$(MAKE) fuzz-smoke

# One pass of the test suite in $(BUILD); the tests are required here.
check: $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) -DTZ_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --no-tests=error

sanitize:
	$(MAKE) check BUILD=build-sanitize CMAKE_FLAGS="-DTZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# Each libFuzzer target for FUZZ_SECONDS (built with clang in build-fuzz).
FUZZ_SECONDS ?= 20
fuzz-smoke:
	BUILD=$(CURDIR)/build-fuzz fuzz/run.sh $(FUZZ_SECONDS)

# Lists the example in a scratch copy, so that the checkout stays clean.
run: packages
	$(MAKE) program
	@rm -rf $(BUILD)/example && mkdir -p $(BUILD)/example && cp examples/* $(BUILD)/example/
	@cd $(BUILD)/example && ../tz-olm

# make install PREFIX=/opt/tz-olm (default /usr/local); DESTDIR is honoured as usual. The
# program alone, built for release in a directory of its own and installed stripped.
RELEASE_BUILD ?= build-release
install:
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTZ_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target tz-olm
	cmake --install $(RELEASE_BUILD) --prefix $(PREFIX) --strip

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz $(RELEASE_BUILD)
