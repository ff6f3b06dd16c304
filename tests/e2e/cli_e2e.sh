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
for tool in "$IM/convert" "$IM/identify" "$IM/compare" pngcheck jpeginfo; do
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

echo "$fails failure(s)"
exit $((fails > 0))
