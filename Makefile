# Entry points: make run, make test, make fuzz, make bench.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
FUZZ_SECONDS ?= 60
CTEST = ctest --output-on-failure -j $(JOBS)

.PHONY: all build run test test-asan fuzz bench format clean

all: build

build:
	scripts/install-deps.sh build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/wyd_acx_svr_v3/wyd_acx_svr_v3 --headless

# Every test in a normal build, then again under AddressSanitizer and UBSan;
# a compiler warning fails either build.
test:
	scripts/install-deps.sh test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWYD_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && $(CTEST)
	$(MAKE) --no-print-directory test-asan

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DWYD_SANITIZE=ON -DWYD_WERROR=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(CTEST) -L unit

fuzz:
	scripts/install-deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWYD_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	scripts/run-fuzz.sh $(FUZZ_BUILD)/fuzz $(FUZZ_SECONDS)

bench:
	scripts/install-deps.sh bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DWYD_BENCH=ON >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	scripts/run-bench.sh $(BENCH_BUILD)

# The shell's dialogs and tray menu in the three languages, rendered offscreen.
.PHONY: screenshots
screenshots:
	scripts/install-deps.sh test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target shell_screenshots
	QT_QPA_PLATFORM=offscreen $(BUILD)/wyd_acx_svr_v3/shell/shell_screenshots $(BUILD)/screenshots

format:
	git ls-files '*.cc' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)

# The page-side library's demo page on http://127.0.0.1:8090/demo/, a real
# cross-origin page for the service (run it with `make run` beside this).
.PHONY: demo demo-screenshot
demo:
	@echo "demo page: http://127.0.0.1:8090/demo/"
	python3 -m http.server --bind 127.0.0.1 --directory sdk 8090

# The demo page after a signature, beside the other screenshots.
screenshots: demo-screenshot
demo-screenshot:
	scripts/install-deps.sh build test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target wyd_acx_svr_v3 skf_soft skf_soft_tool
	node sdk/e2e/screenshot.mjs $(BUILD)/screenshots
