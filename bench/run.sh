#!/usr/bin/env bash
# `make bench`: every benchmark under bench/, then one table of all figures.
#   bench/run.sh [build/quillmark]
# Each benchmark appends its figures as JSON lines to $QM_BENCH_RESULTS
# (bench/table.js names the fields). The client benchmarks are whatever
# bench/client/*.js exist, each run with node and the executable's path. A
# benchmark that fails is reported and the others still run.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-build/quillmark}")
build=$(dirname "$binary")

export QM_BENCH_RESULTS
QM_BENCH_RESULTS=$(mktemp /tmp/quillmark-bench-results.XXXXXX)
trap 'rm -f "$QM_BENCH_RESULTS"' EXIT

failed=()
step() {
  local name=$1
  shift
  echo
  echo "=== $name"
  "$@" || failed+=("$name")
}

step store_bench "$build/bench/store_bench"
step views_count_bench "$build/bench/views_count_bench"
step sync_bench "$build/bench/sync_bench"
search_data=$(mktemp /tmp/quillmark-search-data.XXXXXX)
trap 'rm -f "$QM_BENCH_RESULTS" "$search_data"' EXIT
step search_bench sh -c 'node "$1/search/make-data.js" "$2" 100000 && "$3/bench/search_bench" "$2"' \
  sh "$here" "$search_data" "$build"
step server_bench.js node "$here/server_bench.js" "$binary" "$build/bench/server_probe"
step body_bench.js node "$here/body_bench.js" "$binary"
step trash_bench.js node "$here/trash_bench.js" "$binary"
for bench in "$here"/client/*.js; do
  [ -e "$bench" ] || continue
  step "client/$(basename "$bench")" node "$bench" "$binary"
done

echo
echo "=== all figures (one run on this machine; peers and floors measured in the same run)"
node "$here/table.js" "$QM_BENCH_RESULTS"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "benchmarks that failed: ${failed[*]}"
  exit 1
fi
