# The two commands of the README, plus the builds they rest on.
.PHONY: deps build release test demo format clean

deps:
	@scripts/install-deps

build: deps
	cmake --preset test
	cmake --build --preset test

release: deps
	cmake --preset release
	cmake --build --preset release

test: build
	ctest --preset test

demo: release
	scripts/demo

format:
	find src sim tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
