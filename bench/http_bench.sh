#!/usr/bin/env bash
# HTTP benchmark: Quillmark beside json-server (a well-known Node REST server)
# serving the same documents, measured with wrk on loopback in one run.
#   bench/http_bench.sh [build/quillmark] [build/bench/store_bench]
# Small reads: GET /api/lists and GET /api/items?listId= on a 20-item list at
# 8 connections (target: at least 3x the peer's requests per second). Bulk
# read: GET /api/items/all of 100,000 items (target: within 2x the store
# benchmark's floor scan, which this script runs first; fastest against
# fastest, as the store benchmark reports its best run).
# Every run is bounded in time; both servers are stopped on exit.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-build/quillmark}")
store_bench=${2:-$(dirname "$binary")/bench/store_bench}
small_secs=${SMALL_SECS:-5}
bulk_secs=${BULK_SECS:-10}
items=100000

work=$(mktemp -d /tmp/quillmark-http-bench.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# --- the store's floor -------------------------------------------------------
floor_ms=""
if [ -x "$store_bench" ]; then
  store_out=$("$store_bench")
  echo "$store_out"
  floor_ms=$(sed -n 's/.*floor scan \([0-9.]*\) ms.*/\1/p' <<<"$store_out")
else
  echo "store benchmark not found at $store_bench: no floor for the bulk read" >&2
fi

# --- both servers, same documents --------------------------------------------
node "$here/peer/make-data.js" "$work" "$items" 20
cp "$binary" "$work/quillmark"
(cd "$work" && QUILLMARK_NO_BROWSER=1 exec ./quillmark -import import.json >out.txt 2>err.txt) &
pids+=($!)
url=""
for _ in $(seq 100); do
  url=$(head -n1 "$work/out.txt" 2>/dev/null || true)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "quillmark did not start: $(cat "$work/err.txt")" >&2; exit 1; }

peer_port=$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
peer="http://127.0.0.1:$peer_port"
"$here/node_modules/.bin/json-server" --quiet --host 127.0.0.1 --port "$peer_port" "$work/db.json" >"$work/peer.txt" 2>&1 &
pids+=($!)
node "$here/peer/check-same.js" "$url/api/lists" "$peer/lists" "$url/api/items?listId=1" "$peer/items?listId=1"

# --- measurements --------------------------------------------------------------
# Prints "requests/s mean_ms p50_ms p99_ms min_ms" for one wrk run.
measure() {
  local target=$1 connections=$2 secs=$3 out
  out=$(wrk -t"$((connections < 2 ? connections : 2))" -c"$connections" -d"${secs}s" --timeout 30s \
    -s "$here/peer/report.lua" "$target" | tail -n1)
  if [ "${out##* }" != 0 ]; then
    echo "$target: ${out##* } failed requests" >&2
    exit 1
  fi
  echo "${out% *}"
}

printf '\n%-36s %-12s %12s %10s %10s %10s %10s\n' "request" "server" "requests/s" "mean ms" "p50 ms" "p99 ms" "min ms"
row() { printf '%-36s %-12s %12s %10s %10s %10s %10s\n' "$1" "$2" $3; }

small_ok=1
compare_small() {
  local label=$1 ours_url=$2 peer_url=$3 ours theirs ratio
  ours=$(measure "$ours_url" 8 "$small_secs")
  theirs=$(measure "$peer_url" 8 "$small_secs")
  row "$label (8 conns)" quillmark "$ours"
  row "" json-server "$theirs"
  ratio=$(awk -v a="${ours%% *}" -v b="${theirs%% *}" 'BEGIN { printf "%.1f", a / b }')
  printf '%-36s %-12s %12s   (target >= 3.0x)\n' "" "ratio" "${ratio}x"
  awk -v r="$ratio" 'BEGIN { exit !(r >= 3.0) }' || small_ok=0
}
compare_small "GET /api/lists" "$url/api/lists" "$peer/lists"
compare_small "GET /api/items?listId=1" "$url/api/items?listId=1" "$peer/items?listId=1"

ours=$(measure "$url/api/items/all" 1 "$bulk_secs")
theirs=$(measure "$peer/items" 1 "$bulk_secs")
row "GET /api/items/all (100k, 1 conn)" quillmark "$ours"
row "" json-server "$theirs"
read -r _ ours_mean _ _ ours_min <<<"$ours"
read -r _ theirs_mean _ <<<"$theirs"
printf '%-36s %-12s %12s\n' "" "speed-up" "$(awk -v a="$ours_mean" -v b="$theirs_mean" 'BEGIN { printf "%.1fx", b / a }')"

echo
[ "$small_ok" = 1 ] && echo "small reads: target met (>= 3x json-server)" || echo "small reads: TARGET MISSED (< 3x json-server)"
if [ -n "$floor_ms" ]; then
  # Best against best: the store benchmark reports the fastest of its runs.
  bulk_ratio=$(awk -v a="$ours_min" -v f="$floor_ms" 'BEGIN { printf "%.2f", a / f }')
  verdict=$(awk -v r="$bulk_ratio" 'BEGIN { print (r <= 2.0 ? "target met" : "TARGET MISSED") }')
  echo "bulk read over HTTP: fastest ${ours_min} ms (mean ${ours_mean} ms); store floor scan ${floor_ms} ms;" \
    "ratio ${bulk_ratio} (target <= 2.0): $verdict"
fi
