#!/usr/bin/env bash
# The Debian package tried as a user meets it: installed, then from a scratch home folder the
# runner's version and a graded example, the window started through the desktop entry (text on
# the first frame, so the font was found; started in the home folder), EXAMPLES/DRAW loaded
# with Ctrl+L and saved with Ctrl+S, .qsm files known as Orlet sources, the README among the
# package's documents; then removed again.
# The desktop entry must pass desktop-file-validate and the manual pages render without a
# warning.
#
#   bash tests/package/package_test.sh PACKAGE.deb BUILT-ORLET-RUN
#
# As root (or with sudo) the package is installed with apt-get and removed at the end; with
# ORLET_PACKAGE_INSTALL=scratch, or without either, it is unpacked into a scratch folder with
# dpkg -x instead and run from there.
set -euo pipefail
deb="$(realpath "$1")"
built_runner="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
version=$(dpkg-deb -f "$deb" Version)

failures=0
pass() { echo "ok: $*"; }
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d /tmp/orlet-package-XXXXXX)
xvfb_pid=""
program_pid=""
installed=""
sudo=""
cleanup() {
  [ -n "$program_pid" ] && kill -9 "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  if [ -n "$installed" ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y orlet > /dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

install_mode="${ORLET_PACKAGE_INSTALL:-}"
if [ -z "$install_mode" ]; then
  if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then install_mode=apt; else install_mode=scratch; fi
fi
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ "$install_mode" = apt ]; then
  if dpkg-query -W -f='${Status}' orlet 2>/dev/null | grep -q "install ok installed"; then
    echo "orlet is installed on this machine already; not touching it" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "$deb" > "$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; exit 1; }
  installed=yes
  prefix=/usr
  pass "apt-get installed $deb"
else
  dpkg -x "$deb" "$work/root"
  prefix="$work/root/usr"
  pass "unpacked $deb into a scratch root"
fi
bin="$prefix/bin"
share="$prefix/share"

# The files a desktop needs, checked as Debian's tools check them, in the package's own copy
# (a machine may be set to leave manual pages out when installing).
dpkg -x "$deb" "$work/unpacked"
if desktop-file-validate "$work/unpacked/usr/share/applications/orlet.desktop"; then
  pass "desktop-file-validate"
else
  fail "desktop-file-validate orlet.desktop"
fi
for page in orlet orlet-run; do
  file="$work/unpacked/usr/share/man/man1/$page.1.gz"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 \
    > /dev/null) || true
  # grep reads the whole page: with -q it would stop at NAME, and the pipe's writers would die
  # of SIGPIPE, which pipefail counts as a failure.
  if [ -z "$warnings" ] && man -l "$file" 2>/dev/null | col -b | grep "^NAME" > /dev/null; then
    pass "man -l $page.1.gz"
  else
    fail "man -l $page.1.gz: $warnings"
  fi
done

# The README, which holds the language reference, in the package's documents.
if zcat "$work/unpacked/usr/share/doc/orlet/README.md.gz" 2>/dev/null | grep "^## The language" > /dev/null; then
  pass "/usr/share/doc/orlet/README.md.gz holds the language reference"
else
  fail "no README with the language reference in /usr/share/doc/orlet/"
fi

home="$work/home"
mkdir -p "$home"
export HOME="$home"
cd "$home"
export PATH="$bin:$PATH"

# The runner: its version, and an example graded as a teacher grades one.
got=$("$bin/orlet-run" --version)
[ "$got" = "orlet-run $version" ] && pass "orlet-run --version" || fail "orlet-run --version said '$got'"
status=0
"$bin/orlet-run" "$share/orlet/examples/counter.qsm" --max-steps 100000 --displays > got.txt 2>&1 ||
  status=$?
expected_status=0
"$built_runner" "$here/../../examples/counter.qsm" --max-steps 100000 --displays > expected.txt 2>&1 ||
  expected_status=$?
if [ "$status" -eq 3 ] && [ "$expected_status" -eq 3 ] && diff -u expected.txt got.txt &&
  grep -q "^display A 0x" got.txt; then
  pass "the installed runner grades the installed counter example"
else
  fail "grading counter.qsm: status $status (built runner $expected_status)"
fi
# orlet --version where the program has it (without a display, so that a program that does not
# know the option cannot open a window and wait).
if env -u DISPLAY timeout 10 "$bin/orlet" --version > version.txt 2>&1 && grep -q "$version" version.txt; then
  pass "orlet --version"
fi
rm -f got.txt expected.txt version.txt

# .qsm files are Orlet sources, opened by the desktop entry.
mime_dirs="$share:/usr/local/share:/usr/share"
if [ "$install_mode" = scratch ]; then
  update-mime-database "$share/mime" > /dev/null 2>&1
  update-desktop-database "$share/applications" > /dev/null 2>&1 || true
fi
printf 'HLT\n' > probe.qsm
type=$(XDG_DATA_DIRS="$mime_dirs" gio info -a standard::content-type probe.qsm | sed -n 's/.*standard::content-type: //p')
[ "$type" = text/x-orlet-source ] && pass ".qsm is text/x-orlet-source" || fail ".qsm has type '$type'"
handler=$(XDG_DATA_DIRS="$mime_dirs" gio mime text/x-orlet-source 2>&1 || true)
grep -q "orlet.desktop" <<<"$handler" && pass "orlet.desktop opens .qsm files" ||
  fail "no handler for .qsm: $handler"
rm -f probe.qsm

# The window, started from the menu's desktop entry under a private X server.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -d '\n' < "$work/display")"
export SDL_AUDIODRIVER=dummy
XDG_DATA_DIRS="$mime_dirs" gio launch "$share/applications/orlet.desktop" > "$work/orlet.out" 2>&1
window=$(timeout 30 xdotool search --sync --name '^Orlet simulator$' | head -n 1) || true
if [ -z "$window" ]; then
  fail "no window appeared"
  exit 1
fi
program_pid=$(xdotool getwindowpid "$window")
[ "$(readlink "/proc/$program_pid/cwd")" = "$home" ] && pass "the desktop entry starts orlet in the home folder" ||
  fail "orlet runs in $(readlink "/proc/$program_pid/cwd")"
[ "$(readlink "/proc/$program_pid/exe")" = "$bin/orlet" ] || fail "the running program is $(readlink "/proc/$program_pid/exe")"

# The first frame: the status line's grey panel at (100, 46) with white glyphs on it.
python_counts='
import sys
data = sys.stdin.buffer.read()
w, h = 1280, 720
grey = white = 0
for y in range(46, 63):
    for x in range(100, 304):
        r, g, b = data[(y * w + x) * 3:(y * w + x) * 3 + 3]
        if (r, g, b) == (0x32, 0x32, 0x32): grey += 1
        if r > 200 and g > 200 and b > 200: white += 1
print(grey, white)
'
counts="0 0"
for _ in $(seq 100); do
  counts=$(import -window root -depth 8 rgb:- 2>/dev/null | python3 -c "$python_counts")
  [ "${counts%% *}" -gt 0 ] && break
  sleep 0.1
done
white=${counts##* }
[ "${counts%% *}" -gt 0 ] && [ "$white" -gt 100 ] &&
  pass "the first frame shows the status line's text ($white white pixels)" ||
  fail "no text on the status line (grey, white pixels: $counts)"

# EXAMPLES/DRAW and Ctrl+L from the home folder, which has no examples/ of its own; Ctrl+S
# saves what was loaded.
xdotool type --delay 30 'examples/draw'
xdotool key --delay 200 ctrl+l
sleep 0.3
xdotool key ctrl+s
expected=$(tr a-z A-Z < "$share/orlet/examples/draw.qsm")
loaded=""
for _ in $(seq 100); do
  for f in orlet*.qsm; do
    [ -f "$f" ] && [ "$(cat "$f")" = "$expected" ] && loaded="$f"
  done
  [ -n "$loaded" ] && break
  sleep 0.1
done
[ -n "$loaded" ] && pass "EXAMPLES/DRAW loaded the installed example (saved as $loaded)" ||
  fail "EXAMPLES/DRAW did not load the installed example; saved: $(ls "$home")"
kill "$program_pid" 2>/dev/null || true
for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
program_pid=""

if [ -n "$installed" ]; then
  cd /
  DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y orlet > "$work/apt.log" 2>&1
  installed=""
  [ ! -e /usr/bin/orlet ] && [ ! -e /usr/share/orlet ] && pass "apt-get removed the package" ||
    fail "files left after removal"
fi

if [ "$failures" -gt 0 ]; then
  echo "package test: $failures failed" >&2
  exit 1
fi
echo "package test: passed"
