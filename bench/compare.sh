#!/usr/bin/env bash
# Side-by-side timing of quillmark-cli against ImageMagick, GraphicsMagick and libvips on the same
# jobs, inputs and thread counts, in one invocation. Prints wall time, CPU time and peak memory per
# tool and the ratio ours / theirs.
#
#   bench/compare.sh [build-dir]      (QM_BENCH_COUNT=24 photos, QM_BENCH_THREADS=cores)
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

# 7. JPEG -> TIFF with LZW; every tool writes 8-bit RGB with the horizontal predictor.
bench_tiff_lzw() {
  SRC=$photos
  job_quillmark() { "$cli" -q -j "$threads" -o "$OUT" --format tiff --compression lzw "$SRC"; }
  job_imagemagick() { "$IM/mogrify" -path "$OUT" -format tif -compress lzw "$SRC"/*.jpg; }
  job_graphicsmagick() { cd "$SRC" && gm mogrify -output-directory "$OUT" -format tif -compress LZW *.jpg; }
  job_libvips() { vips_each "$OUT" 'tif[compression=lzw,predictor=horizontal]' vips copy; }
  run_job jpeg-to-tiff-lzw
}
bench_tiff_lzw

echo
echo "inputs: $count photos 4000x3000 in $photos; threads: $threads; $(date -u +%F) on $(nproc) cores"
