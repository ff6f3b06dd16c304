#!/usr/bin/env bash
# Drives the real window on a virtual X display, the way a user's mouse would: moves it by its
# title strip, resizes it from its edges and corners, maximises and restores it (button and
# double click on the title), and records the window's geometry and a screenshot after each step.
# Usage: scripts/window_check.sh [OUTPUT_DIR] [none|openbox] [none|xcompmgr]
# (default: build/window-check, openbox, xcompmgr). Needs a built build/quillmark.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build/window-check}
wm=${2:-openbox}
comp=${3:-xcompmgr}
bin=$here/build/src/ui/quillmark
[ -x "$bin" ] || bin=$here/build/quillmark
mkdir -p "$out"
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# A grey desktop, so the shadow and the border show against something.
xsetroot -solid '#D8DCE2' 2>/dev/null || true
if [ "$wm" = openbox ]; then openbox >/dev/null 2>&1 & pids+=($!); sleep 1; fi
if [ "$comp" = xcompmgr ]; then xcompmgr >/dev/null 2>&1 & pids+=($!); sleep 0.5; fi
data=$(mktemp -d)
QT_QPA_PLATFORM=xcb "$bin" --data-dir "$data" >/dev/null 2>&1 &
pids+=($!)
win=""
for _ in $(seq 100); do
  win=$(xdotool search --name '^Quillmark 7' 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "window_check: the window did not appear" >&2; exit 1; }
sleep 1
tag="$wm-$comp"
step() {  # name: prints the geometry and saves a screenshot
  sleep 0.6
  local g
  g=$(xdotool getwindowgeometry "$win" | awk '/Position/{p=$2} /Geometry/{s=$2} END{print p" "s}')
  echo "$tag $1: $g"
  import -window root "$out/$tag-$1.png"
}
geom() { xdotool getwindowgeometry "$win" | awk '/Position/{split($2,a,",");print a[1], a[2]} /Geometry/{split($2,b,"x");print b[1], b[2]}' | xargs; }
drag() {  # x1 y1 x2 y2 (screen coordinates), in small steps as a hand would
  xdotool mousemove "$1" "$2" sleep 0.2 mousedown 1 sleep 0.2
  for i in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $(($1 + ($3 - $1) * i / 8)) $(($2 + ($4 - $2) * i / 8)) sleep 0.05
  done
  xdotool sleep 0.2 mouseup 1
}
step start
read -r x y w h <<<"$(geom)"
drag $((x + 300)) $((y + 12)) $((x + 260)) $((y + 60)); step moved
read -r x y w h <<<"$(geom)"
drag $((x + 1)) $((y + h / 2)) $((x - 60)) $((y + h / 2)); step left-edge
read -r x y w h <<<"$(geom)"
drag $((x + w - 2)) $((y + h / 2)) $((x + w + 40)) $((y + h / 2)); step right-edge
read -r x y w h <<<"$(geom)"
drag $((x + w / 2)) $((y + 1)) $((x + w / 2)) $((y - 20)); step top-edge
read -r x y w h <<<"$(geom)"
drag $((x + w / 2)) $((y + h - 2)) $((x + w / 2)) $((y + h + 50)); step bottom-edge
read -r x y w h <<<"$(geom)"
drag $((x + w - 2)) $((y + h - 2)) $((x + w + 30)) $((y + h + 30)); step corner
read -r x y w h <<<"$(geom)"
# The maximise button is the second from the right in the title strip.
xdotool mousemove $((x + w - 6 - 24 - 4 - 12)) $((y + 15)) click 1; step maximised
read -r x y w h <<<"$(geom)"
xdotool mousemove $((x + w - 6 - 24 - 4 - 12)) $((y + 15)) click 1; step restored
read -r x y w h <<<"$(geom)"
xdotool mousemove $((x + 300)) $((y + 12)) click --repeat 2 --delay 80 1; step title-double-click
read -r x y w h <<<"$(geom)"
xdotool mousemove $((x + 300)) $((y + 12)) click --repeat 2 --delay 80 1; step title-double-click-again
rm -rf "$data"
