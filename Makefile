# Kem: build, run and test. `make run` starts the console, `make test` runs every test.
JOBS    ?= $(shell nproc)
CMAKE   := cmake -G Ninja -Wno-dev
CTEST   := ctest --output-on-failure -j $(JOBS) --timeout 600

# Debian packages the build, the tests and the benchmarks need.
PACKAGES := cmake ninja-build g++ pkg-config libcurl4-openssl-dev libssl-dev libpng-dev \
            libjpeg62-turbo-dev libgif-dev libtiff-dev libgtest-dev python3 tmux clang \
            libclang-rt-14-dev lua5.4 perl libbenchmark-dev imagemagick xvfb xclip

.PHONY: all deps release debug asan gcstress fuzz run test test-release test-asan test-gcstress test-fuzz bench clean

# The GC-stress build collects every GC_PERIOD safe points over the whole suite,
# then at every safe point over the tests that exercise rooting the most. (The
# terminal tests set their own period, the same in both runs: not here.)
# At every safe point a script runs tens of times slower, and some took over
# half of the usual limit on a busy machine: that run's default limit is longer.
# Every test boots the same library, at every safe point about 15 s: there the
# boot collects every GC_PERIOD safe points, but in script.gc at every one.
GC_PERIOD ?= 50
GC_FOCUS  ?= ^(Collector|Interpreter|ObjectTest|Ownership|Trace|Sort|Kembin|TuiDraw|EventTest)\.|^script\.(gc|control|evaluator|object|error|trace|sort|words|block|string|container|conversion|lexer|kembin|parse_[a-z]+|call|system_object|library_helpers|library_series|library_parse|files|load_save|image|money|hash|vector|reactivity|event|faces|view_system|rich_text|view_runtime|view_events|vid_layout|preprocessor|codecs|json|csv|port|tools)$$

all: release

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

build/build.ninja:
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release

release: deps build/build.ninja
	cmake --build build -j $(JOBS)

debug: deps
	$(CMAKE) -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-debug -j $(JOBS)

asan: deps
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKEM_SANITIZE=ON -DCMAKE_CXX_FLAGS="-O1"
	cmake --build build-asan -j $(JOBS)

gcstress: deps
	$(CMAKE) -S . -B build-gcstress -DCMAKE_BUILD_TYPE=Debug -DKEM_SANITIZE=ON -DKEM_GC_STRESS=ON -DCMAKE_CXX_FLAGS="-O1"
	cmake --build build-gcstress -j $(JOBS)

fuzz: deps
	CC=clang CXX=clang++ $(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DKEM_FUZZ=ON -DKEM_TESTS=OFF -DCMAKE_CXX_FLAGS="-O1"
	cmake --build build-fuzz -j $(JOBS)

# Each fuzz target runs for a bounded time over a copy of its seed corpus. The
# seed is fixed so that a test run can be repeated; FUZZ_SEED=0 explores anew.
FUZZ_SECONDS ?= 30
FUZZ_SEED ?= 1
test-fuzz: fuzz
	@for t in build-fuzz/fuzz_*; do \
	  name=$$(basename $$t); corpus=$$(mktemp -d); \
	  cp -r tests/fuzz/corpus_$${name#fuzz_}/. $$corpus/ 2>/dev/null || true; \
	  echo "fuzzing $$name for $(FUZZ_SECONDS)s"; \
	  $$t -seed=$(FUZZ_SEED) -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -rss_limit_mb=6000 -print_final_stats=1 $$corpus || exit 1; \
	  rm -rf $$corpus; \
	done

run: release
	./build/kem

test-release: release
	cd build && $(CTEST)

test-asan: asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST)

test-gcstress: gcstress
	cd build-gcstress && KEM_GC_PERIOD=$(GC_PERIOD) ASAN_OPTIONS=detect_leaks=1 $(CTEST)
	cd build-gcstress && KEM_GC_PERIOD=1 KEM_GC_BOOT_PERIOD=$(GC_PERIOD) ASAN_OPTIONS=detect_leaks=1 $(CTEST) --timeout 1200 -R '$(GC_FOCUS)'

test: test-release test-asan test-gcstress test-fuzz

bench: deps
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKEM_TESTS=OFF -DKEM_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@if [ -x bench/run ]; then bench/run build-bench; fi

clean:
	rm -rf build build-debug build-asan build-gcstress build-bench build-fuzz
