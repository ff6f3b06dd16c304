#!/usr/bin/env bash
# Side-by-side timing of quillmark-cli against ImageMagick, GraphicsMagick and libvips on the same
# jobs, inputs and thread counts, in one invocation. Prints wall time, CPU time and peak memory per
# tool and the ratio ours / theirs.
#
#   bench/compare.sh [build-dir]      (QM_BENCH_COUNT=24 photos, QM_BENCH_THREADS=cores)
#   QM_BENCH_ONLY="gif-256 pdf-merge" runs only the named jobs; QM_BENCH_ROUNDS=N repeats the GIF
#   and PDF jobs N times, the tools taking turns within each round; QM_BENCH_BIG_REPS=N runs of
#   big-half.
#   QM_BENCH_ONLY_INTERLEAVED=1 QM_BENCH_COUNT=8 bench/compare.sh   (only the interleaved PNG jobs at the end)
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
for p in graphicsmagick libvips-tools time imagemagick img2pdf poppler-utils; do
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

# QM_BENCH_ONLY="a b" runs those jobs only (e.g. QM_BENCH_ONLY=big-half QM_BENCH_COUNT=1);
# QM_BENCH_ONLY_INTERLEAVED=1 only the interleaved PNG jobs at the end.
wanted() {
  [ -z "${QM_BENCH_ONLY_INTERLEAVED:-}" ] || return 1
  [ -z "${QM_BENCH_ONLY:-}" ] || [[ " $QM_BENCH_ONLY " == *" $1 "* ]]
}

declare -A result
run_job() {  # name, then the commands as functions job_<tool> for each tool of $tools
  local job=$1
  wanted "$job" || return 0
  printf '\n== %s\n' "$job"
  printf '%-16s %9s %9s %11s %12s\n' tool wall_s cpu_s peak_MB "ours/theirs"
  local ours=""
  for tool in ${tools:-quillmark imagemagick graphicsmagick libvips}; do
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

# 6. One 12000 x 9000 JPEG to 50 % JPEG: wall time and peak memory. Quillmark streams the page in
# bands of rows (decoding on one thread, resampling and encoding on the other); the row
# "quillmark-whole" is the same conversion forced through the whole-page path for reference.
# QM_BENCH_BIG_REPS runs of each tool, interleaved (default 1).
big_half_job() {
  SRC=$big
  job_quillmark() { "$cli" -q -j 1 -o "$OUT" --format jpeg --quality 80 --scale 50 "$SRC/big.jpg"; }
  job_quillmark_whole() { QM_STREAMED_PAGES=0 "$cli" -q -j 1 -o "$OUT" --format jpeg --quality 80 --scale 50 "$SRC/big.jpg"; }
  job_imagemagick() { "$IM/convert" "$SRC/big.jpg" -filter Lanczos -resize 50% -quality 80 "$OUT/big.jpg"; }
  job_graphicsmagick() { gm convert "$SRC/big.jpg" -filter Lanczos -resize 50% -quality 80 "$OUT/big.jpg"; }
  job_libvips() { VIPS_CONCURRENCY=$threads vips resize "$SRC/big.jpg" "$OUT/big.jpg[Q=80]" 0.5 --kernel lanczos3; }
  local r
  for r in $(seq 1 "${QM_BENCH_BIG_REPS:-1}"); do
    tools="quillmark quillmark_whole imagemagick graphicsmagick libvips" run_job big-half
  done
  unset -f job_quillmark_whole
}
big_half_job

# 7. Eight photos to 256-colour GIF, no dithering, with the mean PSNR of each tool's results
#    against the source JPEGs (ImageMagick's compare decodes both sides). libvips runs the plain
#    `vips copy x.jpg y.gif`, which dithers (its default), so its PSNR is not like for like.
#    QM_BENCH_GIF_PHOTOS=folder takes the first eight JPEGs of that folder instead of the
#    generated photos (whose saturated colours are a hard case for 256-colour palettes).
bench_gif() {
  wanted gif-256 || return 0
  SRC=$work/gif-src; rm -rf "$SRC"; mkdir -p "$SRC"
  local f n=0
  for f in "${QM_BENCH_GIF_PHOTOS:-$photos}"/*.jpg; do
    [ $n -lt 8 ] || break
    ln "$f" "$SRC/" 2>/dev/null || cp "$f" "$SRC/"
    n=$((n + 1))
  done
  job_quillmark() { "$cli" -q -j "$threads" -o "$OUT" --format gif "$SRC"; }
  job_imagemagick() { "$IM/mogrify" -path "$OUT" -format gif +dither -colors 256 "$SRC"/*.jpg; }
  job_graphicsmagick() { cd "$SRC" && gm mogrify -output-directory "$OUT" -format gif +dither -colors 256 *.jpg; }
  job_libvips() { vips_each "$OUT" gif vips copy; }
  local tool
  for _ in $(seq 1 "${QM_BENCH_ROUNDS:-1}"); do
    run_job gif-256
    printf '%-16s %9s   (mean over %d photos)\n' tool psnr_dB "$n"
    for tool in quillmark imagemagick graphicsmagick libvips; do
      local out=$work/out-gif-256-$tool
      find "$SRC" -name '*.jpg' -printf '%f\n' |
        xargs -P "$threads" -I{} sh -c 'b=$(basename "$1" .jpg); [ -f "$2/$b.gif" ] || exit 0; r=$("$3/compare" -metric PSNR "$4/$1" "$2/$b.gif" null: 2>&1 >/dev/null); echo "$r"' _ {} "$out" "$IM" "$SRC" |
        awk -v t="$tool" '$1 + 0 > 0 {s += $1; k++} END {if (k) printf "%-16s %9.2f   (%d files)\n", t, s / k, k; else printf "%-16s %9s\n", t, "-"}'
    done
  done
}
bench_gif

# 8. 24 photos into one PDF with JPEG pages, against ImageMagick (`convert *.jpg all.pdf`) and
#    img2pdf, which copies the JPEG files into the PDF unchanged (the floor). ImageMagick's
#    distribution policy refuses PDF and caps memory at 256 MiB; for this run only it gets a
#    relaxed policy from temporary folders: MAGICK_CONFIGURE_PATH is read first (resource limits:
#    the first definition counts) and $XDG_CONFIG_HOME/ImageMagick last (coder rights: the last
#    matching rule counts). Nothing under /etc is changed.
bench_pdf() {
  wanted pdf-merge || return 0
  SRC=$photos
  local policy=$work/im-policy
  mkdir -p "$policy/ImageMagick"
  cat >"$policy/policy.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<policymap>
  <policy domain="coder" rights="read|write" pattern="PDF" />
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="area" value="16GP"/>
  <policy domain="resource" name="disk" value="64GiB"/>
</policymap>
XML
  cp "$policy/policy.xml" "$policy/ImageMagick/policy.xml"
  export QM_IM_POLICY=$policy
  job_quillmark() { "$cli" -q -j "$threads" -o "$OUT" --format pdf --merge "$SRC"; }
  job_imagemagick() { MAGICK_CONFIGURE_PATH=$QM_IM_POLICY XDG_CONFIG_HOME=$QM_IM_POLICY "$IM/convert" "$SRC"/*.jpg "$OUT/all.pdf"; }
  job_img2pdf() { img2pdf "$SRC"/*.jpg -o "$OUT/all.pdf"; }
  local tool
  for _ in $(seq 1 "${QM_BENCH_ROUNDS:-1}"); do
    tools="quillmark imagemagick img2pdf" run_job pdf-merge
    printf '%-16s %9s %6s\n' tool MB pages
    for tool in quillmark imagemagick img2pdf; do
      local pdf; pdf=$(find "$work/out-pdf-merge-$tool" -name '*.pdf' | head -n 1)
      if [ -n "$pdf" ]; then
        printf '%-16s %9.1f %6s\n' "$tool" "$(stat -c %s "$pdf" | awk '{print $1 / 1048576}')" "$(pdfinfo "$pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')"
      fi
    done
  done
}
bench_pdf

# 9. Eight photos turned a quarter clockwise, JPEG to JPEG. Ours turns the coded blocks without
#    decoding (the generated 4000 x 3000 photos, 4:4:4, are a whole number of blocks);
#    ImageMagick, GraphicsMagick and libvips decode, turn and encode at quality 90; jpegtran
#    -perfect, which also moves the blocks, is the floor. Job 'jpeg-rotate'.
bench_rotate() {
  wanted jpeg-rotate || return 0
  SRC=$work/rotate-src; rm -rf "$SRC"; mkdir -p "$SRC"
  local f n=0
  for f in "$photos"/*.jpg; do
    [ $n -lt 8 ] || break
    ln "$f" "$SRC/" 2>/dev/null || cp "$f" "$SRC/"
    n=$((n + 1))
  done
  job_quillmark() { "$cli" -q -j "$threads" -o "$OUT" --format jpeg --rotate cw90 "$SRC"; }
  job_imagemagick() { "$IM/mogrify" -path "$OUT" -rotate 90 -quality 90 "$SRC"/*.jpg; }
  job_graphicsmagick() { cd "$SRC" && gm mogrify -output-directory "$OUT" -rotate 90 -quality 90 *.jpg; }
  job_libvips() { vips_each "$OUT" 'jpg[Q=90]' sh -c 'vips rot "$1" "$2" d90' _; }
  job_jpegtran() {
    find "$SRC" -maxdepth 1 -name '*.jpg' -print0 |
      xargs -0 -P "$threads" -I{} sh -c 'jpegtran -rotate 90 -perfect -copy none -outfile "$2/$(basename "$1")" "$1"' _ {} "$OUT"
  }
  tools="quillmark imagemagick graphicsmagick libvips jpegtran" run_job jpeg-rotate
  unset -f job_jpegtran
}
bench_rotate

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

# ---- PNG writing and overwrite runs: tools interleaved round by round (the machine may be busy
# with other work), best wall time of QM_BENCH_ROUNDS rounds, total output size per tool. With
# QM_BENCH_BASELINE=path/to/an-older/quillmark-cli that build runs as one more tool. ----
rounds=${QM_BENCH_ROUNDS:-3}
run_interleaved() {  # job name, then the tools; each tool has a function job_<tool>
  local job=$1; shift
  [ -z "${QM_BENCH_ONLY:-}" ] || [[ " $QM_BENCH_ONLY " == *" $job "* ]] || return 0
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
