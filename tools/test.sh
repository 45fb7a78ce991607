#!/usr/bin/env bash
# Installs what is missing, builds Orlet and runs its tests.
#   bash tools/test.sh          every test of the normal build (ctest labels core, gui, e2e,
#                               slow, threads; the short soak runs included)
#   bash tools/test.sh asan     every test but the slow ones, built with AddressSanitizer and UBSan
#                               (and LeakSanitizer for the tests without a window)
#   bash tools/test.sh tsan     every test that runs more than one thread, built with TSan: the
#                               labels threads (the worker beside the frame loop, the audio
#                               callback beside the bus) and gui and e2e (every window opens the
#                               audio device, whose callback runs on its own thread)
#   bash tools/test.sh fuzz     every libFuzzer target for FUZZ_SECONDS (default 60) each
#   bash tools/test.sh soak     the two soak runs for SOAK_SECONDS (default 600) each, the frame
#                               rate judged against 50 per second
#   bash tools/test.sh package  the Debian package built, installed, tried and removed again
#                               (tools/package.sh test)
#   bash tools/test.sh web      the browser build in headless Chromium (tools/web.sh test; its
#                               libraries are built from their sources on the first run)
#
# Each mode installs the packages it needs (tools/deps.sh) and builds with warnings as errors.
# Build directories: build, build-asan, build-tsan, build-fuzz, or with ORLET_BUILD_DIR=name the
# same names with that stem (so that several people can run this in one checkout).
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-all}"
stem="${ORLET_BUILD_DIR:-build}"
jobs=$(nproc)
# What every build here asks for: tests on, warnings as errors.
strict=(-DORLET_BUILD_TESTS=ON -DORLET_WERROR=ON)
case "$mode" in
  all)
    bash tools/deps.sh run test bench
    cmake -S . -B "$stem" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${strict[@]}" \
      -DORLET_BUILD_BENCH=ON -DORLET_BUILD_FUZZ=OFF
    cmake --build "$stem" -j "$jobs"
    ctest --test-dir "$stem" --output-on-failure -j "$jobs" --no-tests=error
    ;;
  asan)
    bash tools/deps.sh run test
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    cmake -S . -B "$stem-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORLET_SANITIZE=address,undefined \
      "${strict[@]}" -DORLET_BUILD_BENCH=OFF
    cmake --build "$stem-asan" -j "$jobs"
    # The tests without a window also check for leaks at exit; the window tests load the GL
    # driver and the desktop bus library, which keep allocations of their own to the end.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1 \
      ctest --test-dir "$stem-asan" --output-on-failure -j "$jobs" -L core --no-tests=error
    ctest --test-dir "$stem-asan" --output-on-failure -j "$jobs" -LE 'core|slow' --no-tests=error
    ;;
  tsan)
    bash tools/deps.sh run test
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    # Mesa's software rasterizer (llvmpipe) runs threads of its own inside the uninstrumented GL
    # driver, whose locking TSan cannot see; with no rasterizer threads it draws on the calling
    # thread, and every report left is about this program's threads.
    export LP_NUM_THREADS=0
    # Mesa's shader disk cache writes its entries from threads of its own (a barrier destroyed
    # while one of them still waits on it, inside the driver, is reported now and then), and a
    # test run needs no cache between processes: it is turned off.
    export MESA_SHADER_CACHE_DISABLE=true
    cmake -S . -B "$stem-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLET_SANITIZE=thread \
      "${strict[@]}" -DORLET_BUILD_BENCH=OFF
    cmake --build "$stem-tsan" -j "$jobs"
    ctest --test-dir "$stem-tsan" --output-on-failure -j "$jobs" -L 'threads|gui|e2e' --no-tests=error
    ;;
  fuzz)
    bash tools/deps.sh run test fuzz
    seconds="${FUZZ_SECONDS:-60}"
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    CC=clang CXX=clang++ cmake -S . -B "$stem-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DORLET_SANITIZE=address,undefined -DORLET_BUILD_FUZZ=ON -DORLET_BUILD_BENCH=OFF \
      "${strict[@]}"
    targets=(assembler interpreter fastpath editor edits load expectations differential stepback)
    cmake --build "$stem-fuzz" -j "$jobs" --target "${targets[@]/#/fuzz_}"
    passed=0
    failed=0
    for t in "${targets[@]}"; do
      # Absolute: the load target works in a directory of its own.
      work="$PWD/$stem-fuzz/run/$t"
      rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
      cp tests/fuzz/corpus/"$t"/* "$work/corpus/"
      echo "fuzzing $t for ${seconds}s"
      if ! ./"$stem-fuzz"/tests/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=20 \
          -rss_limit_mb=4096 -close_fd_mask=1 -print_final_stats=1 \
          -artifact_prefix="$work/artifacts/" "$work/corpus" 2>"$work/log"; then
        echo "fuzz target $t failed; reproducer in $work/artifacts (copy it into" \
          "tests/fuzz/regressions/$t/ once the cause is fixed):" >&2
        ls "$work/artifacts" >&2
        grep -v '^\(Unknown instruction\|Error: \|Too many labels\|Text cut\)' "$work/log" |
          tail -n 60 >&2
        failed=$((failed + 1))
      else
        grep -E '^(stat::number_of_executed_units|Done)' "$work/log" || true
        passed=$((passed + 1))
      fi
    done
    echo "fuzz: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    ;;
  soak)
    export ORLET_SOAK_SECONDS="${SOAK_SECONDS:-600}"
    # The frame rate the program promises; a normal test run asks only for frames that are not
    # starved, as it shares the machine with whatever else runs.
    export ORLET_SOAK_MIN_FPS="${ORLET_SOAK_MIN_FPS:-50}"
    bash tools/deps.sh run test bench
    cmake -S . -B "$stem" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${strict[@]}" \
      -DORLET_BUILD_BENCH=ON -DORLET_BUILD_FUZZ=OFF
    cmake --build "$stem" -j "$jobs" --target reliability_soak_tests
    ctest --test-dir "$stem" --output-on-failure -V -R '^soak_' --no-tests=error
    ;;
  package)
    ORLET_WERROR=ON bash tools/package.sh test
    ;;
  web)
    bash tools/web.sh test
    ;;
  *)
    echo "usage: bash tools/test.sh [all|asan|tsan|fuzz|soak|package|web]" >&2
    exit 64
    ;;
esac
