# Voxtal — build, run and test. Every target installs what is missing first.
BUILD      ?= build
GENERATOR  := -G Ninja
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: translations-update
.PHONY: all deps deps-build build run run-client screenshots test test-asan test-tsan asan tsan bench package fuzz format format-check clean

all: build

deps:
	@scripts/install-deps.sh

deps-build:
	@scripts/install-deps.sh --build-only

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: deps-build $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/VoxtalServer

run-client: build
	$(BUILD)/bin/Voxtal

test: deps build
	scripts/test-setup.sh
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout 600

# The README's pictures of both windows and the voting page, taken from the real programs.
screenshots: deps build
	scripts/with-xvfb.sh scripts/screenshots.sh $(BUILD)/bin docs/screenshots

# AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite.
asan: deps
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DVOXTAL_SANITIZE=address
	cmake --build build-asan -j $(JOBS)
	scripts/test-setup.sh
	cd build-asan && ctest --output-on-failure --no-tests=error -j $(JOBS) -LE nosan --timeout 900

# ThreadSanitizer: the core, settings, network and web areas and every test labelled tsan.
tsan: deps
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DVOXTAL_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure --no-tests=error -j $(JOBS) -L '^(core|net|settings|web|tsan)$$' --timeout 900

test-asan: asan
test-tsan: tsan

# Refreshes resources/i18n/*.ts from the sources: new texts come in unfinished, gone ones leave.
translations-update: deps-build $(BUILD)/build.ninja
	cmake --build $(BUILD) --target update_translations

bench: deps
	scripts/install-deps.sh --bench
	cmake -S . -B build-release $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build build-release -j $(JOBS)
	bench/run.sh build-release

# The Debian package, written to $(BUILD)/voxtal_<version>_<arch>.deb, then checked by lintian
# when it is installed (make deps installs it): any error or warning fails.
package: deps-build $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target VoxtalServer Voxtal
	cd $(BUILD) && cpack -G DEB
	@if command -v lintian >/dev/null; then \
		deb=$$(ls -t $(BUILD)/voxtal_*.deb | head -n1); \
		lintian --fail-on error,warning "$$deb" >$(BUILD)/lintian.log 2>&1; status=$$?; \
		grep -vxF 'running with root privileges is not recommended!' $(BUILD)/lintian.log; \
		[ $$status -eq 0 ] && echo "lintian: no error, no warning in $$deb"; exit $$status; \
	fi

# Every fuzz target for FUZZ_SECONDS each (clang, libFuzzer, AddressSanitizer + UBSan).
FUZZ_SECONDS ?= 60
fuzz: deps
	JOBS=$(JOBS) fuzz/run.sh all build-fuzz $(FUZZ_SECONDS)

# Every C++ file of the project, formatted by .clang-format.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')

format:
	clang-format -i $(FORMAT_FILES)

format-check:
	@command -v clang-format >/dev/null || scripts/install-deps.sh
	@clang-format --dry-run --Werror $(FORMAT_FILES) && echo "format-check: every C++ file follows .clang-format"

clean:
	rm -rf $(BUILD) build-asan build-tsan build-release build-fuzz
