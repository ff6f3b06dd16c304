#!/usr/bin/env bash
# Builds the Debian packages: quillmark (the window) and quillmark-cli (the converter without a
# window, for machines without Qt). Usage: scripts/package.sh [BUILD_DIR]   (default: build)
# The packages are written to BUILD_DIR/packages/ and their names printed, one a line.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
"$here/scripts/setup.sh"
# Keep the build's other settings (e.g. QM_WERROR); only make sure it is a release build with
# both front ends.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_CLI=ON -DQM_BUILD_GUI=ON >/dev/null
# QM_BUILD_LOCK names a lock file that serialises builds on a shared machine.
${QM_BUILD_LOCK:+flock "$QM_BUILD_LOCK"} cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
  --target quillmark quillmark-cli quillmark_man quillmark-cli_man quillmark-cli_completions quillmark_icons >&2
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >&2)
ls -1 "$build"/packages/*.deb
