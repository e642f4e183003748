# make        builds the UI and the server (build/db-tarnlight)
# make run    installs what is missing, builds, and starts the server on localhost:5001
# make test   installs what is missing, builds with sanitizers, starts the test servers, runs every test
# make fuzz   builds the libFuzzer harnesses (clang, build-fuzz) and runs each for FUZZ_SECONDS
.PHONY: all deps ui build run test bench fuzz clean

FUZZ_SECONDS ?= 60

all: build

deps:
	scripts/install-deps.sh

ui:
	scripts/build-ui.sh

build: ui
	cmake -S . -B build -DTL_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j$$(nproc) --target db-tarnlight

run: deps build
	build/db-tarnlight

test: deps ui
	scripts/test.sh

bench: deps ui
	bench/run.sh

fuzz: deps
	scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build build-test build-bench build-fuzz
