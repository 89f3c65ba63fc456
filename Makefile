# Thin wrapper over the CMake presets.
#   make run [PROGRAM=bulksim|filmsim]   install what is missing, build (release), start in a window
#   make test                            install what is missing, build (dev), run every test
#   make deps                            install the Debian packages the build needs
#   make web                             the browser build (Debian's emscripten) into build/web/
#   make serve                           make web, then serve build/web/ on http://127.0.0.1:8000/
PROGRAM ?= bulksim
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test deps build-release build-dev asan clean web serve
# Debian's emscripten runs its JavaScript optimiser with node, which finds acorn only here.
WEB_ENV = NODE_PATH=/usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH))

run: deps build-release
	./build/release/$(PROGRAM)

test: deps build-dev
	ctest --preset dev -j $(JOBS)
	@[ -f build/web/index.html ] || echo "note: the web page tests (Web.page) were skipped: no web build (make web builds it)"
	@[ -f build/dev/python/emcsim/__init__.py ] || echo "note: the Python module and its tests were left out: no pybind11 (EMC_WITH_PYTHON=1 tools/install-deps installs it)"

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

web:
	@EMC_WITH_WEB=1 ./tools/install-deps
	$(WEB_ENV) emcmake cmake -S platform/web -B build/web-cmake
	$(WEB_ENV) cmake --build build/web-cmake -j $(JOBS)

serve: web
	@echo "emcsim in the browser: http://127.0.0.1:8000/ (Ctrl+C stops the server)"
	python3 -m http.server 8000 --bind 127.0.0.1 --directory build/web

clean:
	rm -rf build
