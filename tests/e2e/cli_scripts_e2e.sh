#!/usr/bin/env bash
# End-to-end: quillmark-cli as scripts and clusters use it. Exit statuses, what is on disk, the
# messages, name planning, resumed runs, the JSON Lines report and shards that add up to one run.
# Usage: cli_scripts_e2e.sh path/to/quillmark-cli
set -u
cli=$1
IM=/usr/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; fails=$((fails + 1)); }
check() {  # description, command...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then ok "$what"; else bad "$what"; fi
}
for tool in "$IM/convert" "$IM/identify" jq pdfinfo; do
  command -v "$tool" >/dev/null || { echo "missing tool $tool (scripts/setup.sh installs it)"; exit 1; }
done
# Every hidden file a run may leave in Dir (scratch outputs, temporaries of atomic writes).
leftovers() { find "$1" -name '.*' -type f | wc -l; }
count() { find "$1" -type f ! -name '.*' | wc -l; }

src=$work/src; mkdir -p "$src/a/b" "$src/c"
"$IM/convert" -seed 1 -size 64x48 plasma: "$src/photo.jpg"
"$IM/convert" -seed 2 -size 64x48 plasma: "$src/a/b/photo.jpg"
"$IM/convert" -seed 3 -size 40x30 plasma: "$src/c/photo.png"
"$IM/convert" -seed 4 -size 50x50 plasma: "$src/c/grey.png"

# ---- 1. exit codes: nothing readable is a usage error, and nothing is created ----
: > "$work/zero.png"; : > "$work/zero.jpg"
mkdir -p "$work/corrupt"; echo junk > "$work/corrupt/a.jpg"; head -c 60 "$src/c/grey.png" > "$work/corrupt/b.png"
while IFS='|' read -r what args; do
  rm -rf "$work/o1"
  # shellcheck disable=SC2086
  "$cli" -q -o "$work/o1" $args > "$work/o1.out" 2> "$work/o1.err"
  rc=$?
  check "$what: exit status 2 ($rc)" test "$rc" -eq 2
  check "$what: no output folder" test ! -e "$work/o1"
  check "$what: nothing printed as written" test ! -s "$work/o1.out"
done <<CASES
missing path|$work/nonexistent.png
missing path, dry run|-n $work/nonexistent.png
zero-byte files|$work/zero.png $work/zero.jpg
folder of corrupt files|$work/corrupt
CASES
"$cli" -q -o "$work/o1" "$work/zero.png" 2> "$work/zero.err"
check "zero-byte file named: 'empty file'" grep -q "empty file" "$work/zero.err"
"$cli" -n -o "$work/dry" --format png "$src/photo.jpg" "$work/zero.png" > "$work/dry.out" 2> "$work/dry.err"
rc=$?
check "dry run: one unreadable input gives exit 1 ($rc)" test "$rc" -eq 1
check "dry run: the readable one is listed" grep -q "dry/photo.png" "$work/dry.out"
check "dry run: the unreadable one is not listed" test "$(wc -l < "$work/dry.out")" -eq 1
check "dry run: the unreadable one is named with its reason" grep -q "zero.png: empty file" "$work/dry.err"
check "dry run: nothing created" test ! -e "$work/dry"

# ---- 2. a merged document that cannot be written is reported as such ----
"$IM/convert" -seed 5 -size 300x300 xc: +noise Random "$work/n1.png"
cp "$work/n1.png" "$work/n2.png"; cp "$work/n1.png" "$work/n3.png"
for fmt in pdf tiff; do
  rm -rf "$work/full"; mkdir -p "$work/full"
  # A file size limit stands in for a full disk: writes past it fail with EFBIG.
  (trap '' XFSZ; ulimit -f 40; "$cli" -q -j 1 -o "$work/full" --format $fmt --merge "$work"/n[123].png) > /dev/null 2> "$work/full.err"
  rc=$?
  check "$fmt merge on a full disk: exit status 1 ($rc)" test "$rc" -eq 1
  check "$fmt merge on a full disk: the merge is named as failed" grep -q "merged file .* could not be written: File too large; 0 pages saved" "$work/full.err"
  check "$fmt merge on a full disk: no source is blamed" test "$(grep -c "n[123].png" "$work/full.err")" -eq 0
  check "$fmt merge on a full disk: nothing left behind" test "$(ls -A "$work/full" | wc -l)" -eq 0
done
# A merge whose every page fails leaves no empty document.
"$cli" -q -o "$work/nopages" --format pdf --merge "$work/corrupt/a.jpg" "$work/zero.png" "$src/photo.jpg" --pages 2 2>/dev/null
check "merge without a page: no document" test "$(count "$work/nopages")" -eq 0

# ---- 3. every stop signal cleans up as Ctrl-C does ----
"$IM/convert" -seed 6 -size 1200x1200 plasma: "$work/big.png"
mkdir -p "$work/many"; for i in 1 2 3 4 5 6; do cp "$work/big.png" "$work/many/big$i.png"; done
for sig in TERM HUP INT; do
  rm -rf "$work/sig"
  "$cli" -j 2 -o "$work/sig" --format bmp --scale 300 "$work/many" 2> "$work/sig.err" &
  pid=$!
  for _ in $(seq 1 200); do grep -q "Processing" "$work/sig.err" 2>/dev/null && break; sleep 0.05; done
  kill -$sig "$pid"; wait "$pid"; rc=$?
  want=$((128 + $(kill -l $sig)))
  check "SIG$sig: exit status $want ($rc)" test "$rc" -eq "$want"
  check "SIG$sig: no hidden scratch or temporary files" test "$(leftovers "$work/sig")" -eq 0
  check "SIG$sig: the summary counts what was converted" grep -q "Conversion cancelled.*of 6 converted" "$work/sig.err"
done

# ---- 4. names planned from the whole list: same names whatever is on disk ----
list=("$src/photo.jpg" "$src/a/b/photo.jpg" "$src/c/photo.png")
"$cli" -q -o "$work/plan" --format png --skip-existing "${list[@]}"
check "same source names: three outputs" test "$(count "$work/plan")" -eq 3
for n in photo.png photo-001.png photo-002.png; do check "same source names: $n" "$IM/identify" "$work/plan/$n"; done
cp -r "$work/plan" "$work/plan.first"
rm "$work/plan/photo-001.png"
"$cli" -o "$work/plan" --format png --skip-existing "${list[@]}" 2> "$work/resume.err"
check "resume: exactly the missing entry is converted" grep -q "1 of 3 converted, 2 skipped" "$work/resume.err"
check "resume: the same bytes as the first run" diff -r "$work/plan.first" "$work/plan"
"$cli" -q -o "$work/plan2" --format png --overwrite "${list[@]}"
check "--overwrite: entries of the same name do not replace each other" diff -r "$work/plan.first" "$work/plan2"

# ---- 5. a scan never collects the run's own outputs ----
rm -rf "$work/same"; cp -r "$src" "$work/same"
"$cli" -q -r --same-folder --format png "$work/same"
n1=$(count "$work/same")
"$cli" -r --same-folder --format png "$work/same" 2> "$work/same.err"
check "--same-folder twice: the second run converts only the sources ($n1 files before, $(count "$work/same") after)" \
  test "$(count "$work/same")" -eq $((n1 + 4))
check "--same-folder twice: no output of an output" test -z "$(find "$work/same" -name '*-001-001*')"
check "--same-folder twice: the left-out files are named" grep -q "named as the output of" "$work/same.err"
rm -rf "$work/inside"; cp -r "$src" "$work/inside"
"$cli" -q -r -o "$work/inside/out" --format png "$work/inside"
"$cli" -q -r -o "$work/inside/out" --format png "$work/inside"
check "-o inside the input tree: the output folder is never scanned" test "$(count "$work/inside/out")" -eq 8
check "-o inside the input tree: no nested outputs" test ! -e "$work/inside/out/out"

# ---- 6. --keep-tree mirrors the sources' folders ----
"$cli" -q -r --keep-tree -o "$work/tree" --format png "$src"
for f in photo.png a/b/photo.png c/photo.png c/grey.png; do check "--keep-tree: $f" "$IM/identify" "$work/tree/$f"; done
check "--keep-tree: nothing else" test "$(count "$work/tree")" -eq 4

# ---- 7. --help and option words ----
"$cli" --help > "$work/help.txt"
for want in "jpeg 90, webp 80" "(default 5;" "(default 512)" "larger files" "Input formats read" "jpg" "tif" \
            "--no-fill" "--no-dpi" "--no-icon-transparent" "--files-from" "--report" "--shard" "--keep-tree" "--name"; do
  check "--help mentions '$want'" grep -qF -- "$want" "$work/help.txt"
done
check "--help lines fit 100 columns" test "$(awk '{ if (length($0) > 100) n++ } END { print n + 0 }' "$work/help.txt")" -eq 0
check "--paper letter is US Letter" "$cli" -q -o "$work/letter" --format pdf --paper letter "$src/photo.jpg"
check "--paper letter: a letter page" sh -c "pdfinfo '$work/letter/photo.pdf' | grep -q '612 x 792'"
"$cli" -o "$work/x" --format jpeg --quality 80 --quality 90 "$src/photo.jpg" 2> "$work/twice.err"
check "an option given twice is named" grep -q -- "--quality was given 2 times" "$work/twice.err"
cp "$src/photo.jpg" "$work/-x.jpg"
(cd "$work" && "$cli" -o out -- -x.jpg >/dev/null 2>&1); check "a name after -- is an input" test -f "$work/out/-x.jpg"
(cd "$work" && "$cli" -o out2 -x.jpg 2> dash.err); check "a name that starts with '-': a hint to use --" grep -q "go after '--'" "$work/dash.err"
"$cli" -q -o "$work/q87" --format jpeg --quality 87 "$src/photo.jpg"
check "--quality 87 is taken as 87" test "$("$IM/identify" -format '%Q' "$work/q87/photo.jpg")" = "87"

# ---- 8. files no reader takes are named, not dropped ----
mkdir -p "$work/mixed"; cp "$src/photo.jpg" "$work/mixed/"; echo x > "$work/mixed/notes.dat"; echo x > "$work/mixed/pic.dcm"
"$cli" -o "$work/mixedout" --format png "$work/mixed" 2> "$work/mixed.err"
check "no reader: the summary counts them" grep -q "2 files skipped: no reader for this format" "$work/mixed.err"
check "no reader: each is named" sh -c "grep -q 'skipped: no reader for this format: .*notes.dat' '$work/mixed.err' && grep -q 'pic.dcm' '$work/mixed.err'"

# ---- 9. the progress count is the entry in work ----
"$cli" -j 1 -o "$work/prog" --format png "$src/photo.jpg" "$src/c/grey.png" 2> "$work/prog.err"
check "progress: 1/2 names the first file" grep -q "^1/2 .*photo.jpg" "$work/prog.err"
check "progress: 2/2 names the second file" grep -q "^2/2 .*grey.png" "$work/prog.err"

# ---- 10. the settings a command line runs with can be saved and reused ----
"$cli" --format png --scale 50 --rotate cw90 --save-settings "$work/run.ini" --save-template "$work/run.ecv"
check "--save-settings writes a settings file" grep -q "^Scale=50" "$work/run.ini"
"$cli" -q -o "$work/direct" --format png --scale 50 --rotate cw90 "$src/photo.jpg"
"$cli" -q -o "$work/viaini" --settings "$work/run.ini" "$src/photo.jpg"
"$cli" -q -o "$work/viaecv" --template "$work/run.ecv" "$src/photo.jpg"
check "saved settings give the same output" cmp "$work/direct/photo.png" "$work/viaini/photo.png"
check "saved template gives the same output" cmp "$work/direct/photo.png" "$work/viaecv/photo.png"

# ---- 11. --files-from: lines, NUL-separated, standard input ----
find "$src" -name '*.jpg' -print0 | sort -z > "$work/list0"
"$cli" -q -o "$work/ff0" --format png --files-from "$work/list0" -0
check "--files-from -0: both JPEGs" test "$(count "$work/ff0")" -eq 2
printf '%s\n' "$src/c/grey.png" "" "$src/photo.jpg" | "$cli" -q -o "$work/ffin" --format bmp --files-from -
check "--files-from -: two files from standard input" test "$(count "$work/ffin")" -eq 2

# ---- 12. --report: one JSON object a line ----
"$cli" -q -o "$work/rep" --format png --report "$work/rep.jsonl" "$src/photo.jpg" "$work/zero.png" "$work/mixed"
check "report: every line is JSON" jq -e . "$work/rep.jsonl"
check "report: the converted entry" jq -s -e 'any(.[]; .status == "converted" and (.output | endswith("photo.png")))' "$work/rep.jsonl"
check "report: the failed entry with its reason" jq -s -e 'any(.[]; .status == "failed" and .reason == "empty file")' "$work/rep.jsonl"
check "report: files no reader takes" jq -s -e 'any(.[]; .status == "skipped" and .reason == "no reader for this format" and (.source | endswith("notes.dat")))' "$work/rep.jsonl"

# ---- 13. --name patterns ----
"$cli" -q -o "$work/named" --format png --name '{folder}-{name}-{n}' "${list[@]}"
for n in src-photo-1.png b-photo-2.png c-photo-3.png; do check "--name: $n" test -f "$work/named/$n"; done
"$cli" -o "$work/named2" --format png --name '{name}' --overwrite "${list[@]}" 2> "$work/name.err"
rc=$?
check "--name with a clash under --overwrite is refused ($rc)" test "$rc" -eq 2
"$cli" -q -o "$work/sized" --format png --size 100x100 --mode fit --name '{name}-{w}x{h}' "$src/photo.jpg"
"$cli" -q -o "$work/sized" --format png --scale 50 --rotate cw90 --name '{name}-turned-{w}x{h}' "$src/photo.jpg"
check "--name {w}x{h}: the fitted size (100x75)" test "$("$IM/identify" -format '%wx%h' "$work/sized/photo-100x75.png")" = "100x75"
check "--name {w}x{h}: the turned size (24x32)" test "$("$IM/identify" -format '%wx%h' "$work/sized/photo-turned-24x32.png")" = "24x32"
check "--name: an unknown field is refused" sh -c "! '$cli' -o '$work/n3' --name '{nom}' '$src/photo.jpg' 2>/dev/null"

# ---- 14. shards: three parts into one folder are one run ----
"$cli" -q -r --pages all -o "$work/one" --format png --report "$work/one.jsonl" "$src" "$work/many"
for i in 1 2 3; do
  "$cli" -q -r --pages all -o "$work/sharded" --format png --shard $i/3 --report "$work/part$i.jsonl" "$src" "$work/many" &
done
wait
check "shards: the same files, the same bytes as one run" diff -r "$work/one" "$work/sharded"
check "shards: the reports add up" test "$(cat "$work"/part[123].jsonl | jq -r 'select(.status=="converted") | .output' | sort | md5sum)" = \
  "$(jq -r 'select(.status=="converted") | .output' "$work/one.jsonl" | sed "s#/one/#/sharded/#" | sort | md5sum)"
rm "$work/sharded/big3.png"
"$cli" -r --pages all -o "$work/sharded" --format png --shard 2/3 --skip-existing "$src" "$work/many" 2> "$work/reshard.err"
"$cli" -r --pages all -o "$work/sharded" --format png --shard 1/3 --skip-existing "$src" "$work/many" 2>> "$work/reshard.err"
"$cli" -r --pages all -o "$work/sharded" --format png --shard 3/3 --skip-existing "$src" "$work/many" 2>> "$work/reshard.err"
check "a shard run again fills in what is missing" diff -r "$work/one" "$work/sharded"
check "a shard run again converts only the missing file" test "$(grep -c '^1 of' "$work/reshard.err")" -eq 1

echo "$fails failure(s)"
exit $((fails > 0))
