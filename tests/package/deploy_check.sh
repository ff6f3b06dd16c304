#!/usr/bin/env bash
# The container recipe (deploy/Dockerfile) builds and runs the same program as the source tree:
# every library -dev package scripts/setup.sh installs for the command line is in its build stage,
# and the package of every shared library quillmark-cli loads directly is in its runtime stage.
#   tests/package/deploy_check.sh <source dir> <quillmark-cli>
set -eu
src=$1 cli=$2
dockerfile=$src/deploy/Dockerfile
fail=0

# The two stages' package lists (the words of their apt-get install lines).
stage() {
  awk -v from="$1" '
    /^FROM / { on = ($0 ~ from) }
    on && /apt-get install/ { grab = 1 }
    on && grab { print; if ($0 !~ /\\$/) grab = 0 }
  ' "$dockerfile" | tr ' \\' '\n\n' | grep -E '^[a-z0-9][a-z0-9.+-]+$' | sort -u
}
build_pkgs=$(stage "AS build")
run_pkgs=$(stage "slim")

# Image and command-line libraries of setup.sh (not the window's, the tests' or the tools').
for p in $(grep -oE '\blib[a-z0-9.+-]+-dev\b' "$src/scripts/setup.sh" | sort -u); do
  case $p in
    libgtest-dev|libgmock-dev|libbenchmark-dev|libgl-dev|libxcb1-dev|libclang-rt-*) continue ;;
  esac
  grep -qx "$p" <<<"$build_pkgs" || { echo "deploy/Dockerfile build stage lacks $p"; fail=1; }
done

# Packages of the libraries the program names (NEEDED), other than the C and C++ runtimes.
for lib in $(objdump -p "$cli" | awk '/NEEDED/ {print $2}'); do
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64|x86_64|=>/ {print $NF; exit}')
  [ -n "$path" ] || { echo "cannot find $lib"; fail=1; continue; }
  real=$(readlink -f "$path") pkg=""
  # With the merged /usr a library may be registered under /lib or /usr/lib.
  for candidate in "$real" "/usr$real" "${real#/usr}"; do
    [ -n "$pkg" ] || pkg=$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1) || true
  done
  [ -n "$pkg" ] || { echo "no package holds $lib"; fail=1; continue; }
  case $pkg in libc6|libgcc-s1) continue ;; esac
  grep -qx "$pkg" <<<"$run_pkgs" || { echo "deploy/Dockerfile runtime stage lacks $pkg ($lib)"; fail=1; }
done

[ $fail -eq 0 ] && echo "deploy/Dockerfile: build and runtime packages complete"
exit $fail
