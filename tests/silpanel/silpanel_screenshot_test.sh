#!/usr/bin/env bash
# A real X server of the test's own (Xvfb, on the first free display) with a
# tray host (trayer) for the screen test, which writes the pictures into
# <folder>. Both are stopped by their PIDs when the test ends.
# Usage: silpanel_screenshot_test.sh <silpanel_screen_test> <folder>
set -euo pipefail
test_program=$1
folder=$2
mkdir -p "$folder"
rm -f "$folder"/*.png
work=$(mktemp -d "${TMPDIR:-/tmp}/silpanel-x.XXXXXX")
pids=()
stop() {
  local status=$?
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
  return $status
}
trap stop EXIT
# -displayfd writes the display number Xvfb took once it is ready.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x860x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
echo "X server on $DISPLAY"
trayer --edge top --align right --widthtype request --height 28 --SetDockType true --SetPartialStrut true \
  --transparent false --tint 0x303030 >"$work/trayer.log" 2>&1 &
pids+=($!)
# The tray host owns its selection once it runs.
for _ in $(seq 1 50); do
  xdotool search --class trayer >/dev/null 2>&1 && break
  sleep 0.1
done
QT_QPA_PLATFORM=xcb SILPANEL_SCREENSHOT_DIR="$folder" env -u SystemRoot "$test_program"
ls -l "$folder"
