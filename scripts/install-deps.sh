#!/usr/bin/env bash
# Installs the Debian packages (and, for tests, the npm packages of the lock
# file) that a task needs, skipping what is already there.
#   scripts/install-deps.sh build   compiler, CMake, SQLite, RapidJSON, utf8proc, GoogleTest, and what
#                                   scripts/fetch-httplib.sh fetches cpp-httplib's source with
#   scripts/install-deps.sh test    build + Node.js, Chromium, curl, clang with libFuzzer, clang-format/-tidy, npm ci
#   scripts/install-deps.sh bench   test + wrk + npm ci in bench/ (json-server)
#   scripts/install-deps.sh windows MinGW-w64 cross compiler and what the Windows build fetches with
#   scripts/install-deps.sh wine    windows + Wine, Xvfb and screen tools for the smoke test
set -euo pipefail
cd "$(dirname "$0")/.."

# cpp-httplib is not among them: scripts/fetch-httplib.sh fetches Debian 13's
# source of it (apt-get source needs dpkg-dev, and xz-utils to unpack).
# libnotify: the reminders' desktop notifications on Linux (optional in the
# build, like the indicator tray that shows them).
build_pkgs=(g++ make cmake pkg-config libsqlite3-dev rapidjson-dev libutf8proc-dev libgtest-dev dpkg-dev xz-utils libnotify-dev)
node_pkgs=()
command -v node >/dev/null 2>&1 || node_pkgs+=(nodejs)
command -v npm >/dev/null 2>&1 || node_pkgs+=(npm)
# A CJK font, so that screenshots of the page show its Chinese text.
# clang and its runtime libraries bring libFuzzer and the sanitizers;
# clang-format and clang-tidy are `make lint`'s; dbus-daemon gives the
# desktop notification test a private session bus; syncthing carries the
# sync folder in `make test-sync`, iproute2 brings up the loopback device of
# the network namespace it runs in.
# The indicator's headers build the Linux tray (it opens the library only on
# a desktop), and xvfb gives the tray's test a desktop of its own.
test_pkgs=("${build_pkgs[@]}" "${node_pkgs[@]}" chromium fonts-wqy-microhei curl procps clang libclang-rt-14-dev
  clang-format clang-tidy dbus-daemon syncthing iproute2 libayatana-appindicator3-dev xvfb)
# The client benchmarks drive the page in Chromium, as the tests do.
bench_pkgs=("${test_pkgs[@]}" wrk)
# The Windows build runs SQLite's configure natively (gcc, tclsh) to generate
# the amalgamation and builds the icon writer natively (g++); apt-get source
# needs dpkg-dev; icoutils reads the exe's resources back for the check.
windows_pkgs=(make cmake gcc g++ g++-mingw-w64-x86-64-posix dpkg-dev tcl rapidjson-dev icoutils)
# The CJK font lets Wine's message boxes and menus show their Chinese.
wine_pkgs=("${windows_pkgs[@]}" wine wine64 xvfb x11-utils xdotool imagemagick curl fonts-wqy-microhei)

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

apt_install() {
  local need
  need=$(missing "$@")
  [ -z "$need" ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: $need (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Another apt run (a parallel build) holds the lock for a while at most.
  local wait=(-o DPkg::Lock::Timeout=600)
  apt-get "${wait[@]}" update -qq
  # shellcheck disable=SC2086
  apt-get "${wait[@]}" install -y -qq --no-install-recommends $need >/dev/null
}

npm_install() {
  # Reinstall only when the lock file changed since the last install.
  local stamp=node_modules/.package-lock.json
  if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
}

case "${1:-build}" in
  build) apt_install "${build_pkgs[@]}" ;;
  test) apt_install "${test_pkgs[@]}"; npm_install ;;
  bench) apt_install "${bench_pkgs[@]}"; npm_install; (cd bench && npm_install) ;;
  windows) apt_install "${windows_pkgs[@]}" ;;
  wine) apt_install "${wine_pkgs[@]}" ;;
  *) echo "usage: $0 build|test|bench|windows|wine" >&2; exit 2 ;;
esac
