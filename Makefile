# The two commands of a fresh Debian machine: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build deps deps-test

run: deps build
	./$(BUILD_DIR)/app/mirtavelonquis-reglage

test: deps-test
	cmake -S . -B $(BUILD_DIR) -DMIRTAVELONQUIS_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest -j $(JOBS) --output-on-failure

build:
	cmake -S . -B $(BUILD_DIR)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target mirtavelonquis-reglage

deps:
	./scripts/install-deps build

deps-test:
	./scripts/install-deps test
