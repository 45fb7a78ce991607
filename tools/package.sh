#!/usr/bin/env bash
# Builds the Debian package orlet_VERSION_ARCH.deb in the repository's root with CPack and checks
# it with lintian (any error fails; warnings are listed).
#   bash tools/package.sh         build and check the package
#   bash tools/package.sh test    the same, then install it, try it as a user would and remove it
#                                 again (tests/package/package_test.sh)
# Build directory: build-package, or with ORLET_BUILD_DIR=name, name-package. Warnings stop the
# build only with ORLET_WERROR=ON (tools/test.sh package sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-build}"
case "$mode" in
  build | test) ;;
  *)
    echo "usage: bash tools/package.sh [build|test]" >&2
    exit 64
    ;;
esac
dir="${ORLET_BUILD_DIR:-build}-package"

# What building the programs needs, and the tools of the package and of its test.
bash tools/deps.sh
packages=(dpkg-dev lintian file desktop-file-utils man-db groff-base)
if [ "$mode" = test ]; then
  packages+=(xvfb xauth xdotool imagemagick libgl1-mesa-dri libglib2.0-bin shared-mime-info python3)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

# Debian's hardening flags (stack protector, fortified calls, read-only relocations, bind now).
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS
# A fresh configuration each time, so the flags above are the ones used.
rm -rf "$dir"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DORLET_BUILD_TESTS=OFF -DORLET_BUILD_BENCH=OFF -DORLET_BUILD_FUZZ=OFF \
  -DORLET_WERROR="${ORLET_WERROR:-OFF}" -DORLET_RUNNER_STATIC=OFF
cmake --build "$dir" -j "$(nproc)"
(cd "$dir" && cpack -G DEB)

deb=$(cd "$dir" && ls orlet_*.deb)
rm -f orlet_*.deb
cp "$dir/$deb" .
echo "built $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

# lintian refuses nothing for running as root, but says so; its tags are what matter.
lintian_out=$(lintian --tag-display-limit 0 --display-info "$deb" 2>&1 || true)
echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then
  echo "lintian reports errors in $deb" >&2
  exit 1
fi

if [ "$mode" = test ]; then
  bash tests/package/package_test.sh "$PWD/$deb" "$dir/tools/orlet-run"
fi
