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

# Outputs of one folder, with the volatile parts of documents blanked.
normalise() {  # file
  case "$1" in
    *.pdf) LC_ALL=C sed -E -e 's#/(CreationDate|ModDate) *\([^)]*\)#/\1()#g' -e 's#/ID *\[[^]]*\]#/ID[]#g' "$1" ;;
    *.ps|*.eps) LC_ALL=C sed -E -e 's#^%%CreationDate:.*#%%CreationDate:#' "$1" ;;
    *) cat "$1" ;;
  esac
}

formats="bmp jpeg png gif tiff pcx tga psd jp2 j2k dcx wbmp pdf ps ico original"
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

[ "$fails" -eq 0 ] || { echo "$fails failure(s)"; exit 1; }
echo "all mixed-batch checks passed"
