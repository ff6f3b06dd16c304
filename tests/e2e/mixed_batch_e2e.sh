#!/usr/bin/env bash
# A file's output must not depend on the rest of the batch: a mixed set of unlike sources is
# converted to every writable format alone (one run per file), in list order with one job and in
# reverse order with two jobs, and every output must be byte-identical to the one made alone
# (PDF and PostScript compared without their creation date and document ID).
# Usage: mixed_batch_e2e.sh path/to/quillmark-cli
set -u
cli=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
corpus="${QM_CORPUS_DIR:-$root/tests/data}"
IM=/usr/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }
for tool in "$IM/convert" exiftool opj_compress; do
  command -v "$tool" >/dev/null || { echo "missing tool $tool (scripts/setup.sh installs it)"; exit 1; }
done

# ---- the mixed set: every source a different kind of picture ----
src=$work/src; mkdir -p "$src"
"$IM/convert" -seed 5 -size 48x40 plasma:red-blue \( -size 48x40 radial-gradient:white-black \) \
  -alpha off -compose CopyOpacity -composite -depth 8 "$src/soft.png"
"$IM/convert" -size 40x30 gradient:white-black -colorspace Gray -depth 8 "$src/grey.png"
"$IM/convert" -size 40x30 gradient:navy-orange -depth 16 "$src/deep16.png"
"$IM/convert" -size 36x28 gradient:black-white -colorspace Gray -depth 8 "$work/grey.pgm"
opj_compress -n 3 -i "$work/grey.pgm" -o "$src/greyj.jp2" >/dev/null || fail "opj_compress cannot make the grey JPEG 2000 source"
# A picture with a wide-gamut profile, when the system has one to embed.
profile=/usr/share/color/icc/ghostscript/a98.icc
if [ -f "$profile" ]; then
  "$IM/convert" -seed 9 -size 44x32 plasma:green-yellow -profile "$profile" -quality 90 "$src/widegamut.jpg"
else
  fail "no wide-gamut profile at $profile (ghostscript, installed by scripts/setup.sh)"
fi
"$IM/convert" -size 50x34 pattern:checkerboard -monochrome -compress Group4 "$src/fax.tif"
# A camera picture stored sideways: its pixels are 30x44, orientation 6 shows it 44x30.
"$IM/convert" -seed 2 -size 30x44 plasma:white-blue -quality 90 "$src/camera.jpg"
exiftool -q -overwrite_original -n -Orientation=6 "$src/camera.jpg"
"$IM/convert" -size 24x20 xc:red -size 24x20 xc:green -size 24x20 xc:blue "$src/three.tif"
for f in ico/image-rs/bmp-24bpp-mask.ico pcx/dice_rgba.pcx gif/pygif/transparent.gif; do
  cp "$corpus/$f" "$src/" 2>/dev/null || { [ "$f" = gif/pygif/transparent.gif ] || fail "missing test file $corpus/$f"; }
done
# The formats on their makers' libraries, camera raw among them.
for f in webp/libwebp-test-data/lossy_alpha4.webp avif/libavif/colors-animated-8bpc-alpha-exif-xmp.avif \
         heic/libheif/colors-no-alpha-thumbnail.heic jxl/conformance/alpha_triangles/input.jxl raw/own/mosaic.dng; do
  cp "$corpus/$f" "$src/" || fail "missing test file $corpus/$f"
done

# Outputs of one folder, with the volatile parts of documents blanked.
normalise() {  # file
  case "$1" in
    *.pdf) LC_ALL=C sed -E -e 's#/(CreationDate|ModDate) *\([^)]*\)#/\1()#g' -e 's#/ID *\[[^]]*\]#/ID[]#g' "$1" ;;
    *.ps|*.eps) LC_ALL=C sed -E -e 's#^%%CreationDate:.*#%%CreationDate:#' "$1" ;;
    # The extension area (its offset in the 26-byte footer) holds the time of writing.
    *.tga) perl -0777 -ne 'my $e = unpack("V", substr($_, -26, 4));
             substr($_, $e + 367, 12) = "\0" x 12 if $e > 0 && $e + 379 <= length($_); print' "$1" ;;
    *) cat "$1" ;;
  esac
}

formats="bmp jpeg png gif tiff pcx tga psd jp2 j2k dcx wbmp pdf ps ico webp heic avif jxl original"
order=$(ls "$src")
reverse=$(ls "$src" | sort -r)
for fmt in $formats; do
  alone=$work/alone-$fmt
  for f in $order; do
    "$cli" -q -j 1 -o "$alone/$f" --format "$fmt" "$src/$f" >/dev/null 2>&1
  done
  ( cd "$src" && "$cli" -q -j 1 -o "$work/a-$fmt" --format "$fmt" $order >/dev/null 2>&1 )
  ( cd "$src" && "$cli" -q -j 2 -o "$work/b-$fmt" --format "$fmt" $reverse >/dev/null 2>&1 )
  compared=0
  before=$fails
  for f in $order; do
    for out in "$alone/$f"/*; do
      [ -f "$out" ] || continue
      name=$(basename "$out")
      for run in a b; do
        other=$work/$run-$fmt/$name
        if [ ! -f "$other" ]; then
          fail "$fmt: $name made alone but missing from batch $run"
        elif ! cmp -s <(normalise "$out") <(normalise "$other"); then
          fail "$fmt: $name differs between alone and batch $run"
        fi
      done
      compared=$((compared + 1))
    done
  done
  # Every source that converts alone is in the comparison; nothing extra appears in a batch.
  [ "$compared" -ge 8 ] || fail "$fmt: only $compared outputs made alone"
  for run in a b; do
    n=$(ls "$work/$run-$fmt" 2>/dev/null | wc -l)
    [ "$n" -eq "$compared" ] || fail "$fmt: batch $run wrote $n files, alone $compared"
  done
  [ "$fails" -eq "$before" ] && echo "ok   $fmt: $compared outputs equal alone and in both batches"
done

# ---- every reader that yields transparency hands it on: a PNG of the source has the same alpha
# as ImageMagick reads from the source ----
alpha=$work/alpha; mkdir -p "$alpha"
"$IM/convert" "$src/soft.png" "$alpha/soft.tif"
"$IM/convert" "$src/soft.png" "$alpha/soft.tga"
"$IM/convert" "$src/soft.png" "$alpha/soft.psd"
for f in bmp/bmpsuite/q/rgba32-1.bmp ico/image-rs/bmp-24bpp-mask.ico cur/libvips/sample.cur pcx/dice_rgba.pcx; do
  cp "$corpus/$f" "$alpha/" || fail "missing test file $corpus/$f"
done
for f in "$alpha"/*; do
  name=$(basename "$f")
  out=$work/alpha-png/${name%.*}.png
  rm -rf "$work/alpha-png"
  if ! "$cli" -q -o "$work/alpha-png" --format png "$f" >/dev/null 2>&1 || [ ! -f "$out" ]; then
    fail "alpha: $name does not convert to PNG"
    continue
  fi
  "$IM/convert" "$f[0]" -alpha extract "$work/want.png" 2>/dev/null
  "$IM/convert" "$out" -alpha extract "$work/got.png" 2>/dev/null
  ae=$("$IM/compare" -metric AE "$work/want.png" "$work/got.png" null: 2>&1)
  opaque=$("$IM/convert" "$out" -format '%[opaque]' info: | tr A-Z a-z)
  if [ "$opaque" = true ]; then
    fail "alpha: the PNG of $name is opaque"
  elif [ "$ae" != 0 ]; then
    fail "alpha: the PNG of $name has other alpha values than its source ($ae differ)"
  else
    echo "ok   alpha: $name keeps its transparency in PNG"
  fi
done

# ---- what each output must keep, read back by independent programs ----
ok() { echo "ok   $*"; }
expect() {  # description, wanted, got
  if [ "$2" = "$3" ]; then ok "$1"; else fail "$1: want '$2', got '$3'"; fi
}
psnr_at_least() {  # description, reference, file, bound
  local p
  p=$("$IM/compare" -metric PSNR "$2" "$3" null: 2>&1 | cut -d' ' -f1)
  if [ "$p" = inf ] || awk "BEGIN{exit !($p >= $4)}" 2>/dev/null; then ok "$1 (PSNR $p dB)"; else fail "$1: PSNR $p dB < $4"; fi
}
size_of() { "$IM/identify" -format '%wx%h' "$1[0]"; }
run() { "$cli" -q "$@" >/dev/null 2>&1; }

# Upright by the stored orientation, written as orientation 1; off on request.
"$IM/convert" "$src/camera.jpg" -auto-orient "$work/upright.png"
run -o "$work/orient" --format png "$src/camera.jpg"
expect "orientation 6: the PNG is upright" 44x30 "$(size_of "$work/orient/camera.png")"
psnr_at_least "orientation 6: pixels as ImageMagick turns them" "$work/upright.png" "$work/orient/camera.png" 40
run -o "$work/orient" --format tiff "$src/camera.jpg"
expect "orientation 6: the TIFF is upright" 44x30 "$(size_of "$work/orient/camera.tif")"
run -o "$work/orient" --format jpeg --keep-exif --rotate 180 "$src/camera.jpg"
expect "orientation 6 kept in EXIF as 1 after the turn" 1 "$(exiftool -s3 -n -Orientation "$work/orient/camera.jpg")"
"$IM/convert" "$work/upright.png" -rotate 180 "$work/upright180.png"
psnr_at_least "orientation 6 then --rotate 180 turns the shown picture" "$work/upright180.png" "$work/orient/camera.jpg" 25
run -o "$work/sideways" --format png --no-auto-orient "$src/camera.jpg"
expect "--no-auto-orient keeps the stored pixels" 30x44 "$(size_of "$work/sideways/camera.png")"

# Transparency: soft edges survive a GIF as far as one transparent colour allows; outputs
# without alpha show the picture over white, not the colours hidden under transparent pixels.
visible=$("$IM/convert" "$src/soft.png" -alpha extract -threshold 50% -format '%[fx:round(mean*w*h)]' info:)
run -o "$work/flat" --format gif "$src/soft.png"
expect "GIF: pixels at least half opaque stay visible" "$visible" \
  "$("$IM/convert" "$work/flat/soft.gif" -alpha extract -format '%[fx:round(mean*w*h)]' info:)"
"$IM/convert" "$src/soft.png" -background white -alpha remove -alpha off "$work/soft-white.png"
run -o "$work/flat" --format bmp "$src/soft.png"
psnr_at_least "BMP of a transparent PNG is the picture over white" "$work/soft-white.png" "$work/flat/soft.bmp" 40
run -o "$work/flat" --format jpeg "$src/soft.png"
psnr_at_least "JPEG of a transparent PNG is the picture over white" "$work/soft-white.png" "$work/flat/soft.jpg" 30
run -o "$work/flat" --format pcx "$src/dice_rgba.pcx"
"$IM/convert" "$src/dice_rgba.pcx" -background white -alpha remove -alpha off "$work/dice-white.png"
psnr_at_least "PCX without alpha of an RGBA PCX is the picture over white" "$work/dice-white.png" "$work/flat/dice_rgba.pcx" 40

# Keeping each source's format keeps depth, lossless compression and the JPEG quality default.
run -o "$work/keep" --format original "$src/grey.png" "$src/fax.tif" "$src/deep16.png" "$src/camera.jpg"
expect "kept PNG stays grey" Gray "$("$IM/identify" -format '%[colorspace]' "$work/keep/grey.png")"
expect "kept 16-bit PNG stays 16-bit" 16 "$("$IM/identify" -format '%z' "$work/keep/deep16.png")"
expect "kept 16-bit PNG keeps every sample" 0 "$("$IM/compare" -metric AE "$src/deep16.png" "$work/keep/deep16.png" null: 2>&1)"
"$IM/convert" "$src/deep16.png" -compress lzw "$work/deep16.tif"
run -o "$work/keep" --format original "$work/deep16.tif"
expect "kept 16-bit TIFF stays 16-bit LZW" "16 LZW" \
  "$(tiffinfo "$work/keep/deep16.tif" 2>/dev/null | awk '/Bits\/Sample/{b=$2} /Compression Scheme/{c=$NF} END{print b" "c}')"
expect "kept 16-bit TIFF keeps every sample" 0 "$("$IM/compare" -metric AE "$work/deep16.tif" "$work/keep/deep16.tif" null: 2>&1)"
"$IM/convert" "$src/deep16.png" -depth 16 "$work/deep16.psd"
"$IM/convert" "$src/deep16.png" -colorspace Gray -depth 16 "$work/grey16.psd"
run -o "$work/keep" --format original "$work/deep16.psd" "$work/grey16.psd"
expect "kept 16-bit PSD stays 16-bit" "16 16" \
  "$("$IM/identify" -format '%z ' "$work/keep/deep16.psd[0]" "$work/keep/grey16.psd[0]" | xargs)"
expect "kept 16-bit PSD keeps every sample" 0 "$("$IM/compare" -metric AE "$work/deep16.psd[0]" "$work/keep/deep16.psd[0]" null: 2>&1)"
expect "kept 16-bit grey PSD keeps every sample" 0 "$("$IM/compare" -metric AE "$work/grey16.psd[0]" "$work/keep/grey16.psd[0]" null: 2>&1)"
run -o "$work/keep-half" --format original --scale 50 "$src/deep16.png"
expect "kept 16-bit PNG, resized" 20x15 "$(size_of "$work/keep-half/deep16.png")"
expect "kept fax TIFF stays 1-bit G4" "1 CCITT Group 4" \
  "$(tiffinfo "$work/keep/fax.tif" 2>/dev/null | awk '/Bits\/Sample/{b=$2} /Compression Scheme/{sub(/.*Scheme: /,""); c=$0} END{print b" "c}')"
expect "kept JPEG re-encoded at quality 90" 90 "$("$IM/identify" -format '%Q' "$work/keep/camera.jpg")"
run -o "$work/keepq" --format original --quality 70 "$src/camera.jpg" || fail "--quality refused with --format original"
expect "--quality applies to kept JPEGs" 70 "$("$IM/identify" -format '%Q' "$work/keepq/camera.jpg")"

# Pages: every page of a multi-page source gets its own name; a page beyond the last one fails
# that entry with a reason and writes nothing.
run -o "$work/pages" --format png --pages all --overwrite "$src/three.tif" "$src/grey.png"
expect "all pages: one file per page" "grey.png three-p1.png three-p2.png three-p3.png" "$(ls "$work/pages" | tr '\n' ' ' | sed 's/ $//')"
expect "all pages: page 2 is the second page" "srgb(0,128,0)" "$("$IM/convert" "$work/pages/three-p2.png" -format '%[pixel:p{1,1}]' info:)"
run -o "$work/pages-keep" --format original --pages all "$src/three.tif"
expect "all pages, kept format: one TIFF per page" 3 "$(ls "$work/pages-keep" | wc -l)"
for f in three.tif camera.jpg; do
  msg=$("$cli" -q -o "$work/pages-beyond" --format png --pages 5 "$src/$f" 2>&1); rc=$?
  expect "page 5 of $f: the entry fails" 1 "$rc"
  case "$msg" in *"page 5 asked for"*) ok "page 5 of $f: the reason names the page" ;; *) fail "page 5 of $f: message '$msg'" ;; esac
  [ -z "$(ls "$work/pages-beyond" 2>/dev/null)" ] && ok "page 5 of $f: nothing written" || fail "page 5 of $f: output written"
done

# Settings files: one without a Color key converts in true colour; binary junk is refused.
printf '[CONVERT]\r\nType=3\r\n' >"$work/bare.ini"
run -o "$work/bare" --settings "$work/bare.ini" "$src/widegamut.jpg"
expect "a settings file without Color converts in colour" sRGB "$("$IM/identify" -format '%[colorspace]' "$work/bare/widegamut.png")"
head -c 600 /dev/urandom >"$work/junk.ini"; printf '\0' >>"$work/junk.ini"
msg=$("$cli" -q -o "$work/junk" --settings "$work/junk.ini" "$src/grey.png" 2>&1); rc=$?
expect "binary settings file: usage error" 2 "$rc"
case "$msg" in *junk.ini*) ok "binary settings file: the message names the file" ;; *) fail "binary settings file: message '$msg'" ;; esac
[ ! -e "$work/junk" ] && ok "binary settings file: nothing written" || fail "binary settings file: output written"

[ "$fails" -eq 0 ] || { echo "$fails failure(s)"; exit 1; }
echo "all mixed-batch checks passed"
