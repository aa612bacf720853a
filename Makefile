# Thin wrapper over CMake. `make run` and `make test` install what is missing.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all deps build run test lint test-unit test-web test-reliability test-sync test-wine soak bench windows clean

all: build

deps:
	scripts/install-deps.sh build
	scripts/fetch-httplib.sh $(BUILD)/deps/httplib

# After deps: configuring needs the fetched cpp-httplib header (make -j).
$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/quillmark

test:
	scripts/install-deps.sh test
	$(MAKE) build
	$(MAKE) lint
	$(MAKE) test-unit
	$(MAKE) test-web
	$(MAKE) test-reliability
ifeq ($(RUN_WINE_TESTS),1)
	$(MAKE) test-wine
endif

# Formatter, clang-tidy, ESLint and the client's type check; clean or it fails.
lint:
	scripts/install-deps.sh test
	$(MAKE) build
	scripts/lint.sh $(BUILD)

test-unit:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE reliability

# Load, kills, two instances, mutated requests and JSON fuzzing, shortened
# (about three minutes); `make soak` runs them at full length.
test-reliability:
	cd $(BUILD) && ctest --output-on-failure -V -L reliability
	BUILD=$(BUILD) scripts/fuzz-json.sh 60

soak:
	scripts/install-deps.sh test
	$(MAKE) build
	cd $(BUILD) && QM_SOAK=1 ctest --output-on-failure -V -L reliability
	BUILD=$(BUILD) scripts/fuzz-json.sh 600

# Two files at a time: each starts a server of its own on the next free port
# and a browser of its own, so none shares anything with another; on two
# cores this halves the suite. WEB_JOBS=1 runs them one after the other.
WEB_JOBS ?= 2
test-web:
	node --test --test-concurrency=$(WEB_JOBS) tests/web/

# A real sync engine (Syncthing, loopback only) carrying the sync folder
# between two temporary folders; not yet part of `make test`.
test-sync:
	scripts/install-deps.sh test
	tests/sync/syncthing_test.sh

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
