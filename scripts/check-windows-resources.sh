#!/usr/bin/env bash
# Reads the resources back out of a built quillmark.exe and checks them:
#   scripts/check-windows-resources.sh EXE TRAY_ICO VERSION
# - the application icon: one icon group with 16, 24, 32, 48 and 256 px
#   images, whose 32 px image is byte for byte the tray's run-time icon
#   (TRAY_ICO, written by the same drawing code as the tray uses);
# - the version block: product name "Quillmark" and VERSION, in the strings
#   and in the fixed numbers;
# - the manifest: asInvoker, per-monitor-v2 DPI awareness with its per-monitor
#   fallback, Common Controls 6, Windows 10/11, long paths.
# icoutils' wrestool and icotool read the exe, independently of our code.
set -uo pipefail

exe=${1:?usage: $0 EXE TRAY_ICO VERSION}
tray=${2:?usage: $0 EXE TRAY_ICO VERSION}
version=${3:?usage: $0 EXE TRAY_ICO VERSION}
for tool in wrestool icotool od cmp iconv; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh windows)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "resource check: $*" >&2; failed=1; }

u8() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

# --- icon --------------------------------------------------------------------
groups=$(wrestool -l --type=group_icon "$exe" | wc -l)
[ "$groups" = 1 ] || fail "expected one icon group, found $groups"
wrestool -x --type=group_icon "$exe" >"$tmp/app.ico" 2>/dev/null
sizes=$(icotool -l "$tmp/app.ico" 2>/dev/null |
  sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\) --bit-depth=32.*/\1x\2/p' | sort -n | tr '\n' ' ')
[ "$sizes" = "16x16 24x24 32x32 48x48 256x256 " ] ||
  fail "icon sizes at 32 bits are '${sizes}', expected 16, 24, 32, 48 and 256"

# The 32 px image's bytes (bitmap header, pixels, mask) from the exe's icon,
# against the same part of the tray's single-image ICO file.
count=$(u16 "$tmp/app.ico" 4)
found=
for ((i = 0; i < ${count:-0}; i++)); do
  entry=$((6 + 16 * i))
  [ "$(u8 "$tmp/app.ico" "$entry")" = 32 ] || continue
  size=$(u32 "$tmp/app.ico" $((entry + 8)))
  offset=$(u32 "$tmp/app.ico" $((entry + 12)))
  tail -c +$((offset + 1)) "$tmp/app.ico" | head -c "$size" >"$tmp/exe32.bin"
  found=1
done
tail -c +23 "$tray" >"$tmp/tray32.bin"
if [ -z "$found" ]; then
  fail "no 32 px image in the icon group"
elif [ "$(stat -c %s "$tmp/tray32.bin")" != 4264 ]; then
  fail "$tray is not the tray's 32 px icon"
elif ! cmp -s "$tmp/exe32.bin" "$tmp/tray32.bin"; then
  fail "the exe's 32 px icon differs from the tray's drawing ($(cmp "$tmp/exe32.bin" "$tmp/tray32.bin" 2>&1))"
fi

# --- version -----------------------------------------------------------------
wrestool -x --raw --type=version "$exe" >"$tmp/version.bin" 2>/dev/null
[ -s "$tmp/version.bin" ] || fail "no version resource"
# The strings are UTF-16, each ended by a zero: a key comes out at the end
# of a line (after the bytes of its entry's header), its value on the next
# line that is not empty (zeros pad it to a 4-byte boundary).
iconv -c -f UTF-16LE -t UTF-8 "$tmp/version.bin" 2>/dev/null | tr '\0' '\n' >"$tmp/version.txt"
value_of() {
  awk -v key="$1" 'found && $0 != "" { print; exit }
    $0 ~ ("(^|[^A-Za-z])" key "$") { found = 1 }' "$tmp/version.txt"
}
for key in ProductName FileDescription ProductVersion FileVersion LegalCopyright; do
  [ -n "$(value_of "$key")" ] || fail "version block lacks $key"
done
[ "$(value_of ProductName)" = Quillmark ] || fail "ProductName is '$(value_of ProductName)'"
[ "$(value_of ProductVersion)" = "$version" ] || fail "ProductVersion is '$(value_of ProductVersion)', not $version"
[ "$(value_of FileVersion)" = "$version" ] || fail "FileVersion is '$(value_of FileVersion)', not $version"
grep -q '^Copyright' <<<"$(value_of LegalCopyright)" || fail "LegalCopyright is '$(value_of LegalCopyright)'"
# VS_FIXEDFILEINFO: its signature, then the file version as two 32-bit numbers.
sig=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$tmp/version.bin" | head -n1 | cut -d: -f1)
if [ -z "$sig" ]; then
  fail "no fixed file info in the version block"
else
  IFS=. read -r major minor patch <<<"$version"
  ms=$(u32 "$tmp/version.bin" $((sig + 8)))
  ls=$(u32 "$tmp/version.bin" $((sig + 12)))
  [ "$ms" = $((major * 65536 + minor)) ] && [ "$ls" = $((patch * 65536)) ] ||
    fail "fixed file version is $((ms >> 16)).$((ms & 65535)).$((ls >> 16)).$((ls & 65535)), not $version.0"
fi

# --- manifest ----------------------------------------------------------------
wrestool -x --raw --type=24 --name=1 "$exe" >"$tmp/manifest.xml" 2>/dev/null
[ -s "$tmp/manifest.xml" ] || fail "no manifest with id 1"
while IFS= read -r pattern; do
  grep -qE "$pattern" "$tmp/manifest.xml" || fail "manifest lacks $pattern"
done <<'PATTERNS'
<requestedExecutionLevel level="asInvoker"
<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, *PerMonitor</dpiAwareness>
<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>
name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
publicKeyToken="6595b64144ccf1df"
<supportedOS Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}"/>
<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>
PATTERNS
manifests=$(wrestool -l --type=24 "$exe" | wc -l)
[ "$manifests" = 1 ] || fail "expected one manifest, found $manifests"

if [ "$failed" = 0 ]; then
  echo "resources: icon ${sizes% }, version $version, manifest checked"
fi
exit $failed
