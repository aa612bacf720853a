#!/usr/bin/env bash
# Builds the JSON libFuzzer target with clang (AddressSanitizer, UBSan) and
# runs it for the given number of seconds (default 60) from the seed corpus
# in tests/reliability/fuzz/corpus. The growing corpus and any crash input
# are kept under $BUILD/fuzz, outside the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=${BUILD:-build}/fuzz
mkdir -p "$out/corpus" "$out/artifacts"
# RapidJSON comes from rapidjson-dev, in the compiler's own include path.
# Built again only when this script, the target or server/base changed (the
# sanitized build is most of a minute on two cores).
sources=(tests/reliability/fuzz/json_fuzz.cpp server/base/json.cpp server/base/json_scan.cpp server/base/documents.cpp)
if [ ! -x "$out/json_fuzz" ] ||
  [ -n "$(find scripts/fuzz-json.sh tests/reliability/fuzz/json_fuzz.cpp server/base -newer "$out/json_fuzz" -print -quit)" ]; then
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fsanitize-recover=undefined \
    -Iserver/base "${sources[@]}" -o "$out/json_fuzz.new"
  mv "$out/json_fuzz.new" "$out/json_fuzz"
fi
# -detect_leaks stays on: a leak fails the run as a crash does. UBSan stops at
# its first report, but for the suppressed ones in RapidJSON (see the file).
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/reliability/fuzz/ubsan.supp" \
"$out/json_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
  "$out/corpus" tests/reliability/fuzz/corpus 2>"$out/log.txt" || {
  tail -n 40 "$out/log.txt" >&2
  echo "json fuzzing: FAILED (input in $out/artifacts)" >&2
  exit 1
}
grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$out/log.txt" | tail -n 2 || true
echo "json fuzzing: ${seconds}s, no crash, no leak"
