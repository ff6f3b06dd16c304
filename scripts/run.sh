#!/usr/bin/env bash
# Installs what is needed, builds, and runs Quillmark: with arguments the command-line converter,
# without them the window (when it is built) or a short usage text.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
"$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j "$jobs" >&2
cli="$here/build/src/cli/quillmark-cli"
gui="$here/build/src/ui/quillmark"
if [ $# -gt 0 ]; then
  exec "$cli" "$@"
fi
if [ -x "$gui" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec "$gui"
fi
if [ -x "$cli" ]; then
  echo "Quillmark is built. No display was found, so here is the command-line converter:"
  exec "$cli" --help
fi
echo "Quillmark's library is built in $here/build; the front ends arrive with later work."
