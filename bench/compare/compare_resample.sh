#!/usr/bin/env bash
# Side-by-side Lanczos3 halving of a 4000 x 3000 24-bit image: ours, libvips and ImageMagick,
# on 1 and 2 threads, best of REPS runs each, interleaved so that load on the machine hits all
# three alike.
#   ours, libvips: in process, input decoded into memory beforehand, result computed into memory.
#   ImageMagick:   `convert in.mpc -filter Lanczos -resize 50% null:` minus `convert in.mpc null:`
#                  (MPC is ImageMagick's memory-mapped uncompressed format; null: writes nothing).
# Usage: bench/compare/compare_resample.sh [BUILD_DIR] [REPS]   (run from the repository root)
set -euo pipefail
build=${1:-build}
reps=${2:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
im=/usr/bin/convert

"$im" -size 4000x3000 gradient:'#204080-#f0c020' -attenuate 0.4 +noise Gaussian -depth 8 "$work/in.ppm"
vips copy "$work/in.ppm" "$work/in.v"
"$im" "$work/in.ppm" "$work/in.mpc"

g++ -std=c++20 -O2 -Isrc bench/compare/qm_resize_time.cpp "$build/libqm_proc.a" "$build/libqm_image.a" \
    -llcms2 -lpthread -o "$work/qm_resize_time"
cc -O2 bench/compare/vips_resize_time.c $(pkg-config --cflags --libs vips) -o "$work/vips_resize_time"

# Best wall and user+sys seconds of a command over REPS runs.
best_time() {
    local bw=999999 bc=999999
    for _ in $(seq "$reps"); do
        /usr/bin/time -o "$work/time.txt" -f "%e %U %S" "$@" > /dev/null 2>&1
        read -r wall cpu < <(awk '{print $1*1000, ($2+$3)*1000}' "$work/time.txt")
        bw=$(awk -v a="$bw" -v b="$wall" 'BEGIN{print (b<a)?b:a}')
        bc=$(awk -v a="$bc" -v b="$cpu" 'BEGIN{print (b<a)?b:a}')
    done
    echo "$bw $bc"
}

printf "%-8s %-12s %12s %12s\n" threads tool "wall ms" "cpu ms"
for t in 1 2; do
    read -r qw qc < <("$work/qm_resize_time" "$work/in.ppm" 2000 1500 "$t" "$reps" 2>/dev/null)
    read -r vw vc < <("$work/vips_resize_time" "$work/in.v" 0.5 "$t" "$reps" 2>/dev/null)
    read -r mw mc < <(MAGICK_THREAD_LIMIT=$t best_time "$im" "$work/in.mpc" -filter Lanczos -resize 50% null:)
    read -r bw bc < <(MAGICK_THREAD_LIMIT=$t best_time "$im" "$work/in.mpc" null:)
    printf "%-8s %-12s %12.1f %12.1f\n" "$t" quillmark "$qw" "$qc"
    printf "%-8s %-12s %12.1f %12.1f\n" "$t" libvips "$vw" "$vc"
    printf "%-8s %-12s %12.1f %12.1f\n" "$t" imagemagick "$(awk -v a="$mw" -v b="$bw" 'BEGIN{print a-b}')" \
        "$(awk -v a="$mc" -v b="$bc" 'BEGIN{print a-b}')"
done
