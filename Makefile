# The two commands of the README, plus the builds they rest on.
.PHONY: deps build release test package fuzz demo format clean

# Tests run as many at a time as the machine has cores (the build does so on its own).
TEST_JOBS ?= $(shell nproc)

deps:
	@scripts/install-deps

build: deps
	cmake --preset test
	cmake --build --preset test

release: deps
	cmake --preset release
	cmake --build --preset release

test: build
	ctest --preset test -j $(TEST_JOBS)

# The Debian package of the release build: build/release/loom_<version>_<arch>.deb.
package: release
	cmake --build --preset release --target package

# The libFuzzer targets, each run for FUZZ_SECONDS (default 60) in build/fuzz.
fuzz:
	@scripts/install-deps --fuzz
	scripts/fuzz

demo: release
	scripts/demo

format:
	find src sim tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
