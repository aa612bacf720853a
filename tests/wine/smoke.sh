#!/usr/bin/env bash
# Smoke test of the Windows executable under Wine, in a Wine virtual desktop
# (which has a taskbar with a notification area) on a private Xvfb screen.
#
#   tests/wine/smoke.sh build-win/quillmark.exe
#
# The exe runs from folders with Chinese names and spaces, so paths and the
# command line go through the wide-character API. Which port an instance took
# is read from the browser it opens: Wine's browser launcher is pointed at a
# script that records each URL, which also tells our instance apart from any
# other server on the port range. Screenshots are kept in tests/out/wine/.
# The prefix maps Windows' UI fonts to a CJK font, so that the Chinese of
# the message boxes and the tray menu can be read in them. A last run sets
# the screen to 144 DPI (150 % scaling), for which the exe's manifest has it
# draw itself.
#
# Needs the packages of `scripts/install-deps.sh wine`. Every wait is bounded.
set -uo pipefail

exe=${1:?usage: $0 path/to/quillmark.exe}
exe=$(realpath "$exe")
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/tests/out/wine
first_port=31234 last_port=31283

for tool in wine wineboot winepath wineserver Xvfb xdotool import convert curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh wine)" >&2; exit 1; }
done
[ -f "$exe" ] || { echo "no such file: $exe" >&2; exit 1; }

work=$(mktemp -d /tmp/qm-wine.XXXXXX)
mkdir -p "$out"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 # Wine takes the Unix side's file names and arguments as UTF-8
export WINEPREFIX=$work/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko install dialogs
xvfb_pid=
answered= answered_ms=
dpi=96

cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1
  timeout 30 wineserver -w >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok - $name"
  else
    failed=$((failed + 1))
    echo "FAIL - $name"
  fi
}

# wait_for SECONDS COMMAND...: polls every 0.25 s until COMMAND succeeds.
wait_for() {
  local tries=$(($1 * 4))
  shift
  while ((tries-- > 0)); do
    "$@" && return 0
    sleep 0.25
  done
  return 1
}

start_screen() {
  # -displayfd picks a free display, so parallel runs do not collide.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  wait_for 20 test -s "$work/display" || return 1
  export DISPLAY=:$(cat "$work/display")
}

make_prefix() {
  timeout 300 wineboot -i >/dev/null 2>&1 || return 1
  cat >"$work/browser.sh" <<EOF
#!/bin/sh
echo "\$1" >>"$work/browser.log"
EOF
  chmod +x "$work/browser.sh"
  : >"$work/browser.log"
  # Message boxes and menus use Tahoma, whose CJK fallbacks are Windows fonts
  # that Wine lacks: Debian's WenQuanYi Micro Hei, with Latin and Chinese
  # letters, stands in for it.
  cat >"$work/prefix.reg" <<EOF
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\WineBrowser]
"Browsers"="$work/browser.sh"

[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]
"Tahoma"="WenQuanYi Micro Hei"
"MS Shell Dlg"="WenQuanYi Micro Hei"
"MS Shell Dlg 2"="WenQuanYi Micro Hei"
EOF
  regedit "$work/prefix.reg"
}

# regedit FILE.reg: imports registry settings.
regedit() { timeout 60 wine regedit /S "$(winepath -w "$1")" >/dev/null 2>&1; }

# set_dpi DPI: the screen's DPI (96 is 100 %) for the programs started next;
# Wine reads it when it starts, so the running one is stopped first.
set_dpi() {
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"LogPixels"=dword:%08x\n' "$1" \
    >"$work/dpi.reg"
  regedit "$work/dpi.reg" || return 1
  timeout 30 wineserver -k >/dev/null 2>&1
  timeout 30 wineserver -w >/dev/null 2>&1
  dpi=$1
}
# at_dpi PIXELS: PIXELS at 96 DPI, at the current DPI.
at_dpi() { echo $(($1 * dpi / 96)); }

# launch EXE ARGS...: starts the exe in the virtual desktop, from a folder of
# its own, so that a todo.db made in the current folder would show.
launch() {
  local win
  win=$(winepath -w "$1") || return 1
  shift
  (cd "$work" && exec timeout 600 wine explorer /desktop=qm,1024x768 "$win" "$@" >>"$work/wine.log" 2>&1) &
}

# launch_timed EXE: launch, and note when a port that was free starts
# answering, in `answered` and `answered_ms`. The first start in a new prefix
# includes Wine's own start-up.
launch_timed() {
  local free t0
  free=$(free_ports)
  t0=$(date +%s%N)
  answered=
  launch "$1"
  wait_for 60 first_answer "$free" && answered_ms=$((($(date +%s%N) - t0) / 1000000))
}

# Only our instance's port counts: another server may have started meanwhile.
report_start() {
  if [ -n "$answered" ] && [ "$answered" = "$1" ]; then
    echo "# port $1 answered ${answered_ms} ms after launch"
  else
    echo "# start-up time not measured (port ${answered:-none} answered first, not $1)"
  fi
}

browser_lines() { wc -l <"$work/browser.log"; }
more_lines_than() { [ "$(browser_lines)" -gt "$1" ]; }

# The port in the newest URL the browser was given, once there are more than
# $1 of them.
port_after() {
  local seen=$1
  wait_for 60 more_lines_than "$seen" || return 1
  tail -n 1 "$work/browser.log" | sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/*$|\1|p'
}

api() { curl -s -m 5 "http://127.0.0.1:$1$2"; }
answers() { curl -s -m 2 -o /dev/null "http://127.0.0.1:$1/api/lists"; }
closed() { ! answers "$1"; }
# For the start-up time: the ports of the range that nobody serves yet, and
# the first of them that answers.
free_ports() {
  local p
  for ((p = first_port; p <= last_port; p++)); do closed "$p" && echo "$p"; done
}
first_answer() {
  local p
  for p in $1; do answers "$p" && { answered=$p; return 0; }; done
  return 1
}
in_range() { [ -n "$1" ] && [ "$1" -ge $first_port ] && [ "$1" -le $last_port ]; }
contains() { grep -qF -- "$2" <<<"$1"; }
file_contains() { [ -f "$1" ] && grep -qF -- "$2" "$1"; }
count_of() { grep -oF -- "$2" <<<"$1" | wc -l; }

# The notification area is at the right end of the taskbar, at the bottom of
# the desktop (20 rows at 96 DPI, more at higher ones). Our icon is the only
# thing drawn in its blue there.
tray_top=708
shot() { import -window root "$out/$1.png"; }
tray_area() { convert "$out/$1.png" -crop 512x60+512+$tray_top +repage txt:- | grep -F '(59,130,246'; }
blue_pixels() { tray_area "$1" | wc -l; }
# Rows of opaque blue in the notification area: the drawn icon's height,
# less its soft edge.
icon_rows() { tray_area "$1" | sed 's/^[0-9]*,\([0-9]*\):.*/\1/' | sort -u | wc -l; }
# "x y" of each icon's centre: blue pixels grouped by column gaps.
icon_centres() {
  tray_area "$1" | sed 's/^\([0-9]*\),\([0-9]*\):.*/\1 \2/' | sort -n | awk -v top=$tray_top '
    function flush() { if (n) printf "%d %d\n", 512 + (lo + hi) / 2, top + ys / n }
    { if (n && $1 > hi + 3) { flush(); n = 0; ys = 0 }
      if (!n) lo = $1; hi = $1; ys += $2; n++ }
    END { flush() }'
}

# "x y width height" of each visible window of the exe, tallest first.
# (xdotool's own geometry is off for windows inside Wine's desktop window;
# xwininfo's absolute position is right.)
exe_windows() {
  local id
  for id in $(xdotool search --onlyvisible --class 'quillmark.exe' 2>/dev/null); do
    xwininfo -id "$id" | awk '
      /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
      /Width:/ { w = $NF } /Height:/ { h = $NF }
      END { print x, y, w, h }'
  done | sort -k4,4nr
}
# The open tray menu: the exe's window that is taller than a tooltip.
menu_geometry() {
  exe_windows | awk -v min="$(at_dpi 30)" '$4 > min { print; found = 1; exit } END { exit !found }'
}

# tip_beside_menu MENU: the hovered entry's tooltip (the exe's other visible
# window) is level with an entry of the menu, on either side of it, not over
# it and no further off than a few pixels of gap.
tip_beside_menu() {
  local mx my mw mh tx ty tw th near
  read -r mx my mw mh <<<"$1"
  read -r tx ty tw th < <(exe_windows | grep -vxF "$1" | head -n 1)
  [ -n "$th" ] || return 1
  tip_seen="# menu ${mw}x$mh at $mx,$my; tooltip ${tw}x$th at $tx,$ty"
  near=$(at_dpi 10)
  [ "$ty" -ge "$my" ] && [ "$ty" -lt $((my + mh)) ] || return 1
  local left=$((mx - tx - tw)) right=$((tx - mx - mw))
  { [ "$left" -ge 0 ] && [ "$left" -le "$near" ]; } || { [ "$right" -ge 0 ] && [ "$right" -le "$near" ]; }
}

# pick X Y BUTTON first|last [SHOT]: opens the menu of the icon at X Y with
# the mouse button and clicks its first entry ("打开页面") or its last
# ("退出"); the menu's geometry is left in `menu`. With SHOT, a screenshot of
# the hovered entry and its tooltip first, and a check of where that is.
# The mouse, not the keyboard: without a window manager X sends keys to the
# window under the pointer, which is the taskbar rather than the menu.
menu=
pick() {
  local mx my mw mh
  menu=
  xdotool mousemove "$1" "$2" click "$3" || return 1
  wait_for 5 menu_geometry >/dev/null || return 1
  menu=$(menu_geometry)
  read -r mx my mw mh <<<"$menu"
  local y=$((my + $(at_dpi 12)))
  [ "$4" = last ] && y=$((my + mh - $(at_dpi 12)))
  xdotool mousemove $((mx + mw / 2)) "$y" && sleep 0.3 || return 1
  if [ -n "${5:-}" ]; then
    tip_seen="# no tooltip"
    check "the hovered entry's tooltip shows beside the menu ($5.png)" wait_for 3 tip_beside_menu "$menu"
    echo "$tip_seen"
    shot "$5"
  fi
  xdotool click 1
}

# quit_instance [SHOT]: "退出" from the first icon's menu; SHOT as for pick.
quit_instance() {
  local centre
  shot quit
  centre=$(icon_centres quit | head -n 1)
  [ -n "$centre" ] || return 1
  # shellcheck disable=SC2086
  pick $centre 3 last "$@"
}

icon_shown() { shot icon && [ "$(blue_pixels icon)" -ge 50 ]; }
icons_gone() { shot after-quit && [ "$(blue_pixels after-quit)" = 0 ]; }
other_port() { in_range "$1" && [ "$1" != "$2" ]; }
same_port() { [ -n "$1" ] && [ "$1" = "$2" ]; }
either_closed() { closed "$1" || closed "$2"; }
both_closed() { closed "$1" && closed "$2"; }
message_box() { xdotool search --onlyvisible --name '^Quillmark$' >/dev/null; }

main() {
  echo "# $(wine --version 2>/dev/null)"
  start_screen || { echo "Xvfb did not start" >&2; exit 1; }
  make_prefix || { echo "could not prepare the Wine prefix" >&2; exit 1; }

  # --- first start: sample list, todo.db beside the exe, browser, tray ---
  local app="$work/待办 数据" port lists
  mkdir -p "$app" && cp "$exe" "$app/quillmark.exe"
  launch_timed "$app/quillmark.exe"
  port=$(port_after 0)
  report_start "$port"
  check "opens the browser on a port of the range (got '$port')" in_range "$port"
  wait_for 30 answers "$port"
  lists=$(api "$port" /api/lists)
  check "the API lists the sample list" contains "$lists" '"name":"示例列表"'
  check "the page is served" contains "$(api "$port" /)" '<html'
  check "todo.db is beside the exe, in a folder with Chinese characters" test -f "$app/todo.db"
  check "no todo.db in the current folder" test ! -e "$work/todo.db"
  check "the tray icon shows in the notification area" wait_for 15 icon_shown

  # --- "打开页面" from the tray menu, opened with either button ---
  local centre seen button snap menu96 rows96
  centre=$(icon_centres icon | head -n 1)
  rows96=$(icon_rows icon)
  for button in 1 3; do
    seen=$(browser_lines)
    snap=
    [ "$button" = 3 ] && snap=menu
    # shellcheck disable=SC2086
    pick $centre $button first $snap
    [ "$button" = 3 ] && menu96=$menu
    check "\"打开页面\" (mouse button $button) opens the page again" \
      same_port "$(port_after "$seen")" "$port"
  done

  # --- a second instance takes the next free port, on the same todo.db ---
  local port2
  seen=$(browser_lines)
  launch_timed "$app/quillmark.exe"
  port2=$(port_after "$seen")
  report_start "$port2"
  check "a second instance serves on another port (got '$port2')" other_port "$port2" "$port"
  wait_for 30 answers "$port2"
  curl -s -m 5 -o /dev/null -X POST -H 'Content-Type: application/json' \
    -d '{"name":"共享检查","order":2}' "http://127.0.0.1:$port/api/lists"
  lists=$(api "$port2" /api/lists)
  check "the second instance reads what the first wrote" contains "$lists" '"name":"共享检查"'
  check "the sample list was written once" test "$(count_of "$lists" '"name":"示例列表"')" = 1

  # --- "退出" ends each instance, removes its icon, closes the database ---
  quit_instance && wait_for 20 either_closed "$port" "$port2"
  quit_instance && wait_for 20 both_closed "$port" "$port2"
  check "\"退出\" stops both servers" both_closed "$port" "$port2"
  check "\"退出\" removes the tray icons" wait_for 10 icons_gone
  check "the database was closed cleanly (no WAL file left)" test ! -e "$app/todo.db-wal"

  # --- import: the counts in an information box, then the file's data ---
  local imp="$work/导入 测试" port3
  mkdir -p "$imp" && cp "$exe" "$imp/quillmark.exe"
  cp "$root/tests/wine/import.json" "$imp/数据 文件.json"
  seen=$(browser_lines)
  launch "$imp/quillmark.exe" -import "$(winepath -w "$imp/数据 文件.json")"
  check "the import shows a message box captioned Quillmark" wait_for 30 message_box
  shot import-box
  check "nothing is served while the box is open" test "$(browser_lines)" = "$seen"
  xdotool key Return
  port3=$(port_after "$seen")
  wait_for 30 answers "$port3"
  lists=$(api "$port3" /api/lists)
  check "after the box, the imported list is served" contains "$lists" '"name":"导入清单"'
  check "and no sample list is added" test -n "$lists" -a "$(count_of "$lists" '示例列表')" = 0
  check "the import kept the data it replaced in backups" compgen -G "$imp/backups/todo-*-before-import.db"

  # --- export, while that instance runs: the file, its counts in a box ---
  local exported="$imp/导出 数据.json"
  seen=$(browser_lines)
  launch "$imp/quillmark.exe" -export "$(winepath -w "$exported")"
  check "the export shows a message box captioned Quillmark" wait_for 30 message_box
  shot export-box
  xdotool key Return
  check "the export wrote the file, in the import's format" wait_for 10 file_contains "$exported" '"name":"导入清单"'
  check "the export started no server" test "$(browser_lines)" = "$seen"
  quit_instance && wait_for 20 closed "$port3"

  # --- at 144 DPI: served, icon and menu drawn larger, "退出" ends it ---
  check "the screen is set to 144 DPI" set_dpi 144
  local high="$work/高 DPI" port4 rows
  mkdir -p "$high" && cp "$exe" "$high/quillmark.exe"
  seen=$(browser_lines)
  launch "$high/quillmark.exe"
  port4=$(port_after "$seen")
  check "at 144 DPI the exe serves (port '$port4')" wait_for 30 answers "$port4"
  check "at 144 DPI the tray icon shows" wait_for 15 icon_shown
  rows=$(icon_rows icon)
  check "at 144 DPI the tray icon is drawn larger ($rows96 rows of blue at 96 DPI, $rows now)" \
    test $((rows * 4)) -ge $((rows96 * 5))
  quit_instance menu-144dpi && wait_for 20 closed "$port4"
  local high96=${menu96##* } high144=${menu##* }
  check "at 144 DPI the menu is drawn larger (${high96:-no} rows at 96 DPI, ${high144:-no} now)" \
    test $((${high144:-0} * 4)) -ge $((${high96:-1} * 5))
  check "at 144 DPI \"退出\" stops the server" closed "$port4"
  check "at 144 DPI \"退出\" removes the tray icon" wait_for 10 icons_gone

  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}

main
