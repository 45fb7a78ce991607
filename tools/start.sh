#!/usr/bin/env bash
# Installs what is missing, builds Orlet and starts the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target orlet
cd build
exec ./app/orlet
