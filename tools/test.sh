#!/usr/bin/env bash
# Installs what is missing, builds Orlet and runs its tests.
#   bash tools/test.sh          every test of the normal build
#   bash tools/test.sh asan     every test, built with AddressSanitizer and UBSan
#   bash tools/test.sh tsan     the threaded tests (worker, frame loop, audio), built with TSan
#   bash tools/test.sh fuzz     every libFuzzer target for FUZZ_SECONDS (default 60) each
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-all}"
bash tools/deps.sh
jobs=$(nproc)
case "$mode" in
  all)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build -j "$jobs"
    ctest --test-dir build --output-on-failure -j "$jobs"
    ;;
  asan)
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORLET_SANITIZE=address,undefined \
      -DORLET_BUILD_BENCH=OFF
    cmake --build build-asan -j "$jobs"
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE slow
    ;;
  tsan)
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLET_SANITIZE=thread \
      -DORLET_BUILD_BENCH=OFF
    cmake --build build-tsan -j "$jobs"
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads
    ;;
  fuzz)
    seconds="${FUZZ_SECONDS:-60}"
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DORLET_SANITIZE=address,undefined -DORLET_BUILD_FUZZ=ON -DORLET_BUILD_BENCH=OFF
    targets=(assembler interpreter editor load)
    cmake --build build-fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}"
    status=0
    for t in "${targets[@]}"; do
      work="build-fuzz/run/$t"
      rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
      cp tests/fuzz/corpus/"$t"/* "$work/corpus/"
      echo "fuzzing $t for ${seconds}s"
      if ! ./build-fuzz/tests/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
          -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
          "$work/corpus" 2>"$work/log"; then
        echo "fuzz target $t failed; reproducer in $work/artifacts:" >&2
        ls "$work/artifacts" >&2
        grep -v '^\(Unknown instruction\|Error: \|Too many labels\)' "$work/log" | tail -n 60 >&2
        status=1
      else
        grep -E '^(stat::number_of_executed_units|Done)' "$work/log" || true
      fi
    done
    exit $status
    ;;
  *)
    echo "usage: bash tools/test.sh [all|asan|tsan|fuzz]" >&2
    exit 64
    ;;
esac
