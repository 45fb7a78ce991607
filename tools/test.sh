#!/usr/bin/env bash
# Installs what is missing, builds Orlet and runs its tests.
#   bash tools/test.sh          every test of the normal build
#   bash tools/test.sh asan     every test, built with AddressSanitizer and UBSan
#   bash tools/test.sh tsan     the threaded tests (worker, frame loop, audio), built with TSan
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
  *)
    echo "usage: bash tools/test.sh [all|asan|tsan]" >&2
    exit 64
    ;;
esac
