#!/usr/bin/env bash
# Installs what building and running need, builds the programs (no tests, no benchmarks, warnings
# do not stop the build) and starts the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLET_BUILD_TESTS=OFF \
  -DORLET_BUILD_BENCH=OFF -DORLET_BUILD_FUZZ=OFF -DORLET_WERROR=OFF
cmake --build build
cd build
exec ./app/orlet
