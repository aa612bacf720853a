#!/usr/bin/env bash
# The checks that keep the tree tidy: clang-format and clang-tidy over the
# C++ sources, ESLint and TypeScript's checker over the client (npm's `lint`).
#   scripts/lint.sh [BUILD]   BUILD: a configured build folder (compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0

mapfile -t cpp < <(git ls-files '*.cpp' '*.h')
echo "clang-format: ${#cpp[@]} files"
clang-format --dry-run --Werror "${cpp[@]}" || status=1

# The server, the C++ tests and the benchmarks, with one configuration. The
# Windows units need windows.h, which the Linux build has no copy of; the
# cross-build compiles them with -Werror instead. The fuzz target is built by
# scripts/fuzz-json.sh with clang's own flags, outside the compile database.
mapfile -t units < <(git ls-files 'server/*.cpp' 'tests/*.cpp' 'bench/*.cpp' |
  grep -v -E '_windows\.cpp$|^tests/reliability/fuzz/')
# Units found clean before and unchanged since are not checked again
# (scripts/tidy-cache.js); QM_TIDY_ALL=1 checks them all.
if [ "${QM_TIDY_ALL:-}" = 1 ] || ! command -v node >/dev/null; then
  stale=("${units[@]}")
else
  mapfile -t stale < <(node scripts/tidy-cache.js stale "$build" "${units[@]}")
fi
echo "clang-tidy: ${#stale[@]} of ${#units[@]} units (the others unchanged since found clean)"
if [ "${#stale[@]}" -gt 0 ]; then
  tidy_log=$(mktemp)
  if run-clang-tidy -quiet -p "$build" -j "$(nproc)" "${stale[@]}" >"$tidy_log" 2>&1; then
    if command -v node >/dev/null; then node scripts/tidy-cache.js clean "$build" "${stale[@]}"; fi
  else
    grep -E 'warning:|error:' -A3 "$tidy_log" | head -100
    status=1
  fi
  rm -f "$tidy_log"
fi

if [ -d node_modules ]; then
  npm run --silent --if-present lint || status=1
fi
exit $status
