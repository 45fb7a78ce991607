#!/usr/bin/env bash
# Installs the Debian packages a purpose needs, when they are missing.
#   bash tools/deps.sh [run] [test] [fuzz] [bench]     (no purpose: run)
#     run    building the programs and running the simulator
#     test   the test suites: GoogleTest, a private X server, xdotool, screenshots, fontTools
#     fuzz   clang and its sanitizer runtime for the libFuzzer targets
#     bench  Google Benchmark and spim for the side-by-side run
set -euo pipefail
purposes=("$@")
[ ${#purposes[@]} -gt 0 ] || purposes=(run)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
updated=""
# Installs the packages of the arguments that are not installed yet.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ -z "$updated" ]; then
    $sudo apt-get update
    updated=yes
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
}

for purpose in "${purposes[@]}"; do
  case "$purpose" in
    run)
      install_missing build-essential cmake ninja-build pkg-config \
        libsdl2-dev libsdl2-ttf-dev libpng-dev libgl1-mesa-dri
      ;;
    test)
      install_missing libgtest-dev libgmock-dev libx11-dev \
        xvfb xauth xdotool xclip x11-apps x11-utils imagemagick python3 python3-fonttools \
        python3-junitparser libxml2-utils
      ;;
    fuzz)
      install_missing clang
      # The sanitizer and libFuzzer runtime of the clang that is installed, whatever its version.
      major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
      if apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1; then
        install_missing "libclang-rt-$major-dev"
      else
        install_missing "libclang-common-$major-dev" # releases that ship the runtime there
      fi
      ;;
    bench)
      install_missing libbenchmark-dev libx11-dev spim
      ;;
    *)
      echo "usage: bash tools/deps.sh [run] [test] [fuzz] [bench]" >&2
      exit 64
      ;;
  esac
done
