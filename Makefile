# The two commands of a fresh Debian machine: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test test-linux test-windows bench package windows windows-build screenshot screenshot-windows build deps deps-test \
  deps-test-linux deps-package

# Builds that give the same bytes wherever and whenever they run: every
# time stamped into a Windows package or program file is the last commit's
# (or, outside git, the Debian changelog's); the Debian package's is the
# changelog's, as dpkg-buildpackage stamps it when run by hand.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || \
  dpkg-parsechangelog -STimestamp 2>/dev/null)
export SOURCE_DATE_EPOCH

run: deps build
	./$(BUILD_DIR)/app/mirtavelonquis-reglage

SANITIZE_DIR ?= build-sanitize
# The package installs under /usr, and the program names its helper there;
# the test builds package the same way.
PACKAGE_PREFIX = -DCMAKE_INSTALL_PREFIX=/usr

# Our own builds treat warnings as errors; the Debian package's does not.
TEST_FLAGS = -DMIRTAVELONQUIS_TESTS=ON -DMIRTAVELONQUIS_WERROR=ON

# Every test: the Linux ones, then the Windows program's under Wine.
test: test-linux test-windows

# Every Linux test once as built for users, then once more under
# AddressSanitizer and UndefinedBehaviorSanitizer with clang, which also
# runs the fuzzer; no Windows tool chain needed.
test-linux: deps-test-linux
	cmake -S . -B $(BUILD_DIR) $(TEST_FLAGS) $(PACKAGE_PREFIX)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest -j $(JOBS) --output-on-failure
	CC=clang CXX=clang++ cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(TEST_FLAGS) -DMIRTAVELONQUIS_FUZZ=ON -DMIRTAVELONQUIS_SANITIZE=address,undefined \
	  $(PACKAGE_PREFIX)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ctest -j $(JOBS) --output-on-failure

# The Windows program's tests under Wine (the toolkit stack is built once
# per machine first).
test-windows: deps-test
	$(MAKE) windows-build WINDOWS_FLAGS="$(TEST_FLAGS)"
	cd $(WINDOWS_DIR) && ctest -j $(JOBS) --output-on-failure

# The Windows program, cross-built against the toolkit stack that
# scripts/build-windows-stack builds once per machine (cached after).
WINDOWS_DIR ?= build-windows
WINDOWS_FLAGS ?=
windows-build:
	./scripts/build-windows-stack
	@# A build folder made against another stack starts again.
	@stack=$$(./scripts/build-windows-stack --print-prefix); \
	  if [ -f $(WINDOWS_DIR)/CMakeCache.txt ] && \
	     ! grep -qx "MIRTAVELONQUIS_WINDOWS_STACK:PATH=$$stack" $(WINDOWS_DIR)/CMakeCache.txt; then \
	    rm -rf $(WINDOWS_DIR); fi
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release $(WINDOWS_FLAGS)
	cmake --build $(WINDOWS_DIR) -j $(JOBS)

# The Windows installer, the MSI and the portable zip, signed when
# SIGNING_CERT and SIGNING_KEY (or SIGNING_PKCS12) are set: build-windows/
# mirtavelonquis-reglage-<version>-win64-setup.exe, -win64.msi and -win64.zip
windows: deps-test
	$(MAKE) windows-build
	cd $(WINDOWS_DIR) && cpack

# Start-up time and memory against an empty gtkmm window, on Linux and,
# cross-built, under Wine; not part of test.
bench: deps-test
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMIRTAVELONQUIS_BENCH=ON
	cmake --build build-bench -j $(JOBS) --target bench
	$(MAKE) windows-build WINDOWS_DIR=build-windows-bench WINDOWS_FLAGS=-DMIRTAVELONQUIS_BENCH=ON
	cmake --build build-windows-bench --target bench

# The Debian package, built as Debian builds it, from the source package
# (debian/): build-package/*.deb beside the source package's .dsc.
package: deps-package
	rm -rf build-package
	./scripts/export-source build-package/mirtavelonquis-reglage
	cd build-package/mirtavelonquis-reglage && \
	  SOURCE_DATE_EPOCH=$$(dpkg-parsechangelog -STimestamp) \
	  DEB_BUILD_OPTIONS="parallel=$(JOBS) $$DEB_BUILD_OPTIONS" dpkg-buildpackage -us -uc

# docs/screenshot.png, the dialog as filled from SCREENSHOT_SETTINGS.
SCREENSHOT_SETTINGS ?= docs/screenshot.ini
SCREENSHOT ?= docs/screenshot.png
screenshot:
	./scripts/install-deps screenshot
	cmake -S . -B $(BUILD_DIR) -DMIRTAVELONQUIS_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS) --target program_for_tests
	./scripts/run-in-xvfb ./scripts/screenshot $(BUILD_DIR)/tests/mirtavelonquis-reglage \
	  $(BUILD_DIR)/tests/settings-folder/Mirtavelonquis.ini $(SCREENSHOT_SETTINGS) $(SCREENSHOT)

# docs/screenshot-windows.png, the Windows program under Wine.
screenshot-windows: deps-test
	$(MAKE) windows-build
	cmake --install $(WINDOWS_DIR) --prefix $(CURDIR)/$(WINDOWS_DIR)/stage
	./scripts/run-in-xvfb ./scripts/run-in-wine sh -c './scripts/screenshot "$$1" \
	  "$$WINEPREFIX/drive_c/ProgramData/Mirtavelonquis.ini" "$$2" "$$3"' screenshot \
	  $(WINDOWS_DIR)/stage/bin/mirtavelonquis-reglage.exe $(SCREENSHOT_SETTINGS) docs/screenshot-windows.png

build:
	cmake -S . -B $(BUILD_DIR)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target mirtavelonquis-reglage

deps:
	./scripts/install-deps build

deps-test:
	./scripts/install-deps test

deps-test-linux:
	./scripts/install-deps test-linux

deps-package:
	./scripts/install-deps package
