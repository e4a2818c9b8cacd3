# The two commands of the README: `make run` lists the bundled example interactively,
# `make test` builds everything and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test check run sanitize fuzz-smoke clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Every test, then every test once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# then a short run of every fuzz target.
test:
	$(MAKE) check
	$(MAKE) sanitize
	$(MAKE) fuzz-smoke

# One pass of the test suite in $(BUILD).
check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --no-tests=error

sanitize:
	$(MAKE) check BUILD=build-sanitize CMAKE_FLAGS="-DTZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# Each libFuzzer target for FUZZ_SECONDS (built with clang in build-fuzz).
FUZZ_SECONDS ?= 20
fuzz-smoke:
	BUILD=$(CURDIR)/build-fuzz fuzz/run.sh $(FUZZ_SECONDS)

# Lists the example in a scratch copy, so that the checkout stays clean.
run: build
	@rm -rf $(BUILD)/example && mkdir -p $(BUILD)/example && cp examples/* $(BUILD)/example/
	@cd $(BUILD)/example && ../tz-olm

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz
