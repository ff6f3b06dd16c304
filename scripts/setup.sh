#!/usr/bin/env bash
# Installs every Debian package Quillmark needs to build, test and run.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev zlib1g-dev libdeflate-dev libopenjp2-7-dev liblcms2-dev
  libwebp-dev libheif-dev libavif-dev libjxl-dev libraw-dev
  libcli11-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n libxcb1-dev
  fonts-noto-cjk xvfb xauth openbox xcompmgr x11-utils xdotool
  imagemagick libtiff-tools poppler-utils qpdf ghostscript libgs-common pngcheck jpeginfo
  libopenjp2-tools libjpeg-turbo-progs libimage-exiftool-perl
  webp libheif-examples libavif-bin libjxl-tools libraw-bin
  jq
  help2man man-db lintian desktop-file-utils appstream shared-mime-info zsh fish
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "setup: installing ${missing[*]}" >&2
if ! $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  # The package lists may be stale or absent on a fresh machine.
  $sudo apt-get update -qq >/dev/null
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
