# Thin wrappers around CMake; each target installs what is missing first.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# make install PREFIX=/usr DESTDIR=/tmp/stage: DESTDIR may hold spaces.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps build run test bench install deb format clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: deps build
	@if [ -z "$$DISPLAY" ]; then \
	  echo "make run needs an X11 display (DISPLAY is not set); to try it headless: Xvfb :5 & DISPLAY=:5 make run" >&2; \
	  exit 1; \
	fi
	./$(BUILD)/pegwillow

# The end-to-end scenarios drive a real X server and window manager: they run a few at a time. Each waits
# for the state it checks, so a scenario that fails has failed; none is run again.
test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600 -LE e2e
	cd $(BUILD) && ctest --output-on-failure -j 3 --timeout 600 -L e2e

bench: deps build
	./$(BUILD)/bench/pegwillow-bench
	bash bench/command-roundtrip.sh $(BUILD)/pegwillow

install: build
	DESTDIR="$(DESTDIR)" cmake --install "$(BUILD)" --prefix "$(PREFIX)"

# The package lands in the build folder: apt install ./$(BUILD)/pegwillow_*.deb
deb: deps build
	cd "$(BUILD)" && cpack -G DEB

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
