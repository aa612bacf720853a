#!/usr/bin/env bash
# Puts the single header httplib.h of Debian 13's cpp-httplib source package
# (0.18.7 with the security fixes Debian carries as patches) into DIR, once:
#   scripts/fetch-httplib.sh DIR
#
# Debian 12's own cpp-httplib (0.11.4) has none of the 2025 fixes (request
# lines, chunk-size lines and header counts without a bound), so both builds
# compile the newer header instead of linking the installed library.
#
# apt-get runs on a private configuration under DIR/apt: deb-src entries for
# Debian 13 derived from this machine's own Debian 12 entries (same mirrors,
# same keyring; Debian 13's release files are also signed with Debian 12's
# keys), its own package lists and cache. Nothing of the system's apt
# set-up is changed, so it needs no root; dpkg-source (dpkg-dev) unpacks the
# source and applies Debian's patches.
set -euo pipefail

dir=${1:?usage: $0 DIR}
release=trixie
# VERSION is written last: a header without it (a failed run, or Debian 12's
# copied there by an older build) is fetched anew.
[ -f "$dir/httplib.h" ] && [ -f "$dir/VERSION" ] && exit 0
mkdir -p "$dir"
dir=$(realpath "$dir")
apt=$dir/apt

# The URIs of this machine's Debian entries, as "URI SUITE" lines, from the
# deb822 files and the one-line format alike.
system_entries() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/) {
          n = split(uris, u, " "); m = split(suites, s, " ")
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j]
        }
        types = uris = suites = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
      /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      END { flush() }' "$f"
  done
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -n 's/^deb[ \t]\+\(\[[^]]*\][ \t]\+\)\?\([^ \t]\+\)[ \t]\+\([^ \t]\+\).*/\2 \3/p'
}

# Debian 12's suites on this machine's mirrors become Debian 13's.
write_sources() {
  local codename uri suite target seen=""
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  while read -r uri suite; do
    case $suite in
      "$codename") target=$release ;;
      "$codename-security" | "$codename/updates") target=$release-security ;;
      *) continue ;;
    esac
    case " $seen " in *" $uri|$target "*) continue ;; esac
    seen="$seen $uri|$target"
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n\n' \
      "$uri" "$target" /usr/share/keyrings/debian-archive-keyring.gpg
  done < <(system_entries)
}

rm -rf "$apt"
mkdir -p "$apt/etc/sources.list.d" "$apt/etc/preferences.d" "$apt/lists/partial" \
  "$apt/cache/archives/partial" "$apt/src"
write_sources >"$apt/etc/sources.list.d/$release.sources"
if [ ! -s "$apt/etc/sources.list.d/$release.sources" ]; then
  echo "no Debian entries in /etc/apt to derive Debian 13's deb-src entries from" >&2
  exit 1
fi
: >"$apt/etc/sources.list"
opts=(
  -o "Dir::Etc::SourceList=$apt/etc/sources.list"
  -o "Dir::Etc::SourceParts=$apt/etc/sources.list.d"
  -o "Dir::Etc::PreferencesParts=$apt/etc/preferences.d"
  -o "Dir::Etc::Preferences=/dev/null"
  -o "Dir::State::Lists=$apt/lists"
  -o "Dir::Cache=$apt/cache"
  -o "Debug::NoLocking=1"
)
# As root apt would hand the downloads to its _apt user, who may not write
# here.
[ "$(id -u)" = 0 ] && opts+=(-o "APT::Sandbox::User=root")
echo "== fetching cpp-httplib's source from Debian 13"
apt-get "${opts[@]}" update -qq >"$apt/update.log" 2>&1 || {
  cat "$apt/update.log" >&2
  echo "apt-get update for Debian 13's deb-src entries failed" >&2
  exit 1
}
(cd "$apt/src" && apt-get "${opts[@]}" source -qq cpp-httplib >"$apt/source.log" 2>&1) || {
  cat "$apt/source.log" >&2
  echo "apt-get source cpp-httplib (Debian 13) failed" >&2
  exit 1
}
src=$(find "$apt/src" -mindepth 1 -maxdepth 1 -type d -name 'cpp-httplib-*' | head -n1)
version=$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$src/httplib.h")
# The server is written against this version's interface.
case $version in
  0.18.*) ;;
  *) echo "Debian 13's cpp-httplib is $version, not 0.18" >&2; exit 1 ;;
esac
cp "$src/httplib.h" "$dir/httplib.h"
head -n1 "$src/debian/changelog" >"$dir/VERSION.tmp"
mv "$dir/VERSION.tmp" "$dir/VERSION"
rm -rf "$apt"
echo "== cpp-httplib $(cat "$dir/VERSION")"
