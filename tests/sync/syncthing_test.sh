#!/usr/bin/env bash
# Two Syncthing instances (Debian's `syncthing`) carry one folder between two
# temporary folders on this machine; a sync file written into one must appear,
# byte for byte, in the other, and a second one the other way.
#   tests/sync/syncthing_test.sh        (make test-sync)
#
# They may reach no address but 127.0.0.1: each listens on 127.0.0.1 only,
# knows the other only as tcp://127.0.0.1:PORT, and has global and local
# discovery, relays, NAT traversal (UPnP and STUN), usage and crash
# reporting and upgrades turned off; its GUI/REST API is on 127.0.0.1 with an
# API key. Where the script may (root, or user namespaces), it also runs in
# a network namespace of its own, which has nothing but a loopback device:
# nothing could leave the machine even if a setting were missed. Every wait
# is bounded.
set -euo pipefail

if [ "${QM_SYNC_NETNS:-}" != 1 ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
  unshare --net true 2>/dev/null; then
  exec env QM_SYNC_NETNS=1 unshare --net sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
[ "${QM_SYNC_NETNS:-}" = 1 ] && echo "in a network namespace with only 127.0.0.1"

command -v syncthing >/dev/null || { echo "syncthing is missing (scripts/install-deps.sh test)" >&2; exit 1; }

work=$(mktemp -d /tmp/qm-syncthing.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A free TCP port on 127.0.0.1 (the kernel picks it; taken again at once by
# the instance, on a machine with no one else racing for loopback ports).
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

declare -A id port gui key
for n in a b; do
  mkdir -p "$work/$n/home" "$work/$n/folder"
  syncthing generate --home="$work/$n/home" --no-default-folder --skip-port-probing >/dev/null 2>&1
  id[$n]=$(syncthing serve --home="$work/$n/home" --device-id)
  port[$n]=$(free_port)
  gui[$n]=$(free_port)
  key[$n]=qm-test-$n-$RANDOM$RANDOM
done

# The whole configuration, written over the generated one (its keys kept).
write_config() {
  local n=$1 other=$2
  cat >"$work/$n/home/config.xml" <<XML
<configuration version="36">
    <folder id="quillmark" label="quillmark" path="$work/$n/folder" type="sendreceive" rescanIntervalS="2" fsWatcherEnabled="true" fsWatcherDelayS="1" ignorePerms="true" autoNormalize="true">
        <device id="${id[a]}"></device>
        <device id="${id[b]}"></device>
        <markerName>.stfolder</markerName>
    </folder>
    <device id="${id[$n]}" name="$n" compression="metadata" introducer="false">
        <address>tcp://127.0.0.1:${port[$n]}</address>
    </device>
    <device id="${id[$other]}" name="$other" compression="metadata" introducer="false">
        <address>tcp://127.0.0.1:${port[$other]}</address>
    </device>
    <gui enabled="true" tls="false">
        <address>127.0.0.1:${gui[$n]}</address>
        <apikey>${key[$n]}</apikey>
    </gui>
    <options>
        <listenAddress>tcp://127.0.0.1:${port[$n]}</listenAddress>
        <globalAnnounceServer></globalAnnounceServer>
        <globalAnnounceEnabled>false</globalAnnounceEnabled>
        <localAnnounceEnabled>false</localAnnounceEnabled>
        <relaysEnabled>false</relaysEnabled>
        <natEnabled>false</natEnabled>
        <stunServer></stunServer>
        <stunKeepaliveStartS>0</stunKeepaliveStartS>
        <urAccepted>-1</urAccepted>
        <urURL></urURL>
        <autoUpgradeIntervalH>0</autoUpgradeIntervalH>
        <releasesURL></releasesURL>
        <crashReportingEnabled>false</crashReportingEnabled>
        <crashReportingURL></crashReportingURL>
        <announceLANAddresses>false</announceLANAddresses>
        <startBrowser>false</startBrowser>
        <reconnectionIntervalS>1</reconnectionIntervalS>
        <setLowPriority>false</setLowPriority>
    </options>
</configuration>
XML
}
write_config a b
write_config b a

for n in a b; do
  mkdir -p "$work/$n/folder/.stfolder"
  STNOUPGRADE=1 STNORESTART=1 syncthing serve --home="$work/$n/home" --no-browser --no-restart --no-upgrade \
    --logfile="$work/$n/log" >/dev/null 2>&1 &
  pids+=($!)
done

api() {  # api a /rest/system/status
  curl -fsS --max-time 5 -H "X-API-Key: ${key[$1]}" "http://127.0.0.1:${gui[$1]}$2"
}

# Bounded wait: `wait_for SECONDS WHAT COMMAND...`.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then
      echo "FAIL: $what within ${limit}s" >&2
      for n in a b; do echo "--- log of $n" >&2; tail -20 "$work/$n/log" >&2 || true; done
      exit 1
    fi
    sleep 0.5
  done
  echo "ok: $what"
}

pinged() { api a /rest/system/ping && api b /rest/system/ping; }
wait_for 60 "both REST APIs answer on 127.0.0.1" pinged
connected() { api a /rest/system/connections | python3 -c '
import json, sys
c = json.load(sys.stdin)["connections"]
sys.exit(0 if any(v["connected"] for v in c.values()) else 1)'; }
wait_for 90 "the two instances connect" connected

# Every connection of either instance is between loopback addresses.
for n in a b; do
  api "$n" /rest/system/connections | python3 -c '
import json, sys
for dev, c in json.load(sys.stdin)["connections"].items():
    if c["connected"] and not c["address"].startswith("127.0.0.1:"):
        sys.exit("connection to " + c["address"])'
done
echo "ok: connections only to 127.0.0.1"

# A change file as Quillmark writes it: under a temporary name, then renamed.
same() { cmp -s "$1" "$2"; }
mkdir -p "$work/a/folder/Quillmark/changes/00000000000000aa"
printf 'QMSYNC 1 changes 2 %s\n{}' "$(python3 -c 'import zlib; print("%08x" % zlib.crc32(b"{}"))')" \
  >"$work/a/folder/Quillmark/changes/00000000000000aa/.000000000001.qmc.qmtmp"
mv "$work/a/folder/Quillmark/changes/00000000000000aa/.000000000001.qmc.qmtmp" \
  "$work/a/folder/Quillmark/changes/00000000000000aa/000000000001.qmc"
wait_for 60 "a file written in a appears whole in b" same \
  "$work/a/folder/Quillmark/changes/00000000000000aa/000000000001.qmc" \
  "$work/b/folder/Quillmark/changes/00000000000000aa/000000000001.qmc"

mkdir -p "$work/b/folder/Quillmark/computers"
head -c 300000 /dev/urandom | base64 >"$work/b/folder/Quillmark/computers/.00000000000000bb.json.qmtmp"
mv "$work/b/folder/Quillmark/computers/.00000000000000bb.json.qmtmp" "$work/b/folder/Quillmark/computers/00000000000000bb.json"
wait_for 60 "a larger file written in b appears whole in a" same \
  "$work/b/folder/Quillmark/computers/00000000000000bb.json" \
  "$work/a/folder/Quillmark/computers/00000000000000bb.json"
echo "PASS"
