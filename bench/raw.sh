#!/usr/bin/env bash
# Camera raw to JPEG at 2048 pixels on the long side: quillmark-cli developing the sensor data
# (--raw-develop) and through the embedded preview, side by side with the library's own converter
# (dcraw_emu, same development options) piped through a resize and cjpeg. Prints wall times.
#
#   bench/raw.sh [build-dir]     (QM_BENCH_REPS=3 runs each, the best is kept)
# Inputs: ../shared/corpus/raw/tinydng/colorchart.dng when present (it has no preview, so the
# preview path develops it too) and a generated 4000x3000 mosaic DNG with a 2048x1536 preview.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
cli=$build/src/cli/quillmark-cli
reps=${QM_BENCH_REPS:-3}
[ -x "$cli" ] || { echo "build quillmark-cli first"; exit 1; }
for t in dcraw_emu cjpeg convert python3; do
  command -v "$t" >/dev/null || { echo "missing $t (libraw-bin, libjpeg-turbo-progs, imagemagick)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
inputs=()
chart=$here/../shared/corpus/raw/tinydng/colorchart.dng
[ -f "$chart" ] && { cp "$chart" "$work/colorchart.dng"; inputs+=("$work/colorchart.dng"); }
echo "generating a 4000x3000 mosaic DNG with a 2048x1536 preview..."
convert -size 2048x1536 gradient:orange-navy -quality 90 "$work/prev.jpg"
(cd "$work" && python3 "$here/tests/data/raw/own/make_mosaic.py" 1 4000 3000 prev.jpg 2048 1536 mosaic4000.dng)
inputs+=("$work/mosaic4000.dng")

# Best wall time in seconds of REPS runs of the command.
best() {
  local b=""
  for _ in $(seq "$reps"); do
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "FAILED: $*" >&2; return 1; }
    e=$(date +%s.%N)
    b=$(echo "$s $e ${b:-999999}" | awk '{d=$2-$1; print (d<$3)?d:$3}')
  done
  printf '%.3f' "$b"
}
lib_convert() {
  dcraw_emu -w -o 1 -q 3 -W -Z - "$1" | convert ppm:- -resize 2048x2048 ppm:- |
    cjpeg -quality 80 >"$work/lib.jpg"
}

printf '%-18s %12s %12s %16s\n' file developed preview "dcraw_emu+cjpeg"
for f in "${inputs[@]}"; do
  dev=$(best "$cli" -q -o "$work/dev" --format jpeg --size 2048x2048 --mode fit --raw-develop "$f")
  pre=$(best "$cli" -q -o "$work/pre" --format jpeg --size 2048x2048 --mode fit "$f")
  lib=$(best lib_convert "$f")
  printf '%-18s %11ss %11ss %15ss\n' "$(basename "$f")" "$dev" "$pre" "$lib"
done
