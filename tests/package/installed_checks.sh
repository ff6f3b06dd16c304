#!/usr/bin/env bash
# The part of package_check.sh that runs with the checkout out of reach: installs the packages
# from WORK, checks what they put on the system, and removes them again.
# Usage: installed_checks.sh WORK VERSION HIDDEN_DIR...
set -euo pipefail
work=$1
version=$2
shift 2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

for d in "$@"; do
  if [ -n "$(ls -A "$d" 2>/dev/null)" ]; then echo "package_check: $d is still visible" >&2; exit 1; fi
done

dpkg -i "$work"/quillmark-cli_*.deb "$work"/quillmark_*.deb >/dev/null
mapfile -t files < <(dpkg -L quillmark quillmark-cli | sort -u)

# -- the command line
[ "$(command -v quillmark-cli)" = /usr/bin/quillmark-cli ] || fail "quillmark-cli is not /usr/bin/quillmark-cli"
out=$(quillmark-cli --version)
[ "$out" = "quillmark-cli $version" ] && ok "quillmark-cli --version: $out" || fail "quillmark-cli --version said '$out', package is $version"
mkdir -p "$work/out"
if quillmark-cli -q -o "$work/out" --format png --scale 50 "$work/sample.jpg"; then
  want=$(identify -format '%[fx:round(w/2)]x%[fx:round(h/2)]' "$work/sample.jpg" 2>/dev/null)
  got=$(identify -format '%wx%h' "$work/out/sample.png" 2>/dev/null || echo unreadable)
  [ "$got" = "$want" ] && ok "conversion: sample.jpg -> sample.png $got" || fail "conversion gave $got, expected $want"
else
  fail "quillmark-cli could not convert sample.jpg"
fi

# -- the window, offscreen, with its own runtime and data folders
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp"
mkdir -p "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 0700 "$XDG_RUNTIME_DIR"
out=$(quillmark --version 2>/dev/null)
[ "$out" = "Quillmark $version" ] && ok "quillmark --version: $out" || fail "quillmark --version said '$out'"
rc=0
timeout 5 quillmark --data-dir "$work/data" "$work/sample.jpg" >"$work/window.log" 2>&1 || rc=$?
# 124: still running when the time was up, as a window should be.
if [ "$rc" -eq 124 ] && [ -d "$work/data/Temp" ]; then
  ok "the window started and ran for 5 seconds"
else
  fail "the window ended with $rc (or made no data folder):"; cat "$work/window.log" >&2
fi
unset QT_QPA_PLATFORM

# -- desktop entry, AppStream data, icons
desktop=/usr/share/applications/quillmark.desktop
desktop-file-validate "$desktop" && ok "desktop-file-validate" || fail "desktop-file-validate"
metainfo=(/usr/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net "${metainfo[@]}" >/dev/null && ok "appstreamcli validate" ||
  { fail "appstreamcli validate:"; appstreamcli validate --no-net "${metainfo[@]}" >&2 || true; }
grep -q "<release version=\"$version\"" "${metainfo[@]}" || fail "the AppStream releases lack $version"
for s in 48 256; do
  got=$(identify -format '%wx%h' "/usr/share/icons/hicolor/${s}x${s}/apps/quillmark.png" 2>/dev/null || echo missing)
  [ "$got" = "${s}x${s}" ] || fail "icon ${s}x${s} is $got"
done
[ -f /usr/share/icons/hicolor/scalable/apps/quillmark.svg ] || fail "no scalable icon"
[ -f /usr/share/quillmark/Languages/Lug.idx ] || fail "no language files in /usr/share/quillmark"

# -- "Open with": every type in the desktop entry is known to the MIME database (or an alias of
# one) and lists Quillmark in the desktop database the package triggers rebuilt.
mime_known=0
mapfile -t types < <(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d')
for t in "${types[@]}"; do
  if [ ! -f "/usr/share/mime/$t.xml" ] && ! grep -q "^$t " /usr/share/mime/aliases; then
    fail "MIME type $t is unknown to the MIME database"
  fi
  grep -q "^$t=.*quillmark.desktop" /usr/share/applications/mimeinfo.cache || fail "$t does not offer quillmark.desktop"
  mime_known=$((mime_known + 1))
done
ok "$mime_known MIME types open with Quillmark"

# -- manual pages
for page in quillmark quillmark-cli; do
  file=/usr/share/man/man1/$page.1.gz
  warnings=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null || true)
  text=$(man -l "$file" 2>/dev/null || true)
  if [ -n "$warnings" ]; then
    fail "man $page warns: $warnings"
  elif ! grep -q -- "--version" <<<"$text" || ! grep -q "DPIvalue" <<<"$text"; then
    fail "man $page lacks the options or the settings keys"
  else
    ok "man -l $page"
  fi
  [ "$(man -w "$page" 2>/dev/null)" = "$file" ] || fail "man -w $page does not find $file"
done

# -- completions: bash completes --format with the words the program takes, and only those.
# shellcheck disable=SC1091
formats=$(bash -c '
  source /usr/share/bash-completion/completions/quillmark-cli
  COMP_WORDS=(quillmark-cli -o out --format ""); COMP_CWORD=4; _quillmark_cli
  echo "${COMPREPLY[*]}"')
for w in original bmp jpeg png gif tiff pcx tga psd jp2 j2k dcx wbmp pdf ps ico; do
  grep -qw -- "$w" <<<"$formats" || fail "bash completion of --format lacks $w (offers: $formats)"
done
for w in $formats; do
  quillmark-cli -n -q -o "$work/dry" --format "$w" "$work/sample.jpg" >/dev/null 2>&1 ||
    fail "bash completion offers --format $w, which quillmark-cli refuses"
done
options=$(bash -c '
  source /usr/share/bash-completion/completions/quillmark-cli
  COMP_WORDS=(quillmark-cli --sk); COMP_CWORD=1; _quillmark_cli
  echo "${COMPREPLY[*]}"')
[ "$options" = "--skip-existing" ] || fail "bash completion of --sk gave '$options'"
ok "bash completion: --format offers $formats"
if command -v zsh >/dev/null; then
  zsh -n /usr/share/zsh/vendor-completions/_quillmark-cli && ok "zsh completion parses" || fail "zsh completion does not parse"
fi
if command -v fish >/dev/null; then
  fish --no-execute /usr/share/fish/vendor_completions.d/quillmark-cli.fish && ok "fish completion parses" ||
    fail "fish completion does not parse"
fi

# -- removal leaves no file of the packages behind
dpkg -r quillmark quillmark-cli >/dev/null
left=0
for f in "${files[@]}"; do
  if [ -f "$f" ] || [ -L "$f" ]; then echo "left behind: $f" >&2; left=$((left + 1)); fi
done
[ "$left" -eq 0 ] && ok "dpkg -r removed every file" || fail "$left files left after dpkg -r"
! grep -qs "quillmark.desktop" /usr/share/applications/mimeinfo.cache || fail "the desktop database still lists quillmark.desktop"
dpkg -s quillmark >/dev/null 2>&1 && fail "quillmark still installed"

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
