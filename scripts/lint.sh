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

# The Windows units need windows.h, which the Linux build has no copy of;
# the cross-build compiles them with -Werror instead.
mapfile -t units < <(git ls-files 'server/*.cpp' | grep -v -E '_windows\.cpp$')
echo "clang-tidy: ${#units[@]} units"
tidy_log=$(mktemp)
if ! run-clang-tidy -quiet -p "$build" -j "$(nproc)" "${units[@]}" >"$tidy_log" 2>&1; then
  grep -E 'warning:|error:' -A3 "$tidy_log" | head -100
  status=1
fi
rm -f "$tidy_log"

if [ -d node_modules ]; then
  npm run --silent --if-present lint || status=1
fi
exit $status
