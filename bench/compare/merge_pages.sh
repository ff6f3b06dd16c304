#!/usr/bin/env bash
# Merging scanned pages into one multi-page file: quillmark-cli --merge into a TIFF and a DCX,
# against ImageMagick (`convert *.png out.tif`, `convert *.png out.dcx`) and libtiff's tiffcp
# (which copies ready TIFF pages; the floor). Each job runs for N = 50, 100 and 200 pages so the
# growth with the page count shows: a merge that copies the file for every page grows with N^2,
# one that appends grows with N.
#
#   bench/compare/merge_pages.sh [build-dir]
#   QM_BENCH_PAGES="50 100 200"  page counts; QM_BENCH_DPI=100 scan resolution of the A4 pages
#   QM_BENCH_ROUNDS=1            repetitions (best wall time is kept)
#   QM_BENCH_TOOLS="quillmark imagemagick tiffcp"
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
cli=$build/src/cli/quillmark-cli
[ -x "$cli" ] || { echo "build quillmark-cli first"; exit 1; }
counts=${QM_BENCH_PAGES:-50 100 200}
dpi=${QM_BENCH_DPI:-100}
rounds=${QM_BENCH_ROUNDS:-1}
tools=${QM_BENCH_TOOLS:-quillmark imagemagick tiffcp}
work=${QM_BENCH_DIR:-$(mktemp -d)}
mkdir -p "$work"
max=0
for n in $counts; do [ "$n" -gt "$max" ] && max=$n; done

# ---- inputs: grey A4 scans (text-like lines on white), one PNG and one TIFF each ----
w=$((827 * dpi / 100)); h=$((1169 * dpi / 100))
src=$work/pages-$dpi
if [ ! -f "$src/.done-$max" ]; then
  rm -rf "$src"; mkdir -p "$src/png" "$src/tif"
  draw=()
  for y in $(seq $((h / 14)) $((h / 50)) $((h - h / 14))); do
    draw+=(-draw "rectangle $((w / 14)),$y,$((w - w / 14 - (y * 37) % (w / 4))),$((y + h / 130))")
  done
  convert -size "${w}x${h}" xc:white -fill '#303030' "${draw[@]}" -colorspace Gray -depth 8 "$src/base.png"
  for i in $(seq -w 1 "$max"); do
    convert "$src/base.png" -roll "+$((10#$i * 7))+$((10#$i * 3))" -depth 8 "$src/png/page-$i.png"
    convert "$src/png/page-$i.png" -compress none "$src/tif/page-$i.tif"
  done
  touch "$src/.done-$max"
fi
for n in $counts; do
  for kind in png tif; do
    d=$work/in-$kind-$n
    if [ ! -d "$d" ]; then
      mkdir -p "$d"
      ls "$src/$kind" | head -n "$n" | while read -r f; do ln -s "$src/$kind/$f" "$d/$f"; done
    fi
  done
done

# ImageMagick's distribution policy caps its pixel cache far below 200 pages held at once; for
# this run only it gets a relaxed policy from a temporary folder (nothing under /etc changes).
policy=$work/im-policy
mkdir -p "$policy"
cat >"$policy/policy.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="area" value="16GP"/>
  <policy domain="resource" name="disk" value="64GiB"/>
</policymap>
XML

# ---- one timed run: wall seconds, peak memory (MiB) and bytes written (MiB) of Cmd, best of
# the rounds. Bytes written are the wchar count the kernel keeps for the process.
timed() {
  local best="" mem="" wrote=""
  for _ in $(seq 1 "$rounds"); do
    rm -rf "$work/out"; mkdir -p "$work/out"
    if ! /usr/bin/time -o "$work/time.txt" -f '%e %M' \
        bash -c '"$@" >/dev/null 2>"$0"; rc=$?; grep wchar /proc/$$/io >"$0.io"; exit $rc' \
        "$work/stderr.txt" "$@"; then
      echo "failed: $1 ($(head -c 300 "$work/stderr.txt"))" >&2
      echo "0 0 0"; return
    fi
    local out t m w
    out=$(tail -n 1 "$work/time.txt"); t=${out% *}; m=${out#* }
    w=$(awk '{print $2}' "$work/stderr.txt.io")
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; mem=$m; wrote=$w; fi
  done
  echo "$best $((mem / 1024)) $((wrote / 1048576))"
}

printf '%-12s %-5s %6s %9s %9s %9s %9s %9s\n' tool fmt pages seconds s/page peak_MiB out_MiB wrote_MiB
for fmt in tiff dcx; do
  for n in $counts; do
    for tool in $tools; do
      case $tool in
        quillmark)
          cmd=("$cli" -q -j 1 -o "$work/out" --format "$fmt" --color gray --merge "$work/in-png-$n")
          [ "$fmt" = tiff ] && cmd+=(--compression uncompressed) ;;
        imagemagick)
          cmd=(env MAGICK_CONFIGURE_PATH="$policy" convert "$work/in-png-$n"/*.png)
          [ "$fmt" = tiff ] && cmd+=(-compress none)
          cmd+=("$work/out/all.$fmt") ;;
        tiffcp) [ "$fmt" = tiff ] || continue; cmd=(tiffcp "$work/in-tif-$n"/*.tif "$work/out/all.tif") ;;
        *) continue ;;
      esac
      read -r t m wr < <(timed "${cmd[@]}")
      size=$(du -b -c "$work/out"/* 2>/dev/null | tail -n 1 | awk '{printf "%.1f", $1 / 1048576}')
      printf '%-12s %-5s %6d %9.2f %9.4f %9d %9s %9d\n' "$tool" "$fmt" "$n" "$t" "$(awk "BEGIN{print $t / $n}")" "$m" "$size" "$wr"
    done
  done
done
