#!/usr/bin/env bash
# Side-by-side timing of the modern formats against libvips (which uses the same libraries) and
# ImageMagick, in one invocation: phone-size HEIC -> JPEG, JPEG -> WebP q80, JPEG -> AVIF q60.
# Prints wall time, CPU time, peak memory and the total output size per tool, per batch (files in
# parallel, T at a time) and per file (one file, one thread).
#
#   bench/modern.sh [build-dir]     (QM_BENCH_COUNT=24 photos, 12 HEIC; QM_BENCH_THREADS=cores)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
cli=$build/src/cli/quillmark-cli
count=${QM_BENCH_COUNT:-24}
threads=${QM_BENCH_THREADS:-$(nproc)}

need=()
for p in libvips-tools time imagemagick libheif-examples; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y -qq "${need[@]}" >/dev/null || { $sudo apt-get update -qq; $sudo apt-get install -y -qq "${need[@]}" >/dev/null; }
fi
[ -x "$cli" ] || { echo "build quillmark-cli first (scripts/run.sh or cmake --build build)"; exit 1; }

work=${QM_BENCH_DIR:-$(mktemp -d)}
mkdir -p "$work"
export MAGICK_THREAD_LIMIT=$threads OMP_NUM_THREADS=$threads VIPS_CONCURRENCY=1

# ---- inputs, generated deterministically: phone-size photos (4032 x 3024) ----
photos=$work/photos; heic=$work/heic
if [ ! -f "$photos/.done-$count" ]; then
  rm -rf "$photos" "$heic"; mkdir -p "$photos" "$heic"
  convert -seed 11 -size 1008x756 plasma:tomato-steelblue -blur 0x1 -resize 4032x3024! "$work/base.miff"
  for i in $(seq 1 "$count"); do
    convert "$work/base.miff" -modulate 100,$((80 + i)),$((90 + i * 3)) -roll +$((i * 97))+$((i * 53)) \
      -quality 90 "$photos/p$(printf %02d "$i").jpg"
  done
  for i in $(seq 1 "$(( (count + 1) / 2 ))"); do
    heif-enc -q 50 -o "$heic/h$(printf %02d "$i").heic" "$photos/p$(printf %02d "$i").jpg" >/dev/null
  done
  touch "$photos/.done-$count"
fi

# Runs a command, prints "wall cpu peakKB", or "failed".
measure() {
  local f; f=$(mktemp)
  if /usr/bin/time -o "$f" -f '%e %U %S %M' "$@" >/dev/null 2>&1; then
    awk '{printf "%.2f %.2f %d", $1, $2 + $3, $4}' "$f"
  else
    echo failed
  fi
  rm -f "$f"
}

# each_file P CMD...: runs CMD IN OUTDIR for every file of $SRC, P at a time.
each_file() {
  local p=$1; shift
  find "$SRC" -maxdepth 1 -type f \( -name '*.jpg' -o -name '*.heic' \) -print0 | sort -z |
    xargs -0 -P "$p" -I{} "$@" {} "$OUT"
}

run_job() {  # name; the tools are functions job_<tool> taking P (processes or jobs)
  local job=$1 p=$2
  printf '\n== %s (%s at a time)\n' "$job" "$p"
  printf '%-12s %8s %8s %9s %11s %8s\n' tool wall_s cpu_s peak_MB out_MB "ours/it"
  local ours=""
  for tool in quillmark libvips imagemagick; do
    OUT=$work/out-$job-$tool; rm -rf "$OUT"; mkdir -p "$OUT"
    local m; m=$(measure bash -c "$(declare -f job_$tool each_file); SRC='$SRC' OUT='$OUT' cli='$cli' P=$p job_$tool")
    if [ "$m" = failed ]; then printf '%-12s %8s\n' "$tool" failed; continue; fi
    read -r wall cpu peak <<<"$m"
    local size; size=$(du -sb "$OUT" | awk '{printf "%.1f", $1 / 1048576}')
    if [ "$tool" = quillmark ]; then ours=$wall; ratio=1.00; else ratio=$(awk -v a="$ours" -v b="$wall" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 0)}'); fi
    printf '%-12s %8s %8s %9.1f %11s %8s\n' "$tool" "$wall" "$cpu" "$(awk -v k="$peak" 'BEGIN{print k/1024}')" "$size" "$ratio"
  done
}

one_and_all() {  # runs a job on the first file alone with one thread, then on all files
  local name=$1 all=$SRC
  SRC=$work/one-$name; rm -rf "$SRC"; mkdir -p "$SRC"; cp "$(find "$all" -maxdepth 1 -type f \( -name '*.jpg' -o -name '*.heic' \) | sort | head -1)" "$SRC/"
  run_job "$name, one file" 1
  SRC=$all
  run_job "$name, batch" "$threads"
}

SRC=$heic
job_quillmark() { "$cli" -q -j "$P" -o "$OUT" --format jpeg --quality 90 "$SRC"; }
job_libvips() { each_file "$P" sh -c 'b=$(basename "$1"); vips copy "$1" "$2/${b%.*}.jpg[Q=90]"' _; }
job_imagemagick() { each_file "$P" sh -c 'b=$(basename "$1"); convert "$1" -quality 90 "$2/${b%.*}.jpg"' _; }
one_and_all heic-to-jpeg

SRC=$photos
job_quillmark() { "$cli" -q -j "$P" -o "$OUT" --format webp --quality 80 "$SRC"; }
job_libvips() { each_file "$P" sh -c 'b=$(basename "$1"); vips copy "$1" "$2/${b%.*}.webp[Q=80]"' _; }
job_imagemagick() { each_file "$P" sh -c 'b=$(basename "$1"); convert "$1" -quality 80 "$2/${b%.*}.webp"' _; }
one_and_all jpeg-to-webp

job_quillmark() { "$cli" -q -j "$P" -o "$OUT" --format avif --quality 60 --speed 6 "$SRC"; }
job_libvips() { each_file "$P" sh -c 'b=$(basename "$1"); vips copy "$1" "$2/${b%.*}.avif[Q=60,effort=3]"' _; }
job_imagemagick() { each_file "$P" sh -c 'b=$(basename "$1"); convert "$1" -quality 60 "$2/${b%.*}.avif"' _; }
one_and_all jpeg-to-avif
