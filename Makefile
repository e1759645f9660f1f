# make demo  installs dependencies, builds, and compiles an example project
# make test  installs dependencies, builds, and runs every test
.PHONY: all deps build build-asan build-tsan build-fuzz build-bench node-deps unit-test differential asan-test tsan-test fuzz node-checks test demo bench clean

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
DIFFERENTIAL_TEMPLATES ?= 300

all: build

deps:
	bash scripts/install-deps.sh

build:
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)

build-asan:
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMORA_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)

build-tsan:
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMORA_TSAN=ON
	cmake --build build-tsan -j $(JOBS)

build-fuzz:
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DQUILLMORA_FUZZ=ON -DQUILLMORA_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)

build-bench:
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMORA_BENCH=ON -DQUILLMORA_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

node-deps:
	cd tests/node && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error

unit-test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

# Outputs of build/quillmora against the program of the last commit before the
# parallel build pipeline, on generated projects (scripts/differential-check.sh).
differential: build
	bash scripts/differential-check.sh build/quillmora build $(DIFFERENTIAL_TEMPLATES)

asan-test: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The threaded build under ThreadSanitizer: the build, pipeline and file
# tests, which also run the program (built with it) end to end.
tsan-test: build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -R '^(Build|Trust|Edges|Deploy|Ownership|RootRun|Pipeline|ParallelFor|Threads|Commit|Stager|Journal|Compile|Watch|Cli|TemplateTest|RuleTest|ClassRegistry|DedicatedTest|Interrupts)\.'

fuzz: build-fuzz
	bash scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

node-checks: build node-deps
	bash scripts/run-node-checks.sh build/quillmora

test: deps
	$(MAKE) unit-test
	$(MAKE) differential
	$(MAKE) asan-test
	$(MAKE) tsan-test
	$(MAKE) fuzz
	$(MAKE) node-checks

demo: deps build
	bash scripts/demo.sh build/quillmora

bench: deps build build-bench
	bash scripts/run-benchmarks.sh build-bench build
	bash scripts/differential-check.sh build/quillmora build 10000

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench build-baseline
