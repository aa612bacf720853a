# Thin wrapper over CMake. `make run` and `make test` install what is missing.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all deps build run test test-unit test-web test-wine bench windows clean

all: build

deps:
	scripts/install-deps.sh build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/quillmark

test:
	scripts/install-deps.sh test
	$(MAKE) build
	$(MAKE) test-unit
	$(MAKE) test-web
ifeq ($(RUN_WINE_TESTS),1)
	$(MAKE) test-wine
endif

test-unit:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-web:
	node --test --test-concurrency=1 tests/web/

test-wine: windows
	scripts/install-deps.sh wine
	tests/wine/smoke.sh build-win/quillmark.exe

bench:
	scripts/install-deps.sh bench
	$(MAKE) build
	bench/run.sh $(BUILD)/quillmark

windows:
	scripts/build-windows.sh

clean:
	rm -rf $(BUILD) build-win
