#!/usr/bin/env bash
# End-to-end: quillmark-cli converts real files; independent programs (ImageMagick, pngcheck,
# jpeginfo) check what it wrote. Usage: cli_e2e.sh path/to/quillmark-cli
set -u
cli=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
corpus="${QM_CORPUS_DIR:-$root/tests/data}"
# The real ImageMagick programs, never a stand-in earlier on the PATH.
IM=/usr/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
check() {  # description, command...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then echo "ok   $what"; else echo "FAIL $what"; fails=$((fails + 1)); fi
}
for tool in "$IM/convert" "$IM/identify" "$IM/compare" pngcheck jpeginfo djpeg; do
  command -v "$tool" >/dev/null || { echo "missing tool $tool (scripts/setup.sh installs it)"; exit 1; }
done

# ---- sources: generated deterministically, plus public files made by others ----
src=$work/src; mkdir -p "$src"
"$IM/convert" -seed 7 -size 320x240 plasma:red-blue -quality 92 "$src/photo.jpg"
"$IM/convert" -size 200x150 gradient:yellow-navy \( -size 200x150 radial-gradient:white-black \) \
  -alpha off -compose CopyOpacity -composite "$src/alpha.png"
"$IM/convert" -seed 3 -size 97x61 plasma: -colors 200 -type Palette BMP3:"$src/palette.bmp"
"$IM/convert" -size 64x48 pattern:checkerboard -type TrueColor "$src/check.bmp"
# A missing test file is a broken checkout, never a reason to test less.
for f in png/pngsuite/basn2c08.png png/pngsuite/basn0g04.png bmp/bmpsuite/g/rgb24.bmp; do
  cp "$corpus/$f" "$src/" || { echo "FAIL missing test file $corpus/$f"; exit 1; }
done
n_src=$(ls "$src" | wc -l)

# ---- every writable format, default options ----
for fmt in bmp png jpeg wbmp; do
  out=$work/out-$fmt
  check "$fmt: run succeeds" "$cli" -q -o "$out" --format "$fmt" "$src"
  check "$fmt: one output per source" test "$(ls "$out" | wc -l)" -eq "$n_src"
  for f in "$out"/*; do
    check "$fmt: $(basename "$f") is read by ImageMagick" "$IM/identify" "$f"
  done
done
for f in "$work"/out-png/*.png; do check "pngcheck $(basename "$f")" pngcheck -q "$f"; done
for f in "$work"/out-jpeg/*.jpg; do check "jpeginfo $(basename "$f")" jpeginfo -c "$f"; done

# ---- a plain conversion keeps every pixel ----
for f in check.bmp basn2c08.png rgb24.bmp; do
  base=${f%.*}
  ae=$("$IM/compare" -metric AE "$src/$f" "$work/out-png/$base.png" null: 2>&1)
  check "PNG of $f is pixel-identical (AE $ae)" test "$ae" = "0"
  ae=$("$IM/compare" -metric AE "$src/$f" "$work/out-bmp/$base.bmp" null: 2>&1)
  check "BMP of $f is pixel-identical (AE $ae)" test "$ae" = "0"
done

# ---- sizes of the resize modes ----
size_of() { "$IM/identify" -format '%wx%h' "$1"; }
"$cli" -q -o "$work/half" --format png --scale 50 "$src/photo.jpg"
check "50% gives 160x120" test "$(size_of "$work/half/photo.png")" = "160x120"
"$IM/convert" "$src/photo.jpg" -filter Lanczos -resize 50% "$work/im-half.png"
psnr=$("$IM/compare" -metric PSNR "$work/im-half.png" "$work/half/photo.png" null: 2>&1 | cut -d' ' -f1)
check "50% Lanczos agrees with ImageMagick (PSNR $psnr dB >= 30)" awk "BEGIN{exit !($psnr >= 30)}"
"$cli" -q -o "$work/crop" --format png --size 100x100 --mode crop "$src/photo.jpg"
check "stretch-crop gives 100x100" test "$(size_of "$work/crop/photo.png")" = "100x100"
"$cli" -q -o "$work/fit" --format png --size 100x100 --mode fit "$src/photo.jpg"
check "fit gives 100x75" test "$(size_of "$work/fit/photo.png")" = "100x75"
"$cli" -q -o "$work/fill" --format png --size 100x100 --mode fit --fill '#00ff00' "$src/photo.jpg"
check "fit with fill gives 100x100" test "$(size_of "$work/fill/photo.png")" = "100x100"
check "fill colour in the band" test "$("$IM/convert" "$work/fill/photo.png" -format '%[pixel:p{50,2}]' info:)" = "srgb(0,255,0)"
"$cli" -q -o "$work/rot" --format png --rotate cw90 "$src/photo.jpg"
check "rotation swaps the sides" test "$(size_of "$work/rot/photo.png")" = "240x320"
"$cli" -q -o "$work/alpha" --format jpeg "$src/alpha.png"
check "alpha over white for JPEG" test "$("$IM/identify" -format '%[channels]' "$work/alpha/alpha.jpg")" = "srgb"
"$cli" -q -o "$work/keep" --format png "$src/alpha.png"
check "PNG keeps alpha" test "$("$IM/identify" -format '%[opaque]' "$work/keep/alpha.png" | tr A-Z a-z)" = "false"
"$cli" -q -o "$work/p256" --format bmp --color 256 "$src/photo.jpg"
check "256 colours: 8 bits per pixel" test "$(od -An -tu2 -j28 -N2 "$work/p256/photo.bmp" | tr -d ' ')" = "8"
check "256 colours: run-length compressed" test "$(od -An -tu4 -j30 -N4 "$work/p256/photo.bmp" | tr -d ' ')" = "1"

# ---- names and clash rule ----
"$cli" -q -o "$work/names" --format png "$src/photo.jpg" "$src/photo.jpg" "$src/photo.jpg"
check "renamed on clash" test -f "$work/names/photo-002.png"
"$cli" -q -o "$work/names" --format png --overwrite "$src/photo.jpg"
check "overwrite adds no number" test ! -f "$work/names/photo-003.png"

# ---- one job or four: the same bytes ----
"$cli" -q -j 1 -o "$work/j1" --format png --scale 70 "$src"
"$cli" -q -j 4 -o "$work/j4" --format png --scale 70 "$src"
check "--jobs 1 and --jobs 4 write identical files" diff -r "$work/j1" "$work/j4"

# ---- bad sources end in the error list; the run finishes ----
bad=$work/bad; mkdir -p "$bad"
cp "$src/photo.jpg" "$bad/good.jpg"
head -c 700 "$src/photo.jpg" > "$bad/truncated.jpg"
: > "$bad/empty.png"
echo "not an image" > "$bad/text.bmp"
"$cli" -q -o "$work/badout" --format png "$bad"/* 2> "$work/bad.err"
rc=$?
check "bad sources: exit status 1" test "$rc" -eq 1
check "bad sources: the good one converted" test -f "$work/badout/good.png"
check "bad sources: listed" grep -q "empty.png" "$work/bad.err"
"$cli" --format nope "$src/photo.jpg" -o "$work/usage" >/dev/null 2>&1
rc=$?
check "usage error: exit status 2" test "$rc" -eq 2

# ---- a TIFF whose strip ends early fails with the reason, and nothing is written ----
# An 8 x 8 grey page, uncompressed, the directory first; the strip says 64 bytes, the file holds 20.
le() { local v=$2 i; for ((i = 0; i < $1; i++)); do printf '\\x%02x' $(((v >> (8 * i)) & 255)); done; }
entry() { le 2 "$1"; le 2 "$2"; le 4 1; le 4 "$3"; }
cut=$(
  printf 'II'; le 2 42; le 4 8; le 2 9
  entry 256 3 8; entry 257 3 8; entry 258 3 8; entry 259 3 1; entry 262 3 1
  entry 273 4 122; entry 277 3 1; entry 278 3 8; entry 279 4 64; le 4 0
  for ((i = 0; i < 20; i++)); do le 1 $((i * 12)); done
)
printf "$cut" > "$bad/cut.tif"
check "cut TIFF strip: the file is 142 bytes" test "$(stat -c %s "$bad/cut.tif")" -eq 142
"$cli" -o "$work/cutout" -f png "$bad/cut.tif" > "$work/cut.out" 2>&1
rc=$?
check "cut TIFF strip: exit status 1 ($rc)" test "$rc" -eq 1
check "cut TIFF strip: the reason is given" grep -q "strip 0 ends early" "$work/cut.out"
check "cut TIFF strip: no output" test -z "$(ls -A "$work/cutout" 2>/dev/null)"

# ---- command-line faults: each checked by exit status and what is on disk ----
run_rc() { "$@" >/dev/null 2>&1; echo $?; }
# A settings template (.ecv): "TARNELWICK", the settings INI, then the watermark member.
make_template() {  # out.ecv ini-text [watermark-file]
  local out=$1 ini=$2 wm=${3:-}
  { printf 'TARNELWICK%08d' "${#ini}"; printf '%s' "$ini"
    if [ -n "$wm" ]; then printf '%20s%08d' "Wpng.w" "$(stat -c %s "$wm")"; cat "$wm"; fi; } > "$out"
}
cf=$work/cf; mkdir -p "$cf"
"$IM/convert" -size 100x60 xc:white "$cf/white.png"
"$IM/convert" -size 20x20 xc:red "$cf/mark.png"
pixel() { "$IM/convert" "$1" -format "%[pixel:p{$2}]" info:; }

# 1. A template's watermark image is drawn, and the data folder's carried watermark is not touched.
make_template "$cf/wm.ecv" $'[CONVERT]\r\nType=3\r\nShuiYin=1\r\nShuiYinPos=5\r\nShuiYinTrans=255\r\nShuiYinScale=100\r\n' "$cf/mark.png"
cfg=$work/cfg; mkdir -p "$cfg/quillmark/Temp"; cp "$cf/white.png" "$cfg/quillmark/Temp/Wpng.w"
rc=$(XDG_CONFIG_HOME=$cfg run_rc "$cli" -q -o "$work/tpl" --color 24bit --template "$cf/wm.ecv" "$cf/white.png")
check "template: exit status 0 ($rc)" test "$rc" -eq 0
check "template: its watermark is drawn in the centre" test "$(pixel "$work/tpl/white.png" 50,30)" = "srgb(255,0,0)"
check "template: the corner keeps the source" test "$(pixel "$work/tpl/white.png" 2,2)" = "srgb(255,255,255)"
check "template: the carried watermark is untouched" cmp "$cf/white.png" "$cfg/quillmark/Temp/Wpng.w"

# 2. The settings file is laid over the template key by key (the template's rotation stays).
make_template "$cf/rot.ecv" $'[CONVERT]\r\nType=3\r\nRotate90=1\r\nRotateIdx=1\r\n'
printf '[CONVERT]\nResize=1\nUseScale=1\nScale=50\n' > "$cf/half.ini"
rc=$(run_rc "$cli" -q -o "$work/layer" --color 24bit --template "$cf/rot.ecv" --settings "$cf/half.ini" "$cf/white.png")
check "layering: exit status 0 ($rc)" test "$rc" -eq 0
check "layering: rotated by the template, halved by the settings file" test "$(size_of "$work/layer/white.png")" = "30x50"

# 3. A format without a writer (asked of --help, so it holds as codecs land) and a merge that
#    cannot be made are usage errors before any file is read.
writable=$("$cli" --help | tr -s ' \n' ' ' | sed -n 's/.*This build writes: \([a-z0-9, ]*\).*/\1/p' | sed 's/ *$//')
unwritable=""
for f in gif tiff pcx tga psd jp2 j2k dcx pdf ps ico; do
  case ", $writable," in *", $f,"*) ;; *) unwritable=$f; break ;; esac
done
if [ -n "$unwritable" ]; then
  rc=$(run_rc "$cli" -q -o "$work/nowriter" --format "$unwritable" "$cf/white.png")
  check "no writer for $unwritable: exit status 2 ($rc)" test "$rc" -eq 2
  check "no writer for $unwritable: nothing written" test ! -e "$work/nowriter"
else
  echo "ok   every format has a writer: refusal not exercised"
fi
rc=$(run_rc "$cli" -q -o "$work/nomerge" --format png --merge "$cf/white.png")
check "merge into PNG: exit status 2 ($rc)" test "$rc" -eq 2

# 4. Options that would be ignored are refused.
while IFS='|' read -r what args; do
  # shellcheck disable=SC2086
  rc=$(run_rc "$cli" -q -o "$work/ignored" $args "$cf/white.png")
  check "refused: $what ($rc)" test "$rc" -eq 2
done <<EOT
--quality with PNG|--format png --quality 80
--icon-size without ICO|--format png --icon-size 48
--mode without --size|--format png --mode fit
--fill without --size|--format png --fill red
--scale with --size|--format png --scale 50 --size 10x10
-o with --same-folder|--same-folder --format png
--wm-opacity without --watermark|--format png --wm-opacity 100
--wm-margin-x at the centre cell|--format png --watermark $cf/mark.png --wm-margin-x 10
EOT
check "refused options wrote nothing" test ! -e "$work/ignored"

# 5. --compression names its accepted values.
"$cli" -q -o "$work/comp" --format jp2 --compression 15 "$cf/white.png" 2> "$work/comp.err"
rc=$?
check "jp2 rate 15: exit status 2 ($rc)" test "$rc" -eq 2
check "jp2 rate 15: the accepted rates are named" grep -q "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30" "$work/comp.err"

# 6. --no- switches turn off what a settings file turns on.
printf '[CONVERT]\nType=3\nRotate90=1\nRotateIdx=1\nResize=1\nUseScale=1\nScale=50\n' > "$cf/on.ini"
"$cli" -q -o "$work/noswitch" --color 24bit --settings "$cf/on.ini" --no-rotate --no-resize "$cf/white.png"
check "--no-rotate --no-resize: size unchanged" test "$(size_of "$work/noswitch/white.png")" = "100x60"

# 7. Ctrl-C while the last entry converts: the entry is finished, the exit status is 130.
"$IM/convert" -size 1500x1500 plasma:red-blue "$cf/big.png"
"$cli" -o "$work/cancel" --format bmp --scale 500 "$cf/big.png" 2> "$work/cancel.err" &
pid=$!
for _ in $(seq 1 200); do grep -q "Processing" "$work/cancel.err" 2>/dev/null && break; sleep 0.05; done
kill -INT "$pid"
wait "$pid"
rc=$?
check "cancel during the last entry: exit status 130 ($rc)" test "$rc" -eq 130
check "cancel during the last entry: the entry is finished" test "$(size_of "$work/cancel/big.bmp")" = "7500x7500"

# 8. Inputs without a readable image are a usage error naming them.
mkdir -p "$work/emptydir"; echo text > "$work/emptydir/notes.txt"
"$cli" -q -o "$work/none" --format png "$work/emptydir" 2> "$work/none.err"
rc=$?
check "no image files: exit status 2 ($rc)" test "$rc" -eq 2
check "no image files: the input is named" grep -q "emptydir" "$work/none.err"

# 9. --help answers the first questions; --version prints the one version string.
"$cli" --help > "$work/help.txt"
for want in "Default: original" "10-500" "5-10000" "10-1000" "0-255" "0-500" "0-5" "Exit status" "130"; do
  check "--help mentions '$want'" grep -qF -- "$want" "$work/help.txt"
done
version=$(sed -n 's/.*kAppVersion = "\([^"]*\)".*/\1/p' "$root/src/core/language.h")
check "--version prints $version" test "$("$cli" --version)" = "quillmark-cli $version"

# 10. A name that is only an extension keeps an empty base.
cp "$cf/white.png" "$cf/.png"
"$cli" -q -o "$work/dot" --format bmp "$cf/.png"
check "'.png' is written as '.bmp'" "$IM/identify" "bmp:$work/dot/.bmp"

# --skip-existing leaves existing outputs alone and converts the rest.
mkdir -p "$work/skip"; echo "keep me" > "$work/skip/white.png"
cp "$cf/mark.png" "$cf/other.png"
"$cli" -o "$work/skip" --format png --skip-existing "$cf/white.png" "$cf/other.png" 2> "$work/skip.err"
rc=$?
check "skip-existing: exit status 0 ($rc)" test "$rc" -eq 0
check "skip-existing: the existing output is untouched" test "$(cat "$work/skip/white.png")" = "keep me"
check "skip-existing: no renamed copy" test ! -e "$work/skip/white-001.png"
check "skip-existing: the other source converted" "$IM/identify" "$work/skip/other.png"
check "skip-existing: reported as skipped" grep -q "1 of 2 converted, 1 skipped" "$work/skip.err"

# JPEG pages that need no pixel change go into PDFs as they are: the document holds the
# source's own bytes (no decode, no second lossy encoding); any change decodes them.
jp=$work/jpegpdf; mkdir -p "$jp"
"$IM/convert" -seed 9 -size 320x240 plasma: -quality 85 "$jp/colour.jpg"
"$IM/convert" -seed 9 -size 200x100 plasma: -colorspace Gray -quality 80 "$jp/grey.jpg"
cp "$jp/colour.jpg" "$jp/turned.jpg"; exiftool -q -overwrite_original -Orientation=6 -n "$jp/turned.jpg"
"$cli" -q -o "$jp/single" --format pdf "$jp/colour.jpg" "$jp/grey.jpg"
"$cli" -q -o "$jp/merged" --format pdf --merge "$jp/colour.jpg" "$jp/grey.jpg"
(cd "$jp" && pdfimages -j single/colour.pdf s && pdfimages -j single/grey.pdf g && pdfimages -j merged/colour.pdf m)
check "untouched JPEG page: the PDF holds the source's bytes" cmp "$jp/colour.jpg" "$jp/s-000.jpg"
check "untouched grey JPEG page: the PDF holds the source's bytes" cmp "$jp/grey.jpg" "$jp/g-000.jpg"
check "merged untouched JPEG pages: both sources' bytes" sh -c "cmp '$jp/colour.jpg' '$jp/m-000.jpg' && cmp '$jp/grey.jpg' '$jp/m-001.jpg'"
check "merged untouched JPEG pages: poppler renders two pages" sh -c "pdftoppm -r 20 -png '$jp/merged/colour.pdf' '$jp/r' && test -f '$jp/r-1.png' && test -f '$jp/r-2.png'"
# The same for PostScript: the ASCII85 data of each page decodes to the source's bytes, and
# Ghostscript draws the pages.
"$cli" -q -o "$jp/ps" --format ps "$jp/colour.jpg" "$jp/grey.jpg"
"$cli" -q -o "$jp/psm" --format ps --merge "$jp/grey.jpg" "$jp/colour.jpg"
a85_pages() {  # file: every page's data decoded, one after the other
  perl -0777 -ne 'while (/^(?:color)?image\r?\n(.*?)~>/smg) { my $d = $1; $d =~ s/\s//g; $d =~ s/z/!!!!!/g;
    while (length $d) { my $g = substr($d, 0, 5, ""); my $n = length $g; $g .= "u" x (5 - $n); my $v = 0;
      $v = $v * 85 + ord($_) - 33 for split //, $g; print substr(pack("N", $v), 0, $n - 1); } }' "$1"
}
a85_pages "$jp/ps/colour.ps" > "$jp/ps-colour.jpg"; a85_pages "$jp/ps/grey.ps" > "$jp/ps-grey.jpg"
check "untouched JPEG page in PostScript: the source's bytes" cmp "$jp/colour.jpg" "$jp/ps-colour.jpg"
check "untouched grey JPEG page in PostScript: the source's bytes" cmp "$jp/grey.jpg" "$jp/ps-grey.jpg"
a85_pages "$jp/psm/grey.ps" > "$jp/psm.bin"
check "merged PostScript: both pages are the sources' bytes" sh -c "cat '$jp/grey.jpg' '$jp/colour.jpg' | cmp - '$jp/psm.bin'"
check "Ghostscript draws the untouched PostScript pages" gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r20 -o "$jp/gs-%d.png" "$jp/ps/colour.ps" "$jp/ps/grey.ps" "$jp/psm/grey.ps"
check "Ghostscript drew four pages" test -f "$jp/gs-4.png"
"$cli" -q -o "$jp/scaled" --format pdf --scale 50 "$jp/colour.jpg"
check "a resized JPEG page is decoded (160x120 image)" sh -c "pdfimages -list '$jp/scaled/colour.pdf' | grep -q ' 160 *120 '"
"$cli" -q -o "$jp/turned" --format pdf "$jp/turned.jpg"
check "a JPEG page that must be turned upright is decoded (240x320 image)" sh -c "pdfimages -list '$jp/turned/turned.pdf' | grep -q ' 240 *320 '"

# A JPEG whose JFIF header gives dots per centimetre keeps its resolution: 118 per cm is 300 dpi.
"$IM/convert" -size 20x10 xc:red -units PixelsPerCentimeter -density 118 "$work/dpcm.jpg"
"$cli" -q -o "$work/dpcm" --format png "$work/dpcm.jpg"
check "118 dots per cm read as 300 dpi ($("$IM/identify" -units PixelsPerInch -format '%x' "$work/dpcm/dpcm.png"))" \
  awk -v r="$("$IM/identify" -units PixelsPerInch -format '%x' "$work/dpcm/dpcm.png")" 'BEGIN { exit !(r > 299.5 && r < 300.5) }'

# A JPEG shrunk to a quarter is decoded reduced in the DCT, then resampled: the thumbnail stays
# within 40 dB of the one made from the full-size decode, and --exact-shrink gives that one.
th=$work/thumbs; mkdir -p "$th"
"$IM/convert" -seed 4 -size 400x300 plasma: -resize 1600x1200 -attenuate 0.3 +noise Gaussian -quality 92 "$th/photo.jpg"
"$cli" -q -o "$th/fast" --format png --size 320x240 --mode fit "$th/photo.jpg"
"$cli" -q -o "$th/exact" --format png --size 320x240 --mode fit --exact-shrink "$th/photo.jpg"
check "reduced decode: the thumbnail has the asked size" test "$(size_of "$th/fast/photo.png")" = "320x240"
psnr=$("$IM/compare" -metric PSNR "$th/exact/photo.png" "$th/fast/photo.png" null: 2>&1 | cut -d' ' -f1)
check "reduced decode: within 40 dB of the full decode (PSNR $psnr)" awk -v p="$psnr" 'BEGIN { exit !(p == "inf" || p >= 40) }'
check "reduced decode: --exact-shrink decodes in full (the outputs differ)" sh -c "! cmp -s '$th/fast/photo.png' '$th/exact/photo.png'"

# A JPEG only turned and written as JPEG is turned in its coded blocks: the output decodes to
# exactly the decoded source turned (float DCT, no fancy upsampling: every block on its own). A
# size that is not a whole number of blocks is re-encoded at its size, or trimmed when asked.
lt=$work/lossless; mkdir -p "$lt"
"$IM/convert" -seed 5 -size 317x237 plasma: -sampling-factor 2x2 -quality 85 "$lt/odd.jpg"
"$cli" -q -o "$lt/rot" --format jpg --rotate cw90 --report "$lt/rot.json" "$src/photo.jpg"
djpeg -nosmooth -dct float -ppm "$src/photo.jpg" | "$IM/convert" ppm:- -rotate 90 "$lt/want.ppm"
djpeg -nosmooth -dct float -ppm "$lt/rot/photo.jpg" > "$lt/got.ppm"
ae=$("$IM/compare" -metric AE "$lt/want.ppm" "$lt/got.ppm" null: 2>&1)
check "lossless cw90: exact (AE $ae)" test "$ae" = "0"
check "lossless cw90: in the report" grep -q 'rot/photo.jpg' "$lt/rot.json"
"$cli" -q -o "$lt/trim" --format jpg --rotate cw90 --lossless-trim "$lt/odd.jpg"
check "--lossless-trim cuts the partial blocks (224x317)" test "$(size_of "$lt/trim/odd.jpg")" = "224x317"
"$cli" -q -o "$lt/notrim" --format jpg --rotate cw90 "$lt/odd.jpg"
check "without --lossless-trim the size is kept (237x317)" test "$(size_of "$lt/notrim/odd.jpg")" = "237x317"

# A camera raw file: read from its embedded preview when the output is no larger than it, developed
# with --raw-develop; the report says which, and the EXIF the picture keeps is upright.
rw=$work/raw; mkdir -p "$rw"
cp "$root/tests/data/raw/own/mosaic.dng" "$rw/shot.dng"
"$cli" -q -o "$rw/p" --format jpeg --size 32x32 --mode fit --keep-exif --report "$rw/p.json" "$rw/shot.dng"
"$cli" -q -o "$rw/d" --format jpeg --size 32x32 --mode fit --raw-develop --report "$rw/d.json" "$rw/shot.dng"
check "raw: the preview path is reported" grep -q '"raw":"preview"' "$rw/p.json"
check "raw: --raw-develop develops" grep -q '"raw":"developed"' "$rw/d.json"
check "raw: output size" test "$(size_of "$rw/p/shot.jpg")" = "32x24"
check "raw: the camera's EXIF is kept" test "$(exiftool -s3 -Make -Orientation -n "$rw/p/shot.jpg" | tr '\n' ' ')" = "Quilltest 1 "

echo "$fails failure(s)"
exit $((fails > 0))
