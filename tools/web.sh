#!/usr/bin/env bash
# Orlet in the browser: the same program built with Debian's Emscripten into static web files.
#
#   bash tools/web.sh          builds build-web/: index.html, orlet.js, orlet.wasm and orlet.data
#                              (the font and the example programs); copy these four files to any
#                              static web host
#   bash tools/web.sh serve    builds, then serves build-web/ on 127.0.0.1 (ORLET_WEB_PORT, default
#                              8080) and prints the address
#   bash tools/web.sh test     builds, then checks the page in headless Chromium (tests/web/)
#   bash tools/web.sh bench    builds, then measures the page in headless Chromium (bench/web.py)
#
# SDL2, FreeType and SDL2_ttf are compiled for WebAssembly from Debian's source packages of the
# versions the desktop build links (libsdl2-dev, libfreetype-dev, libsdl2-ttf-dev), fetched with
# apt-get source into build-web/work/src; Emscripten's own ports would download from the
# internet. apt-get source needs deb-src entries: when there are none for these packages, the
# script writes them, for the machine's own Debian archives, into a file of its own,
# /etc/apt/sources.list.d/orlet-deb-src.sources (or .list), and says so. The compiled libraries
# and the program stay in build-web/work/build, so a second run only rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mode="${1:-build}"
site="$root/build-web"
work="$site/work"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Debian's emcc runs its JavaScript tools with node, which finds their modules (acorn) in
# /usr/share/nodejs; a node from elsewhere does not look there by itself.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
  fi
}

build_packages=(emscripten cmake ninja-build dpkg-dev xz-utils python3)
browser_packages=(chromium chromium-driver python3-selenium python3-pil xvfb xdotool xclip)

# The version apt would install of a binary package (the desktop build's library).
candidate() {
  apt-cache policy "$1" | awk '/Candidate:/ { print $2 }'
}

# deb-src twins of the machine's Debian (or Ubuntu) archive entries, in files of our own.
add_deb_src() {
  local stanzas="" lines=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    case "$f" in */orlet-deb-src.sources) continue ;; esac
    stanzas+=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:[^\n]*deb/ && /(debian|ubuntu)/ && !/(^|\n)Enabled: *no/ {
        gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f")
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    case "$f" in */orlet-deb-src.list) continue ;; esac
    lines+=$(sed -n 's/^[[:space:]]*deb[[:space:]]\+\(.*\(debian\|ubuntu\).*\)$/deb-src \1/p' "$f")
    lines+=$'\n'
  done
  if [ -n "${stanzas//[[:space:]]/}" ]; then
    printf '%s\n' "$stanzas" | $sudo tee /etc/apt/sources.list.d/orlet-deb-src.sources >/dev/null
    echo "web.sh: added deb-src entries for apt-get source in /etc/apt/sources.list.d/orlet-deb-src.sources"
  fi
  if [ -n "${lines//[[:space:]]/}" ]; then
    printf '%s\n' "$lines" | $sudo tee /etc/apt/sources.list.d/orlet-deb-src.list >/dev/null
    echo "web.sh: added deb-src entries for apt-get source in /etc/apt/sources.list.d/orlet-deb-src.list"
  fi
  if [ -z "${stanzas//[[:space:]]/}" ] && [ -z "${lines//[[:space:]]/}" ]; then
    echo "web.sh: no Debian archive found in /etc/apt to add deb-src entries for" >&2
    exit 1
  fi
  $sudo apt-get update
}

# Unpacks the three source packages into $work/src (once per version) and sets the folders.
fetch_sources() {
  local sdl_version ft_version ttf_version stamp wanted
  [ -n "$(candidate libsdl2-dev)" ] || $sudo apt-get update
  # A binary rebuild (+bN) has the source version without the suffix.
  sdl_version=$(candidate libsdl2-dev | sed 's/+b[0-9]*$//')
  ft_version=$(candidate libfreetype-dev | sed 's/+b[0-9]*$//')
  ttf_version=$(candidate libsdl2-ttf-dev | sed 's/+b[0-9]*$//')
  wanted="libsdl2=$sdl_version freetype=$ft_version libsdl2-ttf=$ttf_version"
  stamp="$work/src/versions"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
    if ! apt-cache showsrc libsdl2 2>/dev/null | grep -qx "Version: $sdl_version"; then
      add_deb_src
    fi
    rm -rf "$work/src"
    mkdir -p "$work/src"
    # shellcheck disable=SC2086
    (cd "$work/src" && apt-get source -q $wanted 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
    echo "$wanted" >"$stamp"
  fi
  sdl_dir=$(ls -d "$work"/src/libsdl2-[0-9]*/ | head -n 1)
  ft_dir=$(ls -d "$work"/src/freetype-[0-9]*/ | head -n 1)
  ttf_dir=$(ls -d "$work"/src/libsdl2-ttf-[0-9]*/ | head -n 1)
  if [ ! -f "$sdl_dir/include/SDL.h" ] || [ ! -f "$ft_dir/include/ft2build.h" ] ||
    [ ! -f "$ttf_dir/SDL_ttf.c" ]; then
    echo "web.sh: apt-get source left no usable sources in $work/src" >&2
    rm -f "$stamp"
    exit 1
  fi
}

build() {
  install_missing "${build_packages[@]}"
  fetch_sources
  emcmake cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DORLET_BUILD_TESTS=OFF -DORLET_BUILD_BENCH=OFF -DORLET_WEB_SITE="$site" \
    -DORLET_WEB_SDL2_SOURCE="$sdl_dir" -DORLET_WEB_FREETYPE_SOURCE="$ft_dir" \
    -DORLET_WEB_SDL2_TTF_SOURCE="$ttf_dir" >"$work/configure.log" ||
    { cat "$work/configure.log" >&2; exit 1; }
  cmake --build "$work/build" -j "$(nproc)" --target orlet
  echo "web.sh: the page is in $site (index.html, orlet.js, orlet.wasm, orlet.data)"
}

# Serves the page on 127.0.0.1:port in the background; sets server_pid. The WebAssembly file
# goes out as application/wasm, which the browser's streaming compile wants.
start_server() {
  local port=$1
  /usr/bin/python3 - "$site" "$port" <<'EOF' &
import functools, http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".data": "application/octet-stream"}
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", int(sys.argv[2])), functools.partial(Handler, directory=sys.argv[1]))
print(f"Orlet is served at http://127.0.0.1:{server.server_address[1]}/ (Ctrl+C stops)",
      flush=True)
server.serve_forever()
EOF
  server_pid=$!
}

case "$mode" in
  build)
    build
    ;;
  serve)
    build
    start_server "${ORLET_WEB_PORT:-8080}"
    trap 'kill $server_pid 2>/dev/null || true' EXIT INT TERM
    wait "$server_pid"
    ;;
  test | bench)
    install_missing "${browser_packages[@]}"
    build
    port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    start_server "$port" >"$work/server.log"
    trap 'kill $server_pid 2>/dev/null || true' EXIT
    if [ "$mode" = test ]; then
      /usr/bin/python3 "$root/tests/web/page_test.py" "http://127.0.0.1:$port/" "$site" "$root"
    else
      /usr/bin/python3 "$root/bench/web.py" "http://127.0.0.1:$port/" "$site"
    fi
    ;;
  *)
    echo "usage: bash tools/web.sh [build | serve | test | bench]" >&2
    exit 64
    ;;
esac
