# `make run`: install what is missing, build, open the app.
# `make test`: install what is missing, build, run every test (what CI runs).
# `make test-quick`: the same build, then the tests a change to C++ or to a
#   screen usually needs: labels unit and browser (README: Tests).
# `make format` / `make format-check`: rewrite / check the C++ layout (.clang-format).
# `make lint`: clang-tidy over the C++ sources (.clang-tidy).
# `make check-sanitize`: the native tests built with ASan and UBSan, in build-sanitize/.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup configure build run test test-quick bench package clean format format-check lint check-sanitize

setup:
	tools/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/quorvane-assistant

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

test-quick: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600 -L '^(unit|browser)$$'

bench: build
	tools/bench/run-all.sh $(BUILD)

# A release build (no source tree compiled in, no tests) packed as a .deb in build-release/.
package: setup
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQA_DEVELOPMENT_TREE=OFF -DQA_BUILD_TESTS=OFF
	cmake --build build-release -j $(JOBS) --target package

format:
	tools/format.sh

format-check:
	tools/format.sh --check

# Needs the build for its compile_commands.json and the sources it generates.
lint: build
	tools/lint.sh $(BUILD)

# The native suites: not the browser tests (ui.*), which test the front end in
# Chromium for minutes, nor fuzz.* (built with the sanitizers already) and
# lint.* (which read sources). The script sets the sanitizers' options and
# suppressions (tools/sanitize/) and fails on any report a child process left.
SANITIZE_BUILD ?= build-sanitize
check-sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DQA_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	tools/sanitize/run_tests.sh $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) --timeout 600 -E '^(ui|fuzz|lint)\.'

clean:
	rm -rf $(BUILD) build-release $(SANITIZE_BUILD) ui/dist
