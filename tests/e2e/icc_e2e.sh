#!/usr/bin/env bash
# End-to-end: a source with an Adobe RGB (1998) compatible profile is converted to every output
# format. Formats that hold a profile must carry the source's profile with the pixels untouched
# (exiftool reads the profile description); the others must hold pixels converted to sRGB, which
# an ImageMagick conversion through the profiles gives as the reference.
# Usage: icc_e2e.sh path/to/quillmark-cli
set -u
cli=$1
IM=/usr/bin
# Free profiles of libgs-common (scripts/setup.sh installs it); used at test time, not copied.
icc_dir=/usr/share/color/icc/ghostscript
a98=$icc_dir/a98.icc
srgb=$icc_dir/srgb.icc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
check() {  # description, command...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then echo "ok   $what"; else echo "FAIL $what"; fails=$((fails + 1)); fi
}
for tool in "$IM/convert" "$IM/compare" exiftool pdfimages opj_decompress "$a98" "$srgb"; do
  [ -e "$tool" ] || command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)"; exit 1; }
done

# Source: 16 x 16 blocks of flat colour, stored 4:4:4 so that every block decodes flat (at most
# 32 colours: palette outputs are exact too), with the profile assigned (not converted to).
src=$work/src; mkdir -p "$src"
"$IM/convert" -seed 5 -size 8x4 plasma: -scale 1600% -sampling-factor 1x1 -quality 95 \
  -profile "$a98" "$src/adobe.jpg"
desc=$(exiftool -s3 -ICC_Profile:ProfileDescription "$src/adobe.jpg")
check "the source carries a profile ($desc)" test -n "$desc"
"$IM/convert" "$src/adobe.jpg" -profile "$srgb" "$work/ref.png"   # the sRGB reference
"$IM/convert" "$src/adobe.jpg" +profile '*' "$work/raw.png"        # the unconverted pixels

psnr() {  # a b -> PSNR in dB (100 for identical images)
  local v
  v=$("$IM/compare" -metric PSNR "$1" "$2" null: 2>&1 | cut -d' ' -f1)
  case $v in inf|1.#INF) v=100 ;; esac
  echo "$v"
}
at_least() { awk "BEGIN{exit !($1 >= $2)}"; }
below() { awk "BEGIN{exit !($1 < $2)}"; }
check "the reference differs from the unconverted pixels" below "$(psnr "$work/ref.png" "$work/raw.png")" 30

# format | extra options | what the output must show:
#   keep    the source's profile, pixels as in the source (lossless formats)
#   keep~   the source's profile (lossy formats)
#   srgb    no profile, pixels converted to sRGB
#   srgb~   no profile, pixels nearer the sRGB reference than the source (lossy formats)
#   none    no profile (pixels not comparable: 1-bit, icon size)
table="
png||keep
png|--color 256|keep
tiff||keep
psd||keep
jpeg||keep~
jp2||keep~
bmp||srgb
pcx||srgb
tga||srgb
gif||srgb
dcx||srgb
pdf|--compression uncompressed|srgb
j2k||srgb~
ico||none
wbmp||none
ps||none
"
while IFS='|' read -r fmt opts want; do
  [ -z "$fmt" ] && continue
  out=$work/out-$fmt${opts// /}
  # shellcheck disable=SC2086
  check "$fmt $opts: run succeeds" "$cli" -q -o "$out" --format "$fmt" $opts "$src/adobe.jpg"
  f=$(ls "$out"/* 2>/dev/null | head -1)
  [ -n "$f" ] || { echo "FAIL $fmt $opts: no output"; fails=$((fails + 1)); continue; }
  got=$(exiftool -s3 -ICC_Profile:ProfileDescription "$f" 2>/dev/null)
  # Pixels as ImageMagick reads them; PDF pages give up their image with pdfimages, J2K is read
  # by OpenJPEG's own tool.
  pix=$f
  case $fmt in
    pdf) pdfimages -png "$f" "$work/pdfimg" && pix=$work/pdfimg-000.png ;;
    j2k) opj_decompress -i "$f" -o "$work/j2k.png" >/dev/null && pix=$work/j2k.png ;;
    dcx) pix="dcx:$f" ;;
    tga) pix="tga:$f" ;;
  esac
  case $want in
    keep|keep~)
      check "$fmt $opts: carries the source's profile ('$got')" test "$got" = "$desc"
      if [ "$want" = keep ]; then
        p=$(psnr "$pix" "$work/raw.png")
        check "$fmt $opts: pixels not converted (PSNR $p dB against the source)" at_least "$p" 45
      fi ;;
    srgb|srgb~)
      check "$fmt $opts: claims no profile ('$got')" test -z "$got"
      p=$(psnr "$pix" "$work/ref.png")
      if [ "$want" = srgb ]; then
        check "$fmt $opts: pixels in sRGB (PSNR $p dB against the reference)" at_least "$p" 45
      else
        q=$(psnr "$pix" "$work/raw.png")
        check "$fmt $opts: pixels in sRGB ($p dB against the reference, $q against the source)" \
          at_least "$p" "$(awk "BEGIN{print $q + 10}")"
      fi ;;
    none)
      check "$fmt $opts: claims no profile ('$got')" test -z "$got" ;;
  esac
done <<< "$table"

# Outputs that hold the profile are sources too: their readers hand it on, so a BMP made from
# them is converted like one made from the JPEG.
for f in "$work/out-png/adobe.png" "$work/out-tiff/adobe.tif" "$work/out-psd/adobe.psd"; do
  name=$(basename "$f")
  check "$name: run succeeds" "$cli" -q -o "$work/again-${name%.*}" --format bmp "$f"
  p=$(psnr "$work/again-${name%.*}/${name%.*}.bmp" "$work/ref.png")
  check "$name to BMP: pixels in sRGB (PSNR $p dB against the reference)" at_least "$p" 45
done

# A batch: a file without a profile converted after one with a profile keeps its own colours.
"$IM/convert" "$src/adobe.jpg" +profile '*' "$work/plain.bmp"
check "mixed batch: run succeeds" "$cli" -q -o "$work/mixed" --format bmp "$src/adobe.jpg" "$work/plain.bmp"
p=$(psnr "$work/mixed/plain.bmp" "$work/plain.bmp")
check "mixed batch: the plain file is not converted (PSNR $p dB against itself)" at_least "$p" 100

# A grey conversion never leaves a profile of the other colour model: grey files carry a grey
# profile or none, colour files an RGB profile or none.
for fmt in png tiff jpeg psd jp2; do
  out=$work/grey-$fmt
  check "$fmt --color gray: run succeeds" "$cli" -q -o "$out" --format "$fmt" --color gray "$src/adobe.jpg"
  f=$(ls "$out"/* | head -1)
  space=$(exiftool -s3 -ICC_Profile:ColorSpaceData "$f" 2>/dev/null)
  model=$("$IM/identify" -format '%[colorspace]' "$f")
  case $model in Gray) allowed="GRAY" ;; *) allowed="RGB" ;; esac
  check "$fmt --color gray: profile '$space' fits the $model file" test -z "$space" -o "$space" = "$allowed"
done

echo "$fails failure(s)"
exit $((fails > 0))
