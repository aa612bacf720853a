#!/usr/bin/env bash
# Cross-builds build-win/quillmark.exe with MinGW-w64: one static 64-bit GUI
# program that needs nothing beside it but Windows' own DLLs.
#
# Its C and C++ dependencies come from Debian's source packages, fetched once
# and kept under build-win/deps (never in the tree):
#   sqlite3      -> the amalgamation sqlite3.c, generated out of tree
#   cpp-httplib  -> the single header httplib.h of Debian 13's source package
#                   (scripts/fetch-httplib.sh; the Linux build uses it too)
#   rapidjson    -> header-only; the headers of rapidjson-dev are copied
#   utf8proc     -> its two C files (the search's Unicode folding), compiled
#                   into the exe
#
# The exe's icon, version details and manifest are checked after the build
# (scripts/check-windows-resources.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-win
deps=$out/deps
jobs=${JOBS:-2}

step() { printf '== %s\n' "$*"; }

# apt-get source needs deb-src entries; a fresh Debian 12 has only deb ones.
# Derive them from the existing entries into a file of our own rather than
# editing the system's files.
enable_deb_src() {
  if apt-get source --print-uris sqlite3 >/dev/null 2>&1; then return 0; fi
  if [ "$(id -u)" != 0 ]; then
    echo "apt-get source needs deb-src entries (run as root to add them)" >&2
    exit 1
  fi
  local d=/etc/apt/sources.list.d
  if [ -f $d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' $d/debian.sources >$d/quillmark-src.sources
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >$d/quillmark-src.list
  else
    echo "no apt sources found to derive deb-src entries from" >&2
    exit 1
  fi
  apt-get update -qq
}

# Unpacks Debian source package $1 into $deps/$1 (once).
fetch_source() {
  local pkg=$1
  [ -d "$deps/$pkg" ] && return 0
  enable_deb_src
  local tmp
  tmp=$(mktemp -d "$deps/.fetch.XXXXXX")
  (cd "$tmp" && apt-get source -qq "$pkg" >/dev/null 2>&1) || {
    rm -rf "$tmp"
    echo "apt-get source $pkg failed" >&2
    exit 1
  }
  local dir
  dir=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n1)
  mv "$dir" "$deps/$pkg"
  rm -rf "$tmp"
}

build_sqlite() {
  local amal=$deps/sqlite-amalgamation
  [ -f "$amal/sqlite3.c" ] && return 0
  fetch_source sqlite3
  step "generating the SQLite amalgamation"
  local b=$deps/sqlite-build
  rm -rf "$b" && mkdir -p "$b"
  # Configured for the build machine: only its generators run here; the
  # generated sqlite3.c is plain portable C compiled later by MinGW.
  (cd "$b" && "$deps/sqlite3/configure" >/dev/null && make -j"$jobs" sqlite3.c >/dev/null)
  mkdir -p "$amal"
  cp "$b/sqlite3.c" "$b/sqlite3.h" "$amal/"
  rm -rf "$b"
}

get_httplib() {
  scripts/fetch-httplib.sh "$deps/httplib"
}

get_utf8proc() {
  [ -f "$deps/utf8proc/utf8proc.c" ] && return 0
  fetch_source utf8proc
}

get_rapidjson() {
  local inc=$deps/rapidjson
  [ -f "$inc/rapidjson/reader.h" ] && return 0
  # Copied so that the cross compiler never sees /usr/include.
  mkdir -p "$inc"
  cp -r /usr/include/rapidjson "$inc/"
}

# Only system DLLs may be imported: anything else would have to ship beside
# the exe.
check_imports() {
  local dll bad=0
  while read -r dll; do
    case "${dll,,}" in
      kernel32.dll | user32.dll | shell32.dll | gdi32.dll | ws2_32.dll | advapi32.dll | \
        msvcrt.dll | ole32.dll | comctl32.dll | api-ms-win-*.dll) ;;
      *) echo "unexpected DLL import: $dll" >&2; bad=1 ;;
    esac
  done < <(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p')
  return $bad
}

main() {
  scripts/install-deps.sh windows
  mkdir -p "$deps"
  build_sqlite
  get_httplib
  get_rapidjson
  get_utf8proc

  step "configuring"
  cmake -S . -B "$out/cmake" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DQM_SQLITE_AMALGAMATION_DIR="$deps/sqlite-amalgamation" \
    -DQM_RAPIDJSON_INCLUDE_DIR="$deps/rapidjson" \
    -DRAPIDJSON_INCLUDE_DIR="$deps/rapidjson" \
    -DQM_HTTPLIB_INCLUDE_DIR="$deps/httplib" \
    -DQM_UTF8PROC_DIR="$deps/utf8proc" >/dev/null
  step "building"
  cmake --build "$out/cmake" -j "$jobs" --target quillmark
  cp "$out/cmake/quillmark.exe" "$out/quillmark.exe"
  x86_64-w64-mingw32-strip "$out/quillmark.exe"
  check_imports "$out/quillmark.exe"
  local version
  version=$(sed -n 's/^project(quillmark VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  scripts/check-windows-resources.sh "$out/quillmark.exe" "$out/cmake/server/tray.ico" "$version"
  step "built $out/quillmark.exe ($(stat -c %s "$out/quillmark.exe") bytes)"
}

main "$@"
