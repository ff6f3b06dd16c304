#!/usr/bin/env bash
# Builds the Debian packages and checks them as a user's machine would meet them: lintian, then
# dpkg -i, the installed programs run with the checkout out of reach (a private mount namespace
# lays an empty folder over it, or, where that is not allowed, the build folder is renamed for
# the time of the checks), the desktop entry, AppStream data, MIME types, manual pages and
# completions validated where they were installed, and dpkg -r leaving nothing behind.
# Needs root (dpkg -i). Usage: tests/package/package_check.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "package_check: needs root to install the packages" >&2
  exit 1
fi

echo "-- building the packages"
mapfile -t debs < <("$here/scripts/package.sh" "$build")
[ ${#debs[@]} -eq 2 ] || { echo "package_check: expected two packages, got: ${debs[*]}" >&2; exit 1; }

echo "-- lintian"
# lintian fails on errors; the warnings and notes it prints are listed in the log.
lintian --allow-root --fail-on error "${debs[@]}"

work=$(mktemp -d)
cleanup() {
  # Never leave the packages installed, nor the build folder renamed, whatever failed.
  dpkg -r quillmark quillmark-cli >/dev/null 2>&1 || true
  if [ -n "${moved:-}" ] && [ -d "$moved" ]; then mv "$moved" "$build"; fi
  rm -rf "$work"
}
trap cleanup EXIT
cp "${debs[@]}" "$work/"
cp "$here/tests/package/installed_checks.sh" "$work/"
cp "$here/tests/data/jpeg/libvips/sample.jpg" "$work/sample.jpg"
version=$(dpkg-deb -f "${debs[0]}" Version)

echo "-- installed checks"
hidden=("$here")
case "$build" in "$here"/*) ;; *) hidden+=("$build") ;; esac
if unshare --mount --propagation private true 2>/dev/null; then
  # shellcheck disable=SC2016
  unshare --mount --propagation private bash -c '
    set -e
    work=$1; version=$2; shift 2
    for d in "$@"; do mount -t tmpfs -o size=1m,mode=0555 qm-hidden "$d"; done
    cd /
    bash "$work/installed_checks.sh" "$work" "$version" "$@"' _ "$work" "$version" "${hidden[@]}"
else
  echo "(no private mount namespace here: the build folder is renamed instead)"
  moved="$build.away.$$"
  mv "$build" "$moved"
  (cd / && bash "$work/installed_checks.sh" "$work" "$version" "$build")
  mv "$moved" "$build"
  moved=
fi
echo "== package checks passed"
