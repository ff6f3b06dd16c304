#!/usr/bin/env bash
# Fails when a C++ file of the tree is not formatted as .clang-format says, naming the files and
# the command that formats them. Needs clang-format (scripts/setup.sh installs it).
set -euo pipefail
root=${1:?usage: check_format.sh SOURCE_ROOT}
cd "$root"
command -v clang-format >/dev/null || { echo "clang-format is not installed" >&2; exit 1; }
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp' 'fuzz/*.h' \
                                 'bench/*.cpp' 'bench/*.h' 2>/dev/null ||
                     find src tests fuzz bench -name '*.cpp' -o -name '*.h')
# One run over every file; its messages start with the file's name.
if ! out=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  mapfile -t bad < <(printf '%s\n' "$out" | grep -oE '^[^:]+\.(cpp|h):[0-9]+:[0-9]+: error' | cut -d: -f1 | sort -u)
  printf 'not formatted: %s\n' "${bad[@]}" >&2
  echo "run: clang-format -i ${bad[*]}" >&2
  exit 1
fi
echo "${#files[@]} files formatted"
