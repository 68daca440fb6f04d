# `make run`: install what is missing, build, open the app.
# `make test`: install what is missing, build, run every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup configure build run test bench package clean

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

bench: build
	tools/bench/run-all.sh $(BUILD)

# A release build (no source tree compiled in, no tests) packed as a .deb in build-release/.
package: setup
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQA_DEVELOPMENT_TREE=OFF -DQA_BUILD_TESTS=OFF
	cmake --build build-release -j $(JOBS) --target package

clean:
	rm -rf $(BUILD) build-release ui/dist
