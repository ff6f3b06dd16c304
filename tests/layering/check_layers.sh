#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. Every layer sees the whole src/
# include root, so the build alone would let an upward include of a header-only type through.
# Layers, lowest first: image, proc, io and codecs, core, then ui and cli (which may not include
# each other). Usage: check_layers.sh path/to/src
set -u
src=${1:?usage: check_layers.sh SRC_DIR}
rank() {
  case $1 in
    image) echo 0 ;; proc) echo 1 ;; io|codecs) echo 2 ;; core) echo 3 ;; ui|cli) echo 4 ;; *) echo -1 ;;
  esac
}
bad=0
while IFS= read -r -d '' file; do
  layer=${file#"$src"/}; layer=${layer%%/*}
  own=$(rank "$layer")
  [ "$own" -ge 0 ] || continue
  while IFS= read -r inc; do
    target=${inc%%/*}
    r=$(rank "$target")
    [ "$r" -ge 0 ] || continue
    if [ "$r" -gt "$own" ] || { [ "$r" -eq 4 ] && [ "$target" != "$layer" ]; }; then
      echo "${file#"$src"/}: includes $inc, a header of the higher layer '$target'"
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
[ "$bad" -eq 0 ] && echo "every include points down the layers"
exit "$bad"
