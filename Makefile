# The two commands of a fresh Debian machine: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build deps deps-test

run: deps build
	./$(BUILD_DIR)/app/mirtavelonquis-reglage

SANITIZE_DIR ?= build-sanitize

# Every test once as built for users, then once more under AddressSanitizer
# and UndefinedBehaviorSanitizer with clang, which also runs the fuzzer.
test: deps-test
	cmake -S . -B $(BUILD_DIR) -DMIRTAVELONQUIS_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest -j $(JOBS) --output-on-failure
	CC=clang CXX=clang++ cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DMIRTAVELONQUIS_TESTS=ON -DMIRTAVELONQUIS_FUZZ=ON -DMIRTAVELONQUIS_SANITIZE=address,undefined
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ctest -j $(JOBS) --output-on-failure

build:
	cmake -S . -B $(BUILD_DIR)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target mirtavelonquis-reglage

deps:
	./scripts/install-deps build

deps-test:
	./scripts/install-deps test
