#!/usr/bin/env bash
# Builds the benchmark suite and the simulator (RelWithDebInfo, as users build it, in
# build-bench) and runs every benchmark on a private Xvfb, then prints one table: each figure with
# its unit, its target and whether it is met. The figures of one run are kept in
# build-bench/bench-results. Takes about four minutes; nothing here decides a test's pass or fail.
#
#   bash tools/bench.sh
#   bash tools/bench.sh web     the browser build's figures in headless Chromium (tools/web.sh
#                               bench: first frame, instructions/s and frames/s, where a frame's
#                               time goes, page size), with the desktop window at full speed on
#                               the same loop in turn (bench_fullspeed on the private Xvfb), and
#                               the page's rate as a share of the window's
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-}"
root=$(pwd)
bash tools/deps.sh run test bench
build="$root/build-bench"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLET_BUILD_TESTS=OFF \
  -DORLET_BUILD_BENCH=ON >/dev/null
if [ "$mode" = web ]; then
  cmake --build "$build" -j "$(nproc)" --target bench_fullspeed
else
  cmake --build "$build" -j "$(nproc)" --target orlet bench_interpreter bench_window \
    bench_fullspeed bench_probe bench_countloop bench_peer bench_grading bench_runner orlet-run
fi

results="$build/bench-results"
rm -rf "$results"
mkdir -p "$results"

# A display of our own: Xvfb picks a free number and writes it to a file (-displayfd).
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset -br 3>"$results/display" \
  >"$results/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 200); do
  if grep -q . "$results/display" 2>/dev/null; then
    display=$(head -n 1 "$results/display")
    break
  fi
  sleep 0.1
done
if [ -z "$display" ]; then
  echo "bench.sh: Xvfb did not start (see $results/xvfb.log)" >&2
  exit 1
fi
export DISPLAY=":$display" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy

if [ "$mode" = web ]; then
  # The page's runs and the window's take turns (bench/web.py); the window runs in the build
  # directory, which holds its font.
  ORLET_BENCH_DESKTOP="$build/bench/bench_fullspeed" ORLET_BENCH_DESKTOP_DIR="$build" \
    bash tools/web.sh bench | tee "$results/web.txt"
  exit "${PIPESTATUS[0]}"
fi

# The programs open "PublicPixel.ttf" in the working directory; the build directory has it.
cd "$build"
gbench=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true
  --benchmark_out_format=json)
# A benchmark that fails is reported and leaves its figures out of the table ("NOT RUN").
run() {
  local title=$1
  shift
  echo "== $title"
  if ! "$@"; then
    echo "bench.sh: $title failed" >&2
  fi
}
# The single-thread interpreter figures on one core of their own (the last one), so that the
# scheduler moving the thread between cores does not show in the ratios of one run.
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$(($(nproc) - 1))"); fi
run "1 interpreter" "${pin[@]}" ./bench/bench_interpreter "${gbench[@]}" \
  --benchmark_out="$results/interpreter.json"
run "3, 4 assembly and frames" ./bench/bench_window "${gbench[@]}" \
  --benchmark_out="$results/window.json"
run "2 full speed with the window open (5 s)" \
  sh -c './bench/bench_fullspeed 5 > "$1"; status=$?; grep RESULT "$1"; exit $status' \
  - "$results/fullspeed.txt"
run "8 full speed without the history and with breakpoints (5 s each), then all three in turn (12 s)" \
  sh -c './bench/bench_fullspeed 5 plain > "$1" && ./bench/bench_fullspeed 5 breakpoints >> "$1" &&
         ./bench/bench_fullspeed 12 alternating >> "$1"; status=$?; grep RESULT "$1"; exit $status' \
  - "$results/debugger.txt"
run "5, 6 start-up, at rest (10 s)" \
  sh -c './bench/bench_probe ./app/orlet 5 10 > "$1"; status=$?; cat "$1"; exit $status' \
  - "$results/probe.txt"
run "7 beside spim" \
  sh -c './bench/bench_peer ./bench/bench_countloop 5 1 > "$1"; status=$?; cat "$1"; exit $status' \
  - "$results/peer.txt"
run "9 grading a class of 10000 programs" \
  sh -c './bench/bench_grading ./tools/orlet-run 10000 > "$1"; status=$?; cat "$1"; exit $status' \
  - "$results/grading.txt"

run "11 the runner, one program at a time" \
  sh -c './bench/bench_runner ./tools/orlet-run "$2" 500 > "$1"; status=$?; cat "$1"; exit $status' \
  - "$results/runner.txt" "$root/tests/data/subroutine.qsm"

echo
python3 "$root/bench/report.py" "$results"/*.json "$results"/*.txt | tee "$results/table.txt"
