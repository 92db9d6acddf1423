# Newcomer commands: `make demo` and `make test`. Everything else is a helper.
BUILD ?= build
ASAN_BUILD ?= build-asan
WINDOWS_BUILD ?= build-windows
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
# Ninja when installed (scripts/bootstrap installs it): it compiles the
# objects of the library and of the tests side by side, where Make's
# generator starts the tests' objects only once the library is built. A
# build folder keeps the generator it was first made with.
export CMAKE_GENERATOR ?= $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)

.PHONY: all bootstrap build test test-asan demo bench fuzz windows package package-test clean format

all: build

bootstrap:
	@bash scripts/bootstrap

build: bootstrap
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Unit tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: bootstrap
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCALVOREX_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) -R '^[A-Z]'

demo: build
	@bash scripts/demo $(BUILD)

bench:
	@bash scripts/bootstrap --bench
	@cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DCALVOREX_BENCH=ON -DCALVOREX_TESTS=OFF >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS)
	@bash bench/run $(BUILD)-bench

# The libFuzzer targets (clang, ASan+UBSan), built apart from the library;
# `bash fuzz/run $(FUZZ_BUILD) <seconds>` runs them on their seed corpora.
fuzz:
	@bash scripts/bootstrap --fuzz
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCALVOREX_FUZZ=ON -DCALVOREX_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

# The Debian package (CPack): $(BUILD)/calvorex_<version>_<arch>.deb. Only
# the agent is built for it, not the tests.
package: bootstrap
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target calvorex
	@cd $(BUILD) && cpack -G DEB

# Checks the package (lintian, systemd-analyze), installs it, runs the
# installed agent as its unit would, purges it; skips where dpkg is not usable.
package-test: package
	@bash scripts/bootstrap --package
	@bash scripts/package-test $(BUILD)

# Windows: mingw-w64 cross build of calvorex.exe, tests under wine. Needs
# `scripts/bootstrap --windows`; skips with a message without mingw-w64/wine.
windows: bootstrap
	@JOBS=$(JOBS) bash scripts/windows-test $(WINDOWS_BUILD)

format:
	@git ls-files -z '*.cpp' '*.hpp' '*.c' '*.h' | xargs -0 -n 16 -P $(JOBS) clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BUILD)-bench $(WINDOWS_BUILD) $(FUZZ_BUILD)
