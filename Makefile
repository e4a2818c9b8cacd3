# The two commands of the README: `make run` lists the bundled example interactively,
# `make test` builds everything and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test check run sanitize clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Every test, then every test once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test:
	$(MAKE) check
	$(MAKE) sanitize

# One pass of the test suite in $(BUILD).
check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --no-tests=error

sanitize:
	$(MAKE) check BUILD=build-sanitize CMAKE_FLAGS="-DTZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# Lists the example in a scratch copy, so that the checkout stays clean.
run: build
	@rm -rf $(BUILD)/example && mkdir -p $(BUILD)/example && cp examples/* $(BUILD)/example/
	@cd $(BUILD)/example && ../tz-olm

clean:
	rm -rf $(BUILD) build-sanitize
