# AudioCapt: `make run` and `make test` do everything from a fresh machine.
#
# Four build trees, each configured once and rebuilt incrementally:
#   build/native  the host build (Release)
#   build/asan    the host build under AddressSanitizer and UBSan
#   build/mips    32-bit big-endian MIPS Linux, tests run under qemu-user
#   build/tsan    the host build under ThreadSanitizer; only the tests that
#                 run threads against the driver's clock (label streaming)
#   build/fuzz    clang with libFuzzer, ASan and UBSan: the fuzz targets
#                 alone (fuzz/), each run for a fixed number of inputs
#                 from a fixed seed and its committed seeds

BUILD := build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_GEN := -G Ninja

.PHONY: all bootstrap build install run test test-native test-asan test-mips test-tsan test-fuzz \
  fuzz fuzz-build bench soak clean

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD)/native/build.ninja:
	cmake -S . -B $(BUILD)/native $(CMAKE_GEN)

$(BUILD)/asan/build.ninja:
	cmake -S . -B $(BUILD)/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DAUDIOCAPT_SANITIZE=address,undefined

$(BUILD)/tsan/build.ninja:
	cmake -S . -B $(BUILD)/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DAUDIOCAPT_SANITIZE=thread

$(BUILD)/mips/build.ninja:
	cmake -S . -B $(BUILD)/mips $(CMAKE_GEN) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mips-linux-gnu.cmake

# Only the fuzz targets are built here; the library and the driver they
# link carry the fuzzer's coverage and the sanitizers.  The kernels are
# built without their load-time choice of instruction set (clang takes no
# ifunc of GCC's form, and a resolver must not run instrumented code): the
# baseline build, which every other build equals bit for bit.
$(BUILD)/fuzz/build.ninja:
	cmake -S . -B $(BUILD)/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DAUDIOCAPT_SANITIZE=fuzzer-no-link,address,undefined \
	  -DCMAKE_CXX_FLAGS=-DAL_XFERS_DISPATCH=0 -DAUDIOCAPT_TESTS=OFF -DAUDIOCAPT_FUZZ=ON

build: bootstrap $(BUILD)/native/build.ninja
	cmake --build $(BUILD)/native -j $(JOBS)

# Installs the host build under PREFIX: AudioCapt.so, libhdsp.so and
# AudioCapture.jar in PREFIX/lib with the links libAudioCapt.so and
# libaudio.so (for -lAudioCapt and -laudio; libaudio.so not where another
# package has one, nor with -DAUDIOCAPT_LIBAUDIO=OFF), audio.h in
# PREFIX/include/AudioCapt and a link to it as PREFIX/include/dmedia/audio.h,
# the tools in PREFIX/bin and their manual pages in PREFIX/share/man/man1,
# the CMake package in PREFIX/lib/cmake/AudioCapt
# and audiocapt.pc in PREFIX/lib/pkgconfig.  DESTDIR stages it for packaging.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD)/native --prefix $(PREFIX)

# Records 3 seconds through the Java class from the driver's input (the host's
# sound device where one opens, else its 440 Hz tone, unless HDSP_INPUT says
# otherwise) into capture.wav here, and prints
# what was recorded.  Builds the jar and what it needs (the library and the
# driver) and the tools, which the README's next steps run; no tests.  A
# tree configured before the JDK was installed has no jar target: it is
# configured again.  A tree without libsndfile or libsoxr has no tools.
RUN_JAR := $(BUILD)/native/AudioCapture.jar
RUN_TOOLS := alrecord alplay alinfo
run: bootstrap $(BUILD)/native/build.ninja
	@ninja -C $(BUILD)/native -t query AudioCaptureJar >/dev/null 2>&1 || \
	  cmake -S . -B $(BUILD)/native $(CMAKE_GEN)
	cmake --build $(BUILD)/native -j $(JOBS) --target AudioCaptureJar \
	  $$(ninja -C $(BUILD)/native -t query alrecord >/dev/null 2>&1 && echo $(RUN_TOOLS))
	@echo "Recording 3 s from the audio driver's input into capture.wav"
	@java -jar $(RUN_JAR) 3 capture.wav

test: bootstrap
	$(MAKE) -k test-native test-asan test-mips test-tsan test-fuzz

test-native test-asan test-mips: test-%: $(BUILD)/%/build.ninja
	cmake --build $(BUILD)/$* -j $(JOBS)
	ctest --test-dir $(BUILD)/$* --output-on-failure -j $(JOBS)

# Everything is built under ThreadSanitizer; the streaming tests are run.
test-tsan: $(BUILD)/tsan/build.ninja
	cmake --build $(BUILD)/tsan -j $(JOBS)
	ctest --test-dir $(BUILD)/tsan --output-on-failure -j $(JOBS) -L streaming

# Each fuzz target's regression cases, and a run of a fixed number of inputs
# from a fixed seed, starting from its committed corpus and regression
# cases only: the same inputs on every run (README.md, Fuzzing;
# fuzz/CMakeLists.txt).
fuzz-build: $(BUILD)/fuzz/build.ninja
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzzers

test-fuzz: fuzz-build
	ctest --test-dir $(BUILD)/fuzz --output-on-failure -j $(JOBS)

# Exploring runs on demand, from a fresh random seed each time:
# FUZZ_SECONDS per target (default 600), one after the other, from the
# committed corpus and regression cases and what earlier runs kept in
# build/fuzz/fuzz/explore/<target>, where new inputs and crashes are
# written (make test-fuzz neither reads nor clears it).  FUZZ_TARGETS picks
# some; FUZZ_ARGS passes more libFuzzer flags (e.g. -jobs=3).
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?= api_fuzz kernels_fuzz settings_fuzz
fuzz: bootstrap fuzz-build
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(BUILD)/fuzz/fuzz/explore/$$t; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	  (cd $(BUILD)/fuzz/fuzz/explore/$$t && ../../$$t -max_total_time=$(FUZZ_SECONDS) \
	    -timeout=60 -print_final_stats=1 $(FUZZ_ARGS) . $(CURDIR)/fuzz/corpus/$$t \
	    $$(test -d $(CURDIR)/fuzz/regressions/$$t && echo $(CURDIR)/fuzz/regressions/$$t)); \
	done

# The kernel, streaming and real-time benchmarks (bench/README.md); not part
# of make test.  The native tree is configured again so that it finds
# libswresample once installed.  BENCH_ARGS passes flags on to the kernel
# benchmark, STREAM_BENCH_ARGS to the streaming one, REALTIME_ARGS to the
# real-time one, e.g. BENCH_ARGS=--markdown=table.md REALTIME_ARGS=--pairs=9.
# The real-time one is built only where the driver has ALSA.
bench: bootstrap
	@scripts/bootstrap-bench
	cmake -S . -B $(BUILD)/native $(CMAKE_GEN)
	cmake --build $(BUILD)/native -j $(JOBS) --target bench_kernels bench_stream bench_realtime
	$(BUILD)/native/bench/kernels $(BENCH_ARGS)
	$(BUILD)/native/bench/stream $(STREAM_BENCH_ARGS)
	@if [ -x $(BUILD)/native/bench/realtime ]; then \
	  $(BUILD)/native/bench/realtime $(REALTIME_ARGS); \
	else echo "bench: realtime skipped: the driver is built without ALSA"; fi

# The soak (bench/README.md): SOAK_SECONDS (default ten minutes) of real-time
# streaming at 48000 Hz through the native build's driver, twice: the output
# into a WAV file that it reads back, then the whole loop through a headless
# PipeWire (skipped where PipeWire is not installed); not part of make test.
# SOAK_ROUTES=file or SOAK_ROUTES=pipewire runs one of them.
SOAK_SECONDS ?= 600
SOAK_ROUTES ?= file pipewire
soak: build
	cmake --build $(BUILD)/native -j $(JOBS) --target soak
	@for route in $(SOAK_ROUTES); do \
	  if [ $$route = file ]; then \
	    HDSP_OUTPUT=file:$(CURDIR)/$(BUILD)/native/soak.wav \
	      $(BUILD)/native/bench/soak --seconds=$(SOAK_SECONDS) || exit 1; \
	  else \
	    $(BUILD)/native/bench/soak --seconds=$(SOAK_SECONDS) --pipewire || exit 1; \
	  fi; \
	done

clean:
	rm -rf $(BUILD)
