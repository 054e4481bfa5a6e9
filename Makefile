# Thin wrappers around CMake; each target installs what is missing first.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# make install PREFIX=/usr DESTDIR=/tmp/stage: DESTDIR may hold spaces.
PREFIX ?= /usr/local
DESTDIR ?=
# The AddressSanitizer + UndefinedBehaviorSanitizer build, with clang, and the fuzz targets in it.
SANITIZE_BUILD ?= build-sanitize
# -O1, as sanitizer builds usually are: quicker to compile than -O3 and fast enough to run.
SANITIZE_CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPEGWILLOW_SANITIZE=ON -DPEGWILLOW_FUZZ=ON -DPEGWILLOW_BENCH=OFF
# Test labels the sanitizer run leaves out, as a ctest regular expression.
SANITIZE_SKIP ?= e2e
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)

.PHONY: all deps build run test bench install deb format format-check build-sanitize test-sanitize fuzz clean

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

# Tesseract's OpenMP threads spin while they wait: with many test programs at once they starve each other
# (a recognition test took 2 s with one thread, 27 s with its default threads on a busy machine, and timed
# out when ctest ran as many programs as there are cores). The engines keep to one thread each themselves,
# which `make test` checks, so only the sanitizer run, whose every thread is slower, limits them for all.
test-sanitize: export OMP_THREAD_LIMIT = 1

# The end-to-end scenarios drive a real X server and window manager: they run a few at a time. Each waits
# for the state it checks, so a scenario that fails has failed; none is run again.
test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600 -LE e2e
	cd $(BUILD) && ctest --output-on-failure -j 3 --timeout 600 -L e2e

bench: deps build
	./$(BUILD)/bench/pegwillow-bench
	bash bench/command-roundtrip.sh $(BUILD)/pegwillow
	python3 bench/process-bench.py --program $(BUILD)/pegwillow

install: build
	DESTDIR="$(DESTDIR)" cmake --install "$(BUILD)" --prefix "$(PREFIX)"

# The package lands in the build folder: apt install ./$(BUILD)/pegwillow_*.deb
deb: deps build
	cd "$(BUILD)" && cpack -G DEB

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

# Every program of the sanitizer build runs with these, its test discovery at build time included. The
# test programs whose leak reports need whole stacks ask for the slow unwinder themselves
# (tests/sanitize/SlowUnwind.cpp).
build-sanitize test-sanitize fuzz: export ASAN_OPTIONS = detect_stack_use_after_return=0
build-sanitize test-sanitize fuzz: export LSAN_OPTIONS = suppressions=$(CURDIR)/tests/sanitize/lsan.supp:print_suppressions=0
build-sanitize test-sanitize fuzz: export UBSAN_OPTIONS = print_stacktrace=1:halt_on_error=1

$(SANITIZE_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE_BUILD) $(SANITIZE_CMAKE_FLAGS)

build-sanitize: deps $(SANITIZE_BUILD)/CMakeCache.txt
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

test-sanitize: build-sanitize
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600 -LE '$(SANITIZE_SKIP)'

fuzz: build-sanitize
	bash scripts/fuzz $(SANITIZE_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
