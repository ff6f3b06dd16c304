#!/usr/bin/env bash
# Renders every window and dialog of Quillmark, in Chinese and in English, into PNG files
# (offscreen grab, the shadow composed behind each window) so that a reviewer can look at them.
# Usage: scripts/screenshots.sh [OUTPUT_DIR] [PHOTO]   (default: build/screenshots; PHOTO = a
# real picture shown in the preview, default a photo of the test data or corpus)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build/screenshots}
photo=${2:-}
if [ -z "$photo" ]; then
  # A real photo from the test data or the public corpus rather than a test chip.
  for cand in "$here"/tests/data/jpeg/*.jpg "$here"/../shared/corpus/jpeg/pillow/flower.jpg \
              "$here"/../shared/corpus/jpeg/libvips/sample.jpg; do
    if [ -f "$cand" ]; then photo=$cand; break; fi
  done
fi
"$here/scripts/setup.sh"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_GUI=ON >/dev/null
# QM_BUILD_LOCK names a lock file that serialises builds on a shared machine.
${QM_BUILD_LOCK:+flock "$QM_BUILD_LOCK"} cmake --build "$here/build" -j "$(nproc 2>/dev/null || echo 2)" \
  --target qm_tests_ui qm_tests_ui_wmark >&2
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen QM_SCREENSHOT_DIR="$out" QM_SCREENSHOT_PHOTO="$photo" \
  "$here/build/tests/qm_tests_ui" screenshots >&2
QT_QPA_PLATFORM=offscreen QM_SCREENSHOT_DIR="$out" "$here/build/tests/qm_tests_ui_wmark" screenshots >&2
echo "Screenshots written to $out:"
ls -1 "$out"
