#!/usr/bin/env bash
# Peak memory of one large request body: for each shape, a fresh server
# takes one POST of about SIZE_MB (default 15, under the 16 MB limit) and
# the rise of its peak resident set (VmHWM) is printed beside the body size.
# Target: at most about 3x the body. A body over the limit is refused (413)
# and raises the peak by nearly nothing.
#   bench/body_memory.sh [build/quillmark]
set -euo pipefail
binary=$(realpath "${1:-build/quillmark}")
size_mb=${SIZE_MB:-15}
work=$(mktemp -d /tmp/quillmark-body-memory.XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Writes a body of the given shape and about $size_mb MB to $work/body.
make_body() {
  python3 - "$1" "$((size_mb << 20))" "$work/body" <<'PY'
import sys
shape, size, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(path, 'w') as f:
    if shape == 'one-string':
        f.write('{"name":"' + 'n' * (size - 12) + '"}')
    elif shape == 'many-members':
        n = size // 16
        f.write('{"data":{' + ','.join('"%d":"v%d"' % (i, i % 10) for i in range(n)) + '}}')
    elif shape == 'number-array':
        f.write('{"values":[' + ','.join(str(i % 10) for i in range(size // 2)) + ']}')
    elif shape == 'over-limit':
        f.write('{"name":"' + 'n' * ((17 << 20)) + '"}')
PY
}

hwm_kb() { awk '/VmHWM/ {print $2}' "/proc/$pid/status"; }

printf '%-14s %10s %12s %8s %s\n' shape body_MB peak_rise_MB ratio status
for shape in one-string many-members number-array over-limit; do
  make_body "$shape"
  rm -f "$work"/todo.db*
  cp "$binary" "$work/quillmark"
  (cd "$work" && QUILLMARK_NO_BROWSER=1 exec ./quillmark >"$work/out" 2>&1) &
  pid=$!
  for _ in $(seq 100); do grep -q 'http://127.0.0.1:' "$work/out" 2>/dev/null && break; sleep 0.1; done
  url=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/out" | head -n1)
  before=$(hwm_kb)
  status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 120 -H 'Expect:' \
    --data-binary @"$work/body" "$url/api/groups" || echo fail)
  after=$(hwm_kb)
  body=$(stat -c %s "$work/body")
  awk -v s="$shape" -v b="$body" -v r="$(( (after - before) * 1024 ))" -v st="$status" \
    'BEGIN { printf "%-14s %10.1f %12.1f %8.2f %s\n", s, b/1048576, r/1048576, r/b, st }'
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
done
