# Thin wrapper over the CMake presets.
#   make run [PROGRAM=bulksim|filmsim]   install what is missing, build (release), start in a window
#   make test                            install what is missing, build (dev), run every test
#   make deps                            install the Debian packages the build needs
PROGRAM ?= bulksim
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test deps build-release build-dev asan clean

run: deps build-release
	./build/release/$(PROGRAM)

test: deps build-dev
	ctest --preset dev -j $(JOBS)

asan: deps
	cmake --preset asan-ubsan
	cmake --build --preset asan-ubsan -j $(JOBS)
	ctest --preset asan-ubsan -j $(JOBS)

deps:
	@./tools/install-deps

build-release:
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-dev:
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

clean:
	rm -rf build
