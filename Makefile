# The project's entry points. `make run` and `make test` each set up and build first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: setup configure build test run bench install clean check-sanitize fuzz

setup:
	@bash scripts/setup

# The programs `make run` starts and the demo-voice maker: about half of the build, without the
# test programs and benchmarks.
RUN_PROGRAMS := corvane-rivaru purlsound sumwren brimlight Corvane make-demo-voice
# With the server's lighter copy of torch's CPU library (the server runs without it too).
RUN_TARGETS := $(RUN_PROGRAMS) corvane_torch_cpu_trimmed

configure:
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Many test programs run torch at once: its worker threads sleep instead of spinning while they
# wait, so parallel tests do not starve each other, and a model asking for no particular thread
# count gets one (the tests' models are tiny, and ctest already keeps every core busy). OpenBLAS,
# which the model runtime loads, starts a spinning thread per core in every process that loads it
# (about a second of CPU each, in hundreds of test processes); the tests' matrices are tiny, so one
# thread serves them. Loading torch registers its thousands of operators through tens of thousands
# of small allocations: with the heap in huge pages that costs about half the CPU (0.6 s instead of
# 1.2 s for each of the hundreds of test processes that load a model).
TEST_ENV := OMP_WAIT_POLICY=passive OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 GLIBC_TUNABLES=glibc.malloc.hugetlb=1
test: setup build
	@cd $(BUILD_DIR) && $(TEST_ENV) ctest --output-on-failure -j $(JOBS) || \
	  { status=$$?; echo; echo "Why the failed tests failed:"; bash $(CURDIR)/scripts/test-failures Testing/Temporary/LastTest.log; exit $$status; }

run: setup configure
	@[ -x $(BUILD_DIR)/bin/corvane-rivaru ] || echo "Building the programs make run starts ($(words $(RUN_PROGRAMS)) of them, no tests). \
	The first build takes 15 to 30 minutes on 8 cores, longer on a busy machine; later ones take seconds. \
	JOBS=n sets how many compile at once (now $(JOBS))."
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(RUN_TARGETS)
	@BUILD_DIR=$(BUILD_DIR) bash scripts/run

# The programs, voice.sh and a menu entry for the current user (PREFIX, default ~/.local).
install: setup build
	@BUILD_DIR=$(BUILD_DIR) bash scripts/install

bench: setup build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	@bash scripts/bench $(BUILD_DIR)

# The test suite built with AddressSanitizer and UndefinedBehaviorSanitizer in its own folder
# (not part of `make test`). Extra ctest arguments go in CTEST_ARGS, e.g. CTEST_ARGS="-R Session".
SANITIZE_DIR ?= build-sanitize
check-sanitize: setup
	@$(TEST_ENV) bash scripts/check-sanitize $(SANITIZE_DIR) $(JOBS) $(CTEST_ARGS)

# libFuzzer targets (clang) over the normalization C interface, the model description reader, the
# speech server's request reader and its reading of a request's route and body, the summariser's
# stream reader, the player's raw PCM input, the readers of files a model folder or the user brings
# (safetensors, SentencePiece model, audio files, model metadata, tokenizer.json, custom vocabulary,
# ARPA) and of the state folder's files (config; the app's history.jsonl, reply files, lastsrc,
# selection.txt, usage.json, the voice folder's manifest.json, Codex's hooks.json, hook files and
# install.log; the island's caption file, marks and playpos) and of the list of installed files
# that uninstalling reads, each run FUZZ_SECONDS (default ten minutes); FUZZ_TARGETS picks some of
# them. Not part of `make test`, which replays their seed inputs.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?=
fuzz: setup
	@bash scripts/fuzz $(FUZZ_DIR) $(FUZZ_SECONDS) $(JOBS) $(FUZZ_TARGETS)

clean:
	@rm -rf $(BUILD_DIR)
