#!/usr/bin/env bash
# Side-by-side timing of quillmark-cli against ImageMagick, GraphicsMagick and libvips on the same
# jobs, inputs and thread counts, in one invocation. Prints wall time, CPU time and peak memory per
# tool and the ratio ours / theirs.
#
#   bench/compare.sh [build-dir]      (QM_BENCH_COUNT=24 photos, QM_BENCH_THREADS=cores)
#   QM_BENCH_ONLY_INTERLEAVED=1 QM_BENCH_COUNT=8 bench/compare.sh   (only the PNG jobs 7 and 8)
#
# Every tool gets the same number of threads: quillmark-cli --jobs T; ImageMagick and
# GraphicsMagick one process with their OpenMP thread limit T; libvips one process per file, T at
# a time (VIPS_CONCURRENCY=1), since its command-line tools take one file each.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
cli=$build/src/cli/quillmark-cli
count=${QM_BENCH_COUNT:-24}
threads=${QM_BENCH_THREADS:-$(nproc)}
IM=/usr/bin

need=()
for p in graphicsmagick libvips-tools time imagemagick; do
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

# ---- inputs, generated deterministically ----
photos=$work/photos; alpha=$work/alpha; big=$work/big
if [ ! -f "$photos/.done-$count" ]; then
  rm -rf "$photos" "$alpha" "$big"; mkdir -p "$photos" "$alpha" "$big"
  "$IM/convert" -seed 11 -size 1000x750 plasma:tomato-steelblue -blur 0x1 -resize 4000x3000! "$work/base.miff"
  for i in $(seq 1 "$count"); do
    "$IM/convert" "$work/base.miff" -modulate 100,$((80 + i)),$((90 + i * 3)) -roll +$((i * 97))+$((i * 53)) \
      -quality 90 "$photos/p$(printf %02d "$i").jpg"
  done
  for i in $(seq 1 "$(( (count + 2) / 3 ))"); do
    "$IM/convert" "$photos/p$(printf %02d "$i").jpg" -resize 2000x1500 \
      \( +clone -fx "(i/w)" \) -alpha off -compose CopyOpacity -composite "$alpha/a$(printf %02d "$i").png"
  done
  # ImageMagick's default resource policy refuses an image this large; libvips makes it.
  vips resize "$photos/p01.jpg" "$big/big.jpg[Q=90]" 3
  touch "$photos/.done-$count"
fi

# Runs a command, prints "wall cpu peakKB" (peak: the largest process of the run), or "failed".
measure() {
  local f; f=$(mktemp)
  if /usr/bin/time -o "$f" -f '%e %U %S %M' "$@" >/dev/null 2>&1; then
    awk '{printf "%.2f %.2f %d", $1, $2 + $3, $4}' "$f"
  else
    echo failed
  fi
  rm -f "$f"
}
vips_each() {  # vips_each OUTDIR EXT CMD...  (CMD gets IN OUT appended)
  local outdir=$1 ext=$2; shift 2
  find "$SRC" -maxdepth 1 -type f \( -name '*.jpg' -o -name '*.png' \) -print0 |
    xargs -0 -P "$threads" -I{} sh -c 'f="$1"; shift; b=$(basename "$f"); "$@" "$f" "'"$outdir"'/${b%.*}.'"$ext"'"' _ {} "$@"
}

declare -A result
run_job() {  # name, then the four commands as functions job_<tool>
  local job=$1
  [ -n "${QM_BENCH_ONLY_INTERLEAVED:-}" ] && return 0  # only the interleaved jobs below
  printf '\n== %s\n' "$job"
  printf '%-16s %9s %9s %11s %12s\n' tool wall_s cpu_s peak_MB "ours/theirs"
  local ours=""
  for tool in quillmark imagemagick graphicsmagick libvips; do
    local out=$work/out-$job-$tool; rm -rf "$out"; mkdir -p "$out"
    if ! declare -f "job_${tool}" >/dev/null; then printf '%-16s %9s\n' "$tool" "n/a"; continue; fi
    local m; m=$(OUT=$out measure bash -c "$(declare -f job_${tool} vips_each); OUT='$out' SRC='$SRC' threads=$threads cli='$cli' IM=$IM job_${tool}")
    if [ "$m" = failed ]; then printf '%-16s %9s\n' "$tool" "failed"; continue; fi
    read -r wall cpu peak <<<"$m"
    if [ "$tool" = quillmark ]; then ours=$wall; ratio="1.00"; else ratio=$(awk -v a="$ours" -v b="$wall" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 0)}'); fi
    printf '%-16s %9s %9s %11.1f %12s\n' "$tool" "$wall" "$cpu" "$(awk -v k="$peak" 'BEGIN{print k/1024}')" "$ratio"
  done
}

# 1. JPEG -> PNG, zlib level 5 with the Paeth filter for everyone.
SRC=$photos
job_quillmark() { "$cli" -q -j "$threads" -o "$OUT" --format png --compression 5 "$SRC"; }
job_imagemagick() { "$IM/mogrify" -path "$OUT" -format png -define png:compression-level=5 -define png:compression-filter=4 "$SRC"/*.jpg; }
job_graphicsmagick() { cd "$SRC" && gm mogrify -output-directory "$OUT" -format png -quality 54 *.jpg; }
job_libvips() { vips_each "$OUT" png vips pngsave --compression 5 --filter paeth; }
run_job jpeg-to-png

# 2. JPEG quality 80 at 50 % with Lanczos3.
job_quillmark() { "$cli" -q -j "$threads" -o "$OUT" --format jpeg --quality 80 --scale 50 "$SRC"; }
job_imagemagick() { "$IM/mogrify" -path "$OUT" -filter Lanczos -resize 50% -quality 80 "$SRC"/*.jpg; }
job_graphicsmagick() { cd "$SRC" && gm mogrify -output-directory "$OUT" -filter Lanczos -resize 50% -quality 80 *.jpg; }
job_libvips() { vips_each "$OUT" 'jpg[Q=80]' sh -c 'vips resize "$1" "$2" 0.5 --kernel lanczos3' _; }
run_job half-jpeg

# 3. Fit into 640 x 480.
job_quillmark() { "$cli" -q -j "$threads" -o "$OUT" --format jpeg --quality 80 --size 640x480 --mode fit "$SRC"; }
job_imagemagick() { "$IM/mogrify" -path "$OUT" -filter Lanczos -resize 640x480 -quality 80 "$SRC"/*.jpg; }
job_graphicsmagick() { cd "$SRC" && gm mogrify -output-directory "$OUT" -filter Lanczos -resize 640x480 -quality 80 *.jpg; }
job_libvips() { vips_each "$OUT" jpg sh -c 'vipsthumbnail "$1" -s 640x480 -o "$2[Q=80]"' _; }
run_job fit-640

# 4. PNG with alpha -> JPEG over white.
SRC=$alpha
job_quillmark() { "$cli" -q -j "$threads" -o "$OUT" --format jpeg --quality 80 "$SRC"; }
job_imagemagick() { "$IM/mogrify" -path "$OUT" -format jpg -background white -alpha remove -quality 80 "$SRC"/*.png; }
job_graphicsmagick() { for f in "$SRC"/*.png; do b=$(basename "$f" .png); gm convert "$f" -background white -flatten -quality 80 "$OUT/$b.jpg"; done; }
job_libvips() { vips_each "$OUT" 'jpg[Q=80]' sh -c 'vips flatten "$1" "$2" --background 255' _; }
run_job alpha-to-jpeg

# 5. 256-colour BMP (libvips writes no BMP: its palette PNG stands in, marked in the notes).
SRC=$photos
job_quillmark() { "$cli" -q -j "$threads" -o "$OUT" --format bmp --color 256 "$SRC"; }
job_imagemagick() { "$IM/mogrify" -path "$OUT" -format bmp +dither -colors 256 -type Palette "$SRC"/*.jpg; }
job_graphicsmagick() { cd "$SRC" && gm mogrify -output-directory "$OUT" -format bmp +dither -colors 256 *.jpg; }
job_libvips() { vips_each "$OUT" 'png[palette]' vips copy; }
run_job palette-bmp

# 6. One 12000 x 9000 JPEG to 50 % JPEG (peak memory).
SRC=$big
job_quillmark() { "$cli" -q -j 1 -o "$OUT" --format jpeg --quality 80 --scale 50 "$SRC/big.jpg"; }
job_imagemagick() { "$IM/convert" "$SRC/big.jpg" -filter Lanczos -resize 50% -quality 80 "$OUT/big.jpg"; }
job_graphicsmagick() { gm convert "$SRC/big.jpg" -filter Lanczos -resize 50% -quality 80 "$OUT/big.jpg"; }
job_libvips() { VIPS_CONCURRENCY=$threads vips resize "$SRC/big.jpg" "$OUT/big.jpg[Q=80]" 0.5 --kernel lanczos3; }
run_job big-half

# ---- PNG writing and overwrite runs: tools interleaved round by round (the machine may be busy
# with other work), best wall time of QM_BENCH_ROUNDS rounds, total output size per tool. With
# QM_BENCH_BASELINE=path/to/an-older/quillmark-cli that build runs as one more tool. ----
rounds=${QM_BENCH_ROUNDS:-3}
run_interleaved() {  # job name, then the tools; each tool has a function job_<tool>
  local job=$1; shift
  local tools=("$@") tool r m wall cpu peak
  declare -A best bcpu bpeak
  printf '\n== %s (interleaved, best of %s rounds)\n' "$job" "$rounds"
  printf '%-20s %9s %9s %9s %12s %12s\n' tool wall_s cpu_s peak_MB out_bytes "ours/theirs"
  for r in $(seq 1 "$rounds"); do
    for tool in "${tools[@]}"; do
      local out=$work/out-$job-$tool
      [ "${KEEP_OUTPUT:-0}" = 1 ] || rm -rf "$out"
      mkdir -p "$out"
      m=$(measure bash -c "$(declare -f job_${tool} vips_each); OUT='$out' SRC='$SRC' threads=$threads cli='$cli' base='${QM_BENCH_BASELINE:-}' IM=$IM job_${tool}")
      [ "$m" = failed ] && { best[$tool]=failed; continue; }
      read -r wall cpu peak <<<"$m"
      if [ -z "${best[$tool]:-}" ] || [ "${best[$tool]}" != failed ] && awk -v a="$wall" -v b="${best[$tool]:-1e9}" 'BEGIN{exit !(a < b)}'; then
        best[$tool]=$wall; bcpu[$tool]=$cpu; bpeak[$tool]=$peak
      fi
    done
  done
  local ours=${best[quillmark]:-0}
  for tool in "${tools[@]}"; do
    if [ "${best[$tool]:-failed}" = failed ]; then printf '%-20s %9s\n' "$tool" failed; continue; fi
    local bytes; bytes=$(find "$work/out-$job-$tool" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
    printf '%-20s %9s %9s %9.1f %12s %12s\n' "$tool" "${best[$tool]}" "${bcpu[$tool]}" \
      "$(awk -v k="${bpeak[$tool]}" 'BEGIN{print k/1024}')" "$bytes" \
      "$(awk -v a="$ours" -v b="${best[$tool]}" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 0)}')"
  done
}

png_tools=(quillmark imagemagick graphicsmagick libvips)
[ -n "${QM_BENCH_BASELINE:-}" ] && png_tools+=(quillmark_before)

# 7. JPEG -> PNG (level 5, Paeth) replacing the outputs of an earlier run (--overwrite).
SRC=$photos
job_quillmark() { "$cli" -q -j "$threads" -o "$OUT" --overwrite --format png --compression 5 "$SRC"; }
job_quillmark_before() { "$base" -q -j "$threads" -o "$OUT" --overwrite --format png --compression 5 "$SRC"; }
job_imagemagick() { "$IM/mogrify" -path "$OUT" -format png -define png:compression-level=5 -define png:compression-filter=4 "$SRC"/*.jpg; }
job_graphicsmagick() { cd "$SRC" && gm mogrify -output-directory "$OUT" -format png -quality 54 *.jpg; }
job_libvips() { vips_each "$OUT" png vips pngsave --compression 5 --filter paeth; }
KEEP_OUTPUT=1 run_interleaved jpeg-to-png-overwrite "${png_tools[@]}"

# 8. One 12000 x 9000 JPEG -> PNG (level 5, Paeth); every tool may use every core.
SRC=$big
job_quillmark() { "$cli" -q -j 1 -o "$OUT" --overwrite --format png --compression 5 "$SRC/big.jpg"; }
job_quillmark_before() { "$base" -q -j 1 -o "$OUT" --overwrite --format png --compression 5 "$SRC/big.jpg"; }
job_imagemagick() { "$IM/convert" "$SRC/big.jpg" -define png:compression-level=5 -define png:compression-filter=4 "$OUT/big.png"; }
job_graphicsmagick() { gm convert "$SRC/big.jpg" -quality 54 "$OUT/big.png"; }
job_libvips() { VIPS_CONCURRENCY=$threads vips pngsave "$SRC/big.jpg" "$OUT/big.png" --compression 5 --filter paeth; }
run_interleaved big-to-png "${png_tools[@]}"

echo
echo "inputs: $count photos 4000x3000 in $photos; threads: $threads; $(date -u +%F) on $(nproc) cores"
